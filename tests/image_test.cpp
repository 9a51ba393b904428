// The register image in both of its forms: value arrays in and out, and area bounds, through the
// host's image entry points (SetRegisterData in an image-only writeMode, and GetRegisterData).
#include <gtest/gtest.h>

#include <climits>

#include "core/driver.h"
#include "protocol/area.h"
#include "support/printers.h"

namespace vantrel {
namespace {

// Any writeMode but kWriteModeSend writes the image only, through the same code path as a write
// applied when it is sent.
constexpr int kImageOnly = 0;

// The image of a driver, written and read by the host.
class HostImage {
 public:
  explicit HostImage(Vantrel &driver) : driver_(driver) {}

  void Write(const char *area, int addr, const QByteArray &data, int count, int station = 0) {
    EXPECT_EQ(driver_.SetRegisterData(QString::fromLatin1(area), addr, station, data, count), 1);
  }

  QByteArray Read(const char *area, int first, int count, int station = 0) {
    QByteArray out;
    EXPECT_EQ(driver_.GetRegisterData(QString::fromLatin1(area), first, station, out, count), 1);
    return out;
  }

 private:
  Vantrel &driver_;
};

// A driver with its own ComInfo, in the single-station form (false) or the multi-station form
// (true), whose image is written and read back as value arrays.
class ImageTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    info_.multiStation = GetParam() ? 1 : 0;
    info_.writeMode = kImageOnly;
    driver_.SetComInfo(&info_);
  }

  void Write(const char *area, int addr, const QByteArray &data, int count, int station = 7) {
    image_.Write(area, addr, data, count, station);
  }

  QByteArray Read(const char *area, int first, int count, int station = 7) {
    return image_.Read(area, first, count, station);
  }

  ComInfo info_{};
  Vantrel driver_;
  HostImage image_{driver_};
};

TEST_P(ImageTest, BitAddressIsWordTimesSixteenPlusBit) {
  Write("P", 202, Bytes({1}), 1);  // "12A": bit 10 of word 12
  EXPECT_EQ(Read("P", 202, 1), Bytes({1}));
  QByteArray word12(16, 0);
  word12[10] = 1;  // word 12 holds 0x0400
  EXPECT_EQ(Read("P", 192, 16), word12);
  EXPECT_EQ(Read("P", 176, 16), QByteArray(16, 0));
  EXPECT_EQ(Read("P", 208, 16), QByteArray(16, 0));
}

TEST_P(ImageTest, ContactWriteChangesOneContact) {
  Write("T", 9, Bytes({1}), 1);
  QByteArray expected(256, 0);
  expected[9] = 1;  // bit 1 of byte 1
  EXPECT_EQ(Read("T", 0, 256), expected);
  EXPECT_EQ(Read("C", 0, 256), QByteArray(256, 0));
}

TEST_P(ImageTest, WordsGoLowByteFirst) {
  Write("D", 100, Bytes({0x34, 0x12}), 1);
  EXPECT_EQ(Read("D", 100, 1), Bytes({0x34, 0x12}));
  EXPECT_EQ(Read("D", 99, 3), Bytes({0, 0, 0x34, 0x12, 0, 0}));
  Write("TV", 3, Bytes({0x10, 0x27}), 1);  // 10000
  EXPECT_EQ(Read("TV", 3, 1), Bytes({0x10, 0x27}));
}

TEST_P(ImageTest, WordWriteUsesWholePairsOnly) {
  Write("D", 10, Bytes({0x11, 0x11, 0x22, 0x22}), 2);
  Write("D", 10, Bytes({0x34, 0x12, 0x99}), 2);  // the trailing single byte is ignored
  EXPECT_EQ(Read("D", 10, 2), Bytes({0x34, 0x12, 0x22, 0x22}));
}

TEST_P(ImageTest, BitWriteStopsAtTheEndOfTheValues) {
  Write("M", 40, Bytes({1, 1, 1, 1, 1}), 5);
  Write("M", 40, Bytes({0, 1, 0}), 5);  // three values for five bits
  EXPECT_EQ(Read("M", 40, 5), Bytes({0, 1, 0, 1, 1}));
}

TEST_P(ImageTest, OnlyAValueOfOneSetsABit) {
  Write("K", 3, Bytes({1, 1, 1}), 3);
  Write("K", 3, Bytes({2, -1, 1}), 3);
  EXPECT_EQ(Read("K", 3, 3), Bytes({0, 0, 1}));
}

TEST_P(ImageTest, CountBelowOneWritesNothing) {
  Write("D", 0, Bytes({1, 2}), 0);
  Write("D", 0, Bytes({1, 2}), -5);
  EXPECT_EQ(Read("D", 0, 1), Bytes({0, 0}));
  EXPECT_EQ(Read("D", 0, 0), QByteArray());
  EXPECT_EQ(Read("D", 0, -3), QByteArray());
}

TEST_P(ImageTest, AreasAreSeparate) {
  for (const AreaInfo &info : kAreas) {
    SCOPED_TRACE(info.name);
    const bool words = info.kind == AreaKind::Word;
    Write(info.name, 5, words ? Bytes({0xFF, 0xFF}) : Bytes({1}), 1);
    for (const AreaInfo &other : kAreas) {
      const bool otherWords = other.kind == AreaKind::Word;
      const QByteArray expected = otherWords ? Bytes({0xFF, 0xFF}) : Bytes({1});
      const QByteArray zero = otherWords ? Bytes({0, 0}) : Bytes({0});
      EXPECT_EQ(Read(other.name, 5, 1), other.area <= info.area ? expected : zero) << other.name;
    }
  }
}

TEST_P(ImageTest, ReadReplacesWhatTheHostsArrayHeld) {
  Write("D", 0, Bytes({1, 2}), 1);
  QByteArray out("abcdef");
  EXPECT_EQ(driver_.GetRegisterData(QStringLiteral("D"), 0, 7, out, 1), 1);
  EXPECT_EQ(out, Bytes({1, 2}));
}

TEST_P(ImageTest, AreaNameOutsideTheTenTouchesNothing) {
  QByteArray out("keep");
  for (const char *name : {"X", "tv", "d", ""}) {
    SCOPED_TRACE(name);
    Write(name, 0, Bytes({1, 1}), 1);
    EXPECT_EQ(driver_.GetRegisterData(QString::fromLatin1(name), 0, 7, out, 1), 1);
    EXPECT_EQ(out, QByteArray("keep"));
  }
  for (const AreaInfo &info : kAreas) {
    EXPECT_EQ(Read(info.name, 0, 1), QByteArray(info.kind == AreaKind::Word ? 2 : 1, 0));
  }
}

// Every area at and past its end, before its start, and across either edge.
class BoundsTest : public ImageTest {};

TEST_P(BoundsTest, ElementsOutsideTheAreaAreNeitherWrittenNorRead) {
  for (const AreaInfo &info : kAreas) {
    SCOPED_TRACE(info.name);
    const int last = info.addresses - 1;
    const bool words = info.kind == AreaKind::Word;
    const QByteArray one = words ? Bytes({0x01, 0x80}) : Bytes({1});
    const QByteArray zero = words ? Bytes({0, 0}) : Bytes({0});
    const QByteArray three = one + one + one;

    Write(info.name, last, one, 1);
    EXPECT_EQ(Read(info.name, last, 1), one);
    Write(info.name, last + 1, one, 1);
    EXPECT_EQ(Read(info.name, last + 1, 1), zero);
    // A block across the end: the element inside is stored, those outside are dropped.
    Write(info.name, last - 1, three, 3);
    EXPECT_EQ(Read(info.name, last - 1, 3), one + one + zero);
    // Across the start.
    Write(info.name, -2, three, 3);
    EXPECT_EQ(Read(info.name, -2, 3), zero + zero + one);
    EXPECT_EQ(Read(info.name, -1, 1), zero);
    // Far away, at the edges of the host's integers.
    Write(info.name, INT_MAX, one, INT_MAX);
    Write(info.name, INT_MIN, one, INT_MAX);
    EXPECT_EQ(Read(info.name, INT_MAX, 2), zero + zero);
    EXPECT_EQ(Read(info.name, INT_MIN, 1), zero);
    EXPECT_EQ(Read(info.name, INT_MIN, 1), zero);
    // A read past the end still yields the number of values asked for.
    const QByteArray tail = Read(info.name, last, 4);
    EXPECT_EQ(tail, one + zero + zero + zero);
  }
}

TEST_P(BoundsTest, WholeAreaReadsBack) {
  for (const AreaInfo &info : kAreas) {
    SCOPED_TRACE(info.name);
    const bool words = info.kind == AreaKind::Word;
    QByteArray values(words ? 2 * info.addresses : info.addresses, 0);
    for (int i = 0; i < values.size(); ++i)
      values[i] = static_cast<char>(words ? i * 7 : i % 3 == 0);
    Write(info.name, 0, values, info.addresses);
    EXPECT_EQ(Read(info.name, 0, info.addresses), values);
  }
}

INSTANTIATE_TEST_SUITE_P(BothForms, ImageTest, testing::Bool(),
                         [](const auto &p) { return p.param ? "MultiStation" : "Fixed"; });
INSTANTIATE_TEST_SUITE_P(BothForms, BoundsTest, testing::Bool(),
                         [](const auto &p) { return p.param ? "MultiStation" : "Fixed"; });

TEST(StationImage, StationsAreIndependentAndApartFromTheFixedAreas) {
  ComInfo info{};
  info.writeMode = kImageOnly;
  Vantrel driver;
  HostImage image(driver);
  driver.SetComInfo(&info);
  info.multiStation = 1;
  image.Write("D", 5, Bytes({1, 0}), 1, 1);
  image.Write("D", 5, Bytes({2, 0}), 1, 2);
  EXPECT_EQ(image.Read("D", 5, 1, 1), Bytes({1, 0}));
  EXPECT_EQ(image.Read("D", 5, 1, 2), Bytes({2, 0}));
  EXPECT_EQ(image.Read("D", 5, 1, 3), Bytes({0, 0}));

  // The switch is read on every access; the two forms are never converted into each other.
  info.multiStation = 0;
  EXPECT_EQ(image.Read("D", 5, 1, 1), Bytes({0, 0}));
  image.Write("D", 5, Bytes({9, 0}), 1, 1);
  info.multiStation = 1;
  EXPECT_EQ(image.Read("D", 5, 1, 1), Bytes({1, 0}));
}

TEST(StationImage, NewStationReadsAsZerosAndThenKeepsItsBits) {
  ComInfo info{};
  info.multiStation = 1;
  info.writeMode = kImageOnly;
  Vantrel driver;
  HostImage image(driver);
  driver.SetComInfo(&info);
  EXPECT_EQ(image.Read("P", 16, 16, 4), QByteArray(16, 0));
  image.Write("P", 17, Bytes({1}), 1, 4);
  EXPECT_EQ(image.Read("P", 16, 8, 4), Bytes({0, 1, 0, 0, 0, 0, 0, 0}));  // 0x02 from bit 16
  EXPECT_EQ(image.Read("P", 16, 8, 5), QByteArray(8, 0));
}

TEST(ImageWithoutComInfo, NothingIsTouched) {
  Vantrel driver;
  EXPECT_EQ(driver.SetRegisterData(QStringLiteral("D"), 0, 0, Bytes({1, 2}), 1), 0);
  QByteArray out("keep");
  EXPECT_EQ(driver.GetRegisterData(QStringLiteral("D"), 0, 0, out, 1), 1);
  EXPECT_EQ(out, QByteArray("keep"));
  // The write made without ComInfo never reached the image.
  ComInfo info{};
  driver.SetComInfo(&info);
  EXPECT_EQ(HostImage(driver).Read("D", 0, 1), Bytes({0, 0}));
}

}  // namespace
}  // namespace vantrel
