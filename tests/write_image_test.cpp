// A write and the image: whatever the line did while it was queued and sent, a write the
// controller acknowledged is in the image, and the image applies exactly what the frame wrote.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "support/polling_fixture.h"

namespace vantrel {
namespace {

using testing_support::BitWrite;
using testing_support::Block;
using testing_support::Event;
using testing_support::Fault;
using testing_support::PollingFixture;
using testing_support::Step;
using testing_support::WordWrite;

constexpr int kDBase = 0x0000;
constexpr int kMBase = 0x5D00;

class WriteImageTest : public PollingFixture {
 protected:
  std::uint16_t ControllerD(int word) const { return controller_.Word(kDBase + 2 * word); }
  std::uint16_t ImageD(int word) {
    const QByteArray bytes = Image("D", word, 1);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                      static_cast<unsigned char>(bytes[1]) << 8);
  }
  // M bits first .. first + count - 1, as the controller holds them.
  QByteArray ControllerM(int first, int count) const {
    QByteArray bits;
    for (int n = first; n < first + count; ++n) {
      bits.append(static_cast<char>(controller_.Word(kMBase + 2 * (n / 16)) >> (n % 16) & 1));
    }
    return bits;
  }
};

TEST_F(WriteImageTest, WriteQueuedWhileTheLineIsDownIsInTheImageOnceAcknowledged) {
  TakeTheLineDown();
  AddWrite(WordWrite("D", 5, {0x1234}));
  EXPECT_EQ(ImageD(5), 0);  // AddListWriteVar itself never touches the image
  const Step step = Exchange();
  ASSERT_EQ(step.result, kResultGood);
  EXPECT_EQ(ControllerD(5), 0x1234);
  EXPECT_EQ(ImageD(5), 0x1234);
}

TEST_F(WriteImageTest, WriteQueuedWhileAFailingRequestIsOnTheLineIsInTheImageOnceAcknowledged) {
  info_.maxRetries = 0;
  AddCyclic(Block("D", 0, 1));
  ComFrame *read = driver_.ComCommunication();
  ASSERT_NE(read, nullptr);
  AddWrite(WordWrite("D", 5, {0x4321}));  // queued while the line still looks up
  const QByteArray nothing;
  ASSERT_EQ(driver_.DataCom(&nothing), kResultNoReply);  // the read is abandoned

  const Step write = Exchange();  // sent after the failure
  ASSERT_EQ(write.var.area, QStringLiteral("D"));
  ASSERT_EQ(write.result, kResultGood);
  EXPECT_EQ(ControllerD(5), 0x4321);
  EXPECT_EQ(ImageD(5), 0x4321);
}

TEST_F(WriteImageTest, HostBurstWhoseFirstRecordIsAbandonedShowsTheAcknowledgedSecond) {
  info_.writeMode = kWriteModeSend;
  info_.blockSize = 1;
  info_.maxRetries = 0;
  ASSERT_EQ(driver_.SetRegisterData(QStringLiteral("D"), 0, 0, Bytes({0x11, 0x11, 0x22, 0x22}), 2),
            2);
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, kResultNoReply);
  EXPECT_EQ(Exchange().result, kResultGood);
  EXPECT_EQ(ControllerD(0), 0);
  EXPECT_EQ(ControllerD(1), 0x2222);
  // The first word was applied when it was sent, while the line was up; an abandoned write
  // is not taken back.
  EXPECT_EQ(ImageD(0), 0x1111);
  EXPECT_EQ(ImageD(1), 0x2222);
}

TEST_F(WriteImageTest, WriteAbandonedWhileTheLineIsDownLeavesTheImageAlone) {
  info_.maxRetries = 0;
  TakeTheLineDown();
  AddWrite(WordWrite("D", 5, {0x5555}, 3, 8));
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, kResultNoReply + 3);
  EXPECT_EQ(ImageD(5), 0);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 8, kStatusAbandoned}}));
}

TEST_F(WriteImageTest, WriteSentWhileTheLineIsUpIsInTheImageBeforeItsReply) {
  AddWrite(WordWrite("D", 5, {0x0F0F}));
  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(ImageD(5), 0x0F0F);
}

TEST_F(WriteImageTest, HostWriteQueuedWhileDownAndSentWhileUpIsAppliedTwiceWithTheSameValues) {
  info_.writeMode = kWriteModeSend;
  TakeTheLineDown();
  AddCyclic(Block("D", 100, 1));
  ComFrame *read = driver_.ComCommunication();
  ASSERT_NE(read, nullptr);
  driver_.SetRegisterData(QStringLiteral("D"), 7, 0, Bytes({0x07, 0x70}), 1);
  EXPECT_EQ(ImageD(7), 0x7007);  // at queue time, the line being down
  QByteArray reply = controller_.Answer(read->request);
  ASSERT_EQ(driver_.DataCom(&reply), kResultGood);  // the line is up again

  const Step write = Exchange();
  ASSERT_EQ(write.var.addr, 7);
  EXPECT_EQ(write.result, kResultGood);
  EXPECT_EQ(ControllerD(7), 0x7007);
  EXPECT_EQ(ImageD(7), 0x7007);
}

// A bit record is one bit on the wire whatever its count; the image follows the wire.
struct BitCountCase {
  const char *name;
  int count;
  QByteArray data;
  bool sent;
  friend void PrintTo(const BitCountCase &c, std::ostream *os) { *os << c.name; }
};

class BitRecordCount : public WriteImageTest, public testing::WithParamInterface<BitCountCase> {};

TEST_P(BitRecordCount, ImageAndControllerAgree) {
  const BitCountCase &c = GetParam();
  for (const bool lineDown : {false, true}) {
    SCOPED_TRACE(lineDown ? "line down" : "line up");
    // M 32 .. 39 start all on, so that a cleared bit shows.
    info_.writeMode = 0;
    driver_.SetRegisterData(QStringLiteral("M"), 32, 0, QByteArray(8, 1), 8);
    controller_.SetWord(kMBase + 4, 0x00FF);
    events_.clear();
    if (lineDown) TakeTheLineDown();

    VarInfo write = BitWrite("M", 33, false, 3, 4);
    write.count = c.count;
    write.data = c.data;
    AddWrite(write);
    const std::vector<Step> steps = Drain();
    ASSERT_EQ(steps.size(), c.sent ? 1u : 0u);
    const QByteArray expected = c.sent ? Bytes({1, 0, 1, 1, 1, 1, 1, 1}) : QByteArray(8, 1);
    EXPECT_EQ(ControllerM(32, 8), expected);
    EXPECT_EQ(Image("M", 32, 8), expected);
    EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 4, c.sent ? kStatusDone : kStatusAbandoned}}));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, BitRecordCount,
                         testing::Values(BitCountCase{"One", 1, Bytes({0}), true},
                                         BitCountCase{"Zero", 0, Bytes({0}), true},
                                         BitCountCase{"Five", 5, Bytes({0, 0, 0, 0, 0}), true},
                                         BitCountCase{"FiveWithOneByte", 5, Bytes({0}), true},
                                         BitCountCase{"MinusOne", -1, Bytes({0}), false},
                                         BitCountCase{"Lowest", INT_MIN, Bytes({0}), false},
                                         BitCountCase{"NoData", 1, QByteArray(), false}),
                         [](const testing::TestParamInfo<BitCountCase> &p) {
                           return std::string(p.param.name);
                         });

TEST_F(WriteImageTest, ContactRecordOfFiveSetsOneContact) {
  VarInfo write = BitWrite("T", 9, true);
  write.count = 5;
  write.data = Bytes({1, 1, 1, 1, 1});
  AddWrite(write);
  ASSERT_EQ(Exchange().result, kResultGood);
  EXPECT_EQ(Image("T", 8, 8), Bytes({0, 1, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(controller_.Byte(0x6100 + 1), 0x02);
}

}  // namespace
}  // namespace vantrel
