// The MQTT side's sample spool: order through pushes and deliveries, a window taken ahead of its
// deliveries, the bound (oldest dropped and counted), what a closed or killed run leaves for the
// next one, torn tails and files that are damaged or no spool at all, damage anywhere in the log
// (skipped, counted, the file kept aside), the directory's lock, a file that stays bounded over a
// long run, one pusher and one deliverer on their own threads, and a disk that refuses writes for
// a while.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>
#include <QtCore/QtEndian>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "gateway/mqtt/sample_spool.h"
#include "support/printers.h"

namespace vantrel::gateway {

void PrintTo(const SpooledSample &sample, std::ostream *os) {
  PrintTo(sample.topic, os);
  *os << " ";
  PrintTo(sample.payload, os);
}

namespace {

const QByteArray kTopicPrefix = QByteArrayLiteral("vantrel/127.0.0.1_5020/D");

// Sample i: its topic names it; payloads vary in size, some empty, some with bytes 0 and 0xFF,
// so that a record's framing is what keeps them apart.
SpooledSample Sample(int i) {
  SpooledSample s;
  s.topic = kTopicPrefix + QByteArray::number(i);
  if (i % 5 == 4) return s;
  s.payload = QByteArrayLiteral("{\"value\": ") + QByteArray::number(i * 37) +
              QByteArrayLiteral(
                  ", \"time\": \"2026-12-23T02:45:40.123+00:00\", \"quality\": "
                  "\"good\"}");
  if (i % 3 == 0) s.payload += QByteArray("\0\xFF\n", 3);
  return s;
}

int IndexOf(const SpooledSample &s) {
  return s.topic.mid(kTopicPrefix.size()).toInt();
}

std::vector<SpooledSample> Samples(int first, int count) {
  std::vector<SpooledSample> samples;
  for (int i = first; i < first + count; ++i) samples.push_back(Sample(i));
  return samples;
}

// Everything waiting, delivered one by one.
std::vector<SpooledSample> Drain(SampleSpool &spool) {
  std::vector<SpooledSample> out;
  while (const std::optional<SpooledSample> next = spool.Front()) {
    out.push_back(*next);
    spool.Pop();
  }
  EXPECT_EQ(spool.Size(), 0U);
  return out;
}

// 'p' pushes the next sample, 'x' delivers the front.
void Script(SampleSpool &spool, const std::string &script, int &next) {
  for (const char op : script) {
    if (op == 'p')
      spool.Push(Sample(next++));
    else
      spool.Pop();
  }
}

std::string Repeat(const std::string &piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

QByteArray ReadAll(const QString &path) {
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
  return file.readAll();
}

void WriteAll(const QString &path, const QByteArray &bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
  ASSERT_EQ(file.write(bytes), bytes.size());
}

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case> &info) {
  return info.param.name;
}

class SpoolDir : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

  QString Dir() const { return dir_.path(); }
  QString Log() const { return dir_.filePath(QStringLiteral("spool.log")); }

  static void Open(SampleSpool &spool, const QString &dir, std::size_t max = kDefaultSpoolMax) {
    QString error;
    ASSERT_TRUE(spool.Open(dir, max, error)) << error.toStdString();
  }

  // What a gateway killed now leaves: the log as it stands, with no close and no destructor,
  // in a directory of its own (the running spool keeps the lock of this one).
  QString KilledCopy() {
    const QString copy = dir_.filePath(QStringLiteral("killed%1").arg(++copies_));
    EXPECT_TRUE(QDir().mkpath(copy));
    EXPECT_TRUE(QFile::copy(Log(), copy + QStringLiteral("/spool.log")));
    return copy;
  }

  QTemporaryDir dir_;
  int copies_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Order and the bound, in memory and on disk alike.

enum class Where { Memory, Disk };
enum class End { Closed, Killed };

struct BoundCase {
  const char *name;
  std::size_t max;
  std::string script;
  int first;  // what waits at the end: samples first .. first + count - 1
  int count;
  std::uint64_t dropped;
};

void PrintTo(const BoundCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolBound : public SpoolDir,
                   public testing::WithParamInterface<std::tuple<Where, BoundCase>> {};

TEST_P(SpoolBound, KeepsTheNewestInOrderAndCountsWhatItDrops) {
  const auto &[where, c] = GetParam();
  SampleSpool spool;
  Open(spool, where == Where::Disk ? Dir() : QString(), c.max);
  int next = 0;
  Script(spool, c.script, next);
  EXPECT_EQ(spool.Size(), static_cast<std::size_t>(c.count));
  EXPECT_EQ(spool.Dropped(), c.dropped);
  EXPECT_EQ(Drain(spool), Samples(c.first, c.count));
  EXPECT_FALSE(spool.Front());
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, SpoolBound,
    testing::Combine(testing::Values(Where::Memory, Where::Disk),
                     testing::Values(BoundCase{"Empty", 10, "", 0, 0, 0},
                                     // A delivery with nothing waiting is nothing, and takes
                                     // nothing from what follows.
                                     BoundCase{"PopWhenEmpty", 10, "xxpxxpp", 1, 2, 0},
                                     BoundCase{"Interleaved", 10, "pppxxpppppx", 3, 5, 0},
                                     BoundCase{"ExactlyFull", 3, "ppp", 0, 3, 0},
                                     BoundCase{"OnePastFull", 3, "pppp", 1, 3, 1},
                                     BoundCase{"FarPastFull", 3, "ppppppppp", 6, 3, 6},
                                     BoundCase{"KeepsOne", 1, "ppppp", 4, 1, 4},
                                     // Room made by deliveries is room: nothing dropped.
                                     BoundCase{"DeliveriesMakeRoom", 3, "pppxxpp", 2, 3, 0},
                                     BoundCase{"FullThenDrained", 2, "ppppxxpp", 4, 2, 2})),
    [](const testing::TestParamInfo<std::tuple<Where, BoundCase>> &p) {
      return std::string(std::get<0>(p.param) == Where::Disk ? "Disk" : "Memory") +
             std::get<1>(p.param).name;
    });

// A full spool may drop the sample that is on its way to the broker: the acknowledgement that
// comes for it then takes nothing (the sample after it was never sent), in memory and in the
// file the next run reads.
class SpoolOnItsWay : public SpoolDir, public testing::WithParamInterface<Where> {};

TEST_P(SpoolOnItsWay, AnAcknowledgementTakesOnlyTheSampleItWasFor) {
  const bool onDisk = GetParam() == Where::Disk;
  std::vector<SpooledSample> left;
  {
    SampleSpool spool;
    Open(spool, onDisk ? Dir() : QString(), 2);
    spool.Push(Sample(0));
    spool.Push(Sample(1));
    std::uint64_t sent = 0;
    ASSERT_EQ(spool.Front(&sent), Sample(0));
    spool.Push(Sample(2));  // full: sample 0 dropped while on its way
    EXPECT_FALSE(spool.PopAt(sent));
    EXPECT_EQ(spool.Dropped(), 1U);
    ASSERT_EQ(spool.Front(&sent), Sample(1));
    EXPECT_TRUE(spool.PopAt(sent));
    EXPECT_FALSE(spool.PopAt(sent));  // the same acknowledgement again takes nothing more
    if (!onDisk) left = Drain(spool);
  }
  if (onDisk) {
    SampleSpool again;
    Open(again, Dir(), 2);
    left = Drain(again);
  }
  EXPECT_EQ(left, std::vector<SpooledSample>{Sample(2)});
}

INSTANTIATE_TEST_SUITE_P(Where, SpoolOnItsWay, testing::Values(Where::Memory, Where::Disk),
                         [](const testing::TestParamInfo<Where> &p) {
                           return std::string(p.param == Where::Disk ? "Disk" : "Memory");
                         });

// A window of samples on their way: taken ahead of their acknowledgement, and popped only up to
// the last one acknowledged with all before it; one a full spool dropped while on its way is not
// popped twice. What was taken and not popped is what a closed or killed run leaves.
class SpoolWindow : public SpoolDir, public testing::WithParamInterface<std::tuple<Where, End>> {};

TEST_P(SpoolWindow, PopsOnlyThroughTheLastDeliveredAndLeavesTheRest) {
  const auto [where, end] = GetParam();
  const bool onDisk = where == Where::Disk;
  QString dir = onDisk ? Dir() : QString();
  std::vector<SpooledSample> left;
  {
    SampleSpool spool;
    Open(spool, dir, 6);
    std::vector<SpooledSample> batch = Samples(0, 5);
    spool.PushAll(batch);
    EXPECT_TRUE(batch.empty());
    std::vector<SpooledSample> taken;
    EXPECT_EQ(spool.Take(0, 3, taken), 3U);
    EXPECT_EQ(spool.Take(3, 10, taken), 5U);
    EXPECT_EQ(spool.Take(5, 10, taken), 5U);  // nothing more yet
    EXPECT_EQ(taken, Samples(0, 5));

    EXPECT_EQ(spool.PopThrough(1), 2U);
    EXPECT_EQ(spool.FrontPlace(), 2U);
    batch = Samples(5, 3);
    spool.PushAll(batch);   // 2 to 7: full
    spool.Push(Sample(8));  // 2 dropped while on its way
    EXPECT_EQ(spool.Dropped(), 1U);
    EXPECT_EQ(spool.PopThrough(2), 0U);  // its acknowledgement takes nothing
    EXPECT_EQ(spool.PopThrough(3), 1U);
    EXPECT_EQ(spool.PopThrough(3), 0U);  // nor the same one again
    taken.clear();
    EXPECT_EQ(spool.Take(0, 2, taken), 6U);  // from the front, wherever asked
    EXPECT_EQ(taken, Samples(4, 2));
    taken.clear();
    EXPECT_EQ(spool.PopThroughAndTake(4, 6, 10, taken), 9U);
    EXPECT_EQ(taken, Samples(6, 3));
    EXPECT_EQ(spool.Size(), 4U);
    if (end == End::Killed) dir = KilledCopy();
    if (!onDisk) left = Drain(spool);
  }
  if (onDisk) {
    SampleSpool again;
    Open(again, dir, 6);
    left = Drain(again);
  }
  EXPECT_EQ(left, Samples(5, 4));
}

INSTANTIATE_TEST_SUITE_P(Window, SpoolWindow,
                         testing::Values(std::tuple(Where::Memory, End::Closed),
                                         std::tuple(Where::Disk, End::Closed),
                                         std::tuple(Where::Disk, End::Killed)),
                         [](const testing::TestParamInfo<std::tuple<Where, End>> &p) {
                           return std::string(std::get<0>(p.param) == Where::Disk ? "Disk"
                                                                                  : "Memory") +
                                  (std::get<1>(p.param) == End::Killed ? "Killed" : "Closed");
                         });

TEST_F(SpoolDir, ASampleAtTheLargestSizeIsKeptAndReadBackOneLargerIsDroppedAndCounted) {
  SpooledSample largest{QByteArrayLiteral("vantrel/line/big"), QByteArray()};
  largest.payload = QByteArray(static_cast<int>(kMaxSpooledBytes) - largest.topic.size(), 'v');
  SpooledSample tooLarge = largest;
  tooLarge.payload += 'v';
  {
    SampleSpool spool;
    Open(spool, Dir());
    spool.Push(Sample(0));
    spool.Push(tooLarge);
    spool.Push(largest);
    spool.Push(Sample(1));
    EXPECT_EQ(spool.Dropped(), 1U);
    EXPECT_EQ(spool.Size(), 3U);
  }
  SampleSpool again;
  Open(again, Dir());
  EXPECT_EQ(Drain(again), (std::vector<SpooledSample>{Sample(0), largest, Sample(1)}));
}

// ---------------------------------------------------------------------------------------------
// What the next run finds: after a clean close, and after a kill (the file as it stood, with no
// close at all). Then the next run's own pushes follow what it found, through a third run.

struct ReopenCase {
  const char *name;
  std::size_t max;
  std::string script;
  std::size_t maxAgain;
  int first;  // what the next run finds
  int count;
  std::uint64_t dropped;  // by the next run, as its max is smaller
};

void PrintTo(const ReopenCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolReopen : public SpoolDir,
                    public testing::WithParamInterface<std::tuple<End, ReopenCase>> {};

TEST_P(SpoolReopen, TheNextRunFindsWhatWasNotDelivered) {
  const auto &[end, c] = GetParam();
  QString dir = Dir();
  {
    SampleSpool spool;
    Open(spool, dir, c.max);
    int next = 0;
    Script(spool, c.script, next);
    if (end == End::Killed) dir = KilledCopy();
  }
  {
    SampleSpool spool;
    Open(spool, dir, c.maxAgain);
    EXPECT_EQ(spool.Size(), static_cast<std::size_t>(c.count));
    EXPECT_EQ(spool.Dropped(), c.dropped);
    EXPECT_EQ(spool.Front(), c.count > 0 ? std::optional(Sample(c.first)) : std::nullopt);
    spool.Push(Sample(100000));
    spool.Push(Sample(100001));
  }
  SampleSpool third;
  Open(third, dir, kDefaultSpoolMax);
  std::vector<SpooledSample> expected = Samples(c.first, c.count);
  expected.push_back(Sample(100000));
  expected.push_back(Sample(100001));
  if (expected.size() > c.maxAgain)
    expected.erase(expected.begin(), expected.end() - static_cast<std::ptrdiff_t>(c.maxAgain));
  EXPECT_EQ(Drain(third), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpoolReopen,
    testing::Combine(
        testing::Values(End::Closed, End::Killed),
        testing::Values(
            ReopenCase{"NothingPushed", 100, "", 100, 0, 0, 0},
            ReopenCase{"NoneDelivered", 100, "ppppp", 100, 0, 5, 0},
            ReopenCase{"SomeDelivered", 100, "pppppxx", 100, 2, 3, 0},
            ReopenCase{"AllDelivered", 100, "pppxxx", 100, 3, 0, 0},
            ReopenCase{"DeliveredBetweenPushes", 100, "ppxppxp", 100, 2, 3, 0},
            ReopenCase{"FullFirstRun", 3, "ppppppx", 3, 4, 2, 0},
            ReopenCase{"SmallerMaxNextRun", 10, "pppppp", 2, 4, 2, 4},
            // Deliveries count from the oldest, also from those a smaller max leaves out.
            ReopenCase{"SmallerMaxAfterDeliveries", 10, "ppppppxx", 3, 3, 3, 1},
            ReopenCase{"LargerMaxNextRun", 3, "pppppp", 10, 3, 3, 0},
            // Long enough for the file to be rewritten many times on the way.
            ReopenCase{"AfterManyRewrites", 5, Repeat("px", 3000) + "ppp", 5, 3000, 3, 0},
            ReopenCase{"AfterManyRewritesWhileFull", 4, Repeat("p", 5000) + "x", 4, 4997, 3, 0})),
    [](const testing::TestParamInfo<std::tuple<End, ReopenCase>> &p) {
      return std::string(std::get<0>(p.param) == End::Killed ? "Killed" : "Closed") +
             std::get<1>(p.param).name;
    });

// ---------------------------------------------------------------------------------------------
// A tail torn by a kill mid-write, or damaged: what precedes it is found (and what follows a
// damaged record), and what the next run pushes after it is found by the run after that (the
// damage does not swallow it). A torn last record is no damage.

struct TailCase {
  const char *name;
  // From the log with samples 0 and 1 and the one with 0, 1 and 2: the file the next run finds.
  QByteArray (*damage)(const QByteArray &two, const QByteArray &three);
  std::vector<int> found;
  std::uint64_t skipped;  // records skipped as damaged
};

void PrintTo(const TailCase &c, std::ostream *os) {
  *os << c.name;
}

QByteArray Cut(const QByteArray &two, const QByteArray &three, int keep) {
  return three.left(two.size() + keep);
}

QByteArray Flipped(QByteArray bytes, int at) {
  bytes[at] = static_cast<char>(bytes.at(at) ^ 0x20);
  return bytes;
}

class SpoolTail : public SpoolDir, public testing::WithParamInterface<TailCase> {};

TEST_P(SpoolTail, IsLeftOutAndWhatFollowsIsKept) {
  QByteArray two;
  QByteArray three;
  {
    SampleSpool spool;
    Open(spool, Dir());
    spool.Push(Sample(0));
    spool.Push(Sample(1));
    two = ReadAll(Log());
    spool.Push(Sample(2));
    three = ReadAll(Log());
  }
  ASSERT_GT(three.size(), two.size() + 12);
  WriteAll(Log(), GetParam().damage(two, three));
  {
    SampleSpool spool;
    Open(spool, Dir());
    EXPECT_EQ(spool.Size(), GetParam().found.size());
    EXPECT_EQ(spool.Damage().records, GetParam().skipped);
    spool.Push(Sample(3));
  }
  SampleSpool spool;
  Open(spool, Dir());
  std::vector<SpooledSample> expected;
  for (const int i : GetParam().found) expected.push_back(Sample(i));
  expected.push_back(Sample(3));
  EXPECT_EQ(Drain(spool), expected);
  EXPECT_EQ(spool.Damage().records, 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Tails, SpoolTail,
    testing::Values(
        TailCase{"CutInTheLength",
                 [](const QByteArray &two, const QByteArray &three) { return Cut(two, three, 3); },
                 {0, 1},
                 0},
        TailCase{"CutAfterTheHead",
                 [](const QByteArray &two, const QByteArray &three) { return Cut(two, three, 8); },
                 {0, 1},
                 0},
        TailCase{"CutInTheBody",
                 [](const QByteArray &two, const QByteArray &three) {
                   return Cut(two, three, static_cast<int>(three.size() - two.size()) / 2);
                 },
                 {0, 1},
                 0},
        TailCase{"LastByteMissing",
                 [](const QByteArray &, const QByteArray &three) { return three.chopped(1); },
                 {0, 1},
                 0},
        TailCase{"AByteOfTheLastChanged",
                 [](const QByteArray &two, const QByteArray &three) {
                   return Flipped(three, two.size() + (three.size() - two.size()) * 2 / 3);
                 },
                 {0, 1},
                 1},
        TailCase{"AByteOfTheMiddleChanged",
                 [](const QByteArray &two, const QByteArray &three) {
                   return Flipped(three, two.size() - 3);
                 },
                 {0, 2},
                 1},
        TailCase{"TextAfter",
                 [](const QByteArray &, const QByteArray &three) {
                   return three + QByteArrayLiteral("not a record at all, and no length either");
                 },
                 {0, 1, 2},
                 1},
        TailCase{"AHugeLengthAfter",
                 [](const QByteArray &, const QByteArray &three) {
                   return three + QByteArray("\xF0\xFF\xFF\x7F\x01\x02\x03\x04garbage", 15);
                 },
                 {0, 1, 2},
                 1},
        TailCase{"ZerosAfter",
                 [](const QByteArray &, const QByteArray &three) {
                   return three + QByteArray(4096, '\0');
                 },
                 {0, 1, 2},
                 1}),
    CaseName<TailCase>);

// ---------------------------------------------------------------------------------------------
// Files made by hand: the log's layout, written here on its own, so that each file says what it
// holds. The first test holds it against what the spool writes (the file outlives the program:
// a newer gateway reads an older one's spool).

std::uint32_t Crc32(const QByteArray &bytes) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (const char ch : bytes) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320U & (0U - (c & 1U)));
  }
  return ~c;
}

QByteArray U32(std::uint32_t v) {
  char bytes[4];
  qToLittleEndian(v, bytes);
  return QByteArray(bytes, 4);
}

const QByteArray kMagic = QByteArrayLiteral("VTSPOOL1");

QByteArray Record(const QByteArray &body) {
  return U32(static_cast<std::uint32_t>(body.size())) + U32(Crc32(body)) + body;
}

QByteArray SampleBody(const SpooledSample &s) {
  return QByteArray(1, '\x01') + U32(static_cast<std::uint32_t>(s.topic.size())) + s.topic +
         s.payload;
}

QByteArray DeliveredBody(std::uint32_t n) {
  return QByteArray(1, '\x02') + U32(n);
}

QByteArray SampleRecord(int i) {
  return Record(SampleBody(Sample(i)));
}

TEST_F(SpoolDir, TheLogIsTheLayoutTheseFilesAreMadeIn) {
  SampleSpool spool;
  Open(spool, Dir());
  EXPECT_EQ(ReadAll(Log()), kMagic);
  spool.Push(Sample(3));
  spool.Push(Sample(4));
  spool.Pop();
  EXPECT_EQ(ReadAll(Log()), kMagic + SampleRecord(3) + SampleRecord(4) + Record(DeliveredBody(1)));
  EXPECT_EQ(Crc32("123456789"), 0xCBF43926U);  // the check value of CRC-32
}

struct FileCase {
  const char *name;
  QByteArray (*file)();
  std::vector<int> found;  // the samples found; none when refused
  const char *refused;     // in the message, when it is refused
  // Records skipped as damaged; kSomeSkipped for random bytes, whose count is theirs.
  std::uint64_t skipped = 0;
};

constexpr std::uint64_t kSomeSkipped = ~std::uint64_t{0};

void PrintTo(const FileCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolFile : public SpoolDir, public testing::WithParamInterface<FileCase> {};

TEST_P(SpoolFile, IsReadAsFarAsItIsASpoolOrRefused) {
  const FileCase &c = GetParam();
  const QByteArray bytes = c.file();
  WriteAll(Log(), bytes);
  SampleSpool spool;
  QString error;
  if (c.refused != nullptr) {
    ASSERT_FALSE(spool.Open(Dir(), 100, error));
    EXPECT_TRUE(error.contains(QString::fromUtf8(c.refused))) << error.toStdString();
    EXPECT_TRUE(error.contains(Log())) << error.toStdString();
    EXPECT_EQ(ReadAll(Log()), bytes);  // not ours: left as it is
    return;
  }
  ASSERT_TRUE(spool.Open(Dir(), 100, error)) << error.toStdString();
  std::vector<SpooledSample> expected;
  for (const int i : c.found) expected.push_back(Sample(i));
  EXPECT_EQ(Drain(spool), expected);
  if (c.skipped == kSomeSkipped)
    EXPECT_GT(spool.Damage().records, 0U);
  else
    EXPECT_EQ(spool.Damage().records, c.skipped);
  // What the next run pushes is found after a reopen, whatever the file held before.
  spool.Push(Sample(9));
  ASSERT_TRUE(spool.Open(QString(), 100, error));  // closes the directory
  SampleSpool again;
  ASSERT_TRUE(again.Open(Dir(), 100, error)) << error.toStdString();
  EXPECT_EQ(Drain(again), std::vector<SpooledSample>{Sample(9)});
}

QByteArray RandomBytes(unsigned seed, int size) {
  std::mt19937 random(seed);
  QByteArray bytes(size, '\0');
  for (char &b : bytes) b = static_cast<char>(random() & 0xFFU);
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Files, SpoolFile,
    testing::Values(
        FileCase{"Empty", [] { return QByteArray(); }, {}, nullptr},
        FileCase{"OnlyTheBeginning", [] { return kMagic; }, {}, nullptr},
        FileCase{"ATagFile",
                 [] { return QByteArrayLiteral("name,address\nspeed,D100\n"); },
                 {},
                 "is no sample spool"},
        FileCase{
            "ShorterThanTheBeginning", [] { return kMagic.left(5); }, {}, "is no sample spool"},
        FileCase{"ANewerLayout",
                 [] { return QByteArrayLiteral("VTSPOOL2") + SampleRecord(0); },
                 {},
                 "is no sample spool"},
        FileCase{
            "Samples", [] { return kMagic + SampleRecord(0) + SampleRecord(1); }, {0, 1}, nullptr},
        FileCase{"ALengthOfZero",
                 [] { return kMagic + SampleRecord(0) + Record(QByteArray()) + SampleRecord(1); },
                 {0, 1},
                 nullptr,
                 1},
        // Read no further, and never allocated: the length is past the largest sample.
        FileCase{"ALengthPastTheLargest",
                 [] {
                   const QByteArray body =
                       SampleBody({"t", QByteArray(static_cast<int>(kMaxSpooledBytes), 'v')});
                   return kMagic + SampleRecord(0) + Record(body) + SampleRecord(1);
                 },
                 {0, 1},
                 nullptr,
                 1},
        FileCase{"ALengthPastTheEnd",
                 [] { return kMagic + SampleRecord(0) + U32(1000) + U32(0) + "short"; },
                 {0},
                 nullptr},
        FileCase{"ATopicLongerThanItsRecord",
                 [] {
                   QByteArray body = SampleBody(Sample(1));
                   body.replace(1, 4, U32(0xFFFFFFFFU));
                   return kMagic + SampleRecord(0) + Record(body) + SampleRecord(2);
                 },
                 {0, 2},
                 nullptr,
                 1},
        FileCase{"ASampleShorterThanItsHead",
                 [] {
                   return kMagic + SampleRecord(0) + Record(QByteArray("\x01\x00\x00", 3)) +
                          SampleRecord(1);
                 },
                 {0, 1},
                 nullptr,
                 1},
        FileCase{"AnUnknownKind",
                 [] {
                   QByteArray body = SampleBody(Sample(1));
                   body[0] = '\x07';
                   return kMagic + SampleRecord(0) + Record(body) + SampleRecord(2);
                 },
                 {0, 2},
                 nullptr,
                 1},
        FileCase{"DeliveredOfTheWrongSize",
                 [] {
                   return kMagic + SampleRecord(0) + Record(DeliveredBody(1) + "x") +
                          SampleRecord(1);
                 },
                 {0, 1},
                 nullptr,
                 1},
        FileCase{"DeliveredSome",
                 [] {
                   return kMagic + SampleRecord(0) + SampleRecord(1) + SampleRecord(2) +
                          Record(DeliveredBody(2)) + SampleRecord(3);
                 },
                 {2, 3},
                 nullptr},
        // More delivered than ever waited: none waits, and what follows is read on.
        FileCase{"DeliveredMoreThanWaited",
                 [] {
                   return kMagic + SampleRecord(0) + SampleRecord(1) +
                          Record(DeliveredBody(0xFFFFFFFFU)) + SampleRecord(2);
                 },
                 {2},
                 nullptr},
        FileCase{"MegabytesOfZeros",
                 [] { return kMagic + SampleRecord(0) + QByteArray(4 << 20, '\0'); },
                 {0},
                 nullptr,
                 1},
        FileCase{"RandomBytes",
                 [] { return kMagic + RandomBytes(7, 1 << 16); },
                 {},
                 nullptr,
                 kSomeSkipped},
        FileCase{"RandomBytesAfterSamples",
                 [] { return kMagic + SampleRecord(0) + SampleRecord(1) + RandomBytes(11, 4096); },
                 {0, 1},
                 nullptr,
                 kSomeSkipped}),
    CaseName<FileCase>);

// ---------------------------------------------------------------------------------------------
// Damage anywhere in the log: every record it did not touch is found, in order, the ones it did
// are skipped and counted (none of their bytes goes out as a sample), and the damaged file is
// kept aside as it was. The log: samples 0 .. 11, with "1 delivered" (of sample 0) after 2.

struct Log {
  QByteArray bytes;
  std::vector<int> at;  // record i's place; record 3 is the delivered one, sample i - 1 after it
};

Log MadeLog() {
  Log log{kMagic, {}};
  for (int record = 0; record < 13; ++record) {
    log.at.push_back(static_cast<int>(log.bytes.size()));
    log.bytes +=
        record == 3 ? Record(DeliveredBody(1)) : SampleRecord(record < 3 ? record : record - 1);
  }
  return log;
}

// Samples 1 .. 11 but those given.
std::vector<int> AllBut(std::initializer_list<int> lost) {
  std::vector<int> found;
  for (int i = 1; i <= 11; ++i) {
    if (std::find(lost.begin(), lost.end(), i) == lost.end()) found.push_back(i);
  }
  return found;
}

// A place inside record r: its first byte past the head plus along (of its body).
int Inside(const Log &log, int r, double along) {
  const int body = log.at[static_cast<std::size_t>(r)] + 8;
  const int end = r + 1 < static_cast<int>(log.at.size()) ? log.at[static_cast<std::size_t>(r) + 1]
                                                          : static_cast<int>(log.bytes.size());
  return body + static_cast<int>((end - body) * along);
}

QByteArray Zeroed(QByteArray bytes, int from, int to) {
  for (int i = from; i < to; ++i) bytes[i] = '\0';
  return bytes;
}

struct DamageCase {
  const char *name;
  QByteArray (*damage)(const Log &log);
  std::vector<int> found;
  std::uint64_t skipped;
};

void PrintTo(const DamageCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolDamaged : public SpoolDir, public testing::WithParamInterface<DamageCase> {
 protected:
  QStringList DamagedFiles() const {
    return QDir(Dir()).entryList({QStringLiteral("spool.log.damaged-*")}, QDir::Files, QDir::Name);
  }
};

TEST_P(SpoolDamaged, KeepsEveryWholeRecordInOrderAndTheDamagedFileAside) {
  const DamageCase &c = GetParam();
  const QByteArray damaged = c.damage(MadeLog());
  WriteAll(Log(), damaged);
  std::vector<SpooledSample> expected;
  for (const int i : c.found) expected.push_back(Sample(i));
  {
    SampleSpool spool;
    Open(spool, Dir());
    const SpoolDamage damage = spool.Damage();
    EXPECT_EQ(damage.records, c.skipped);
    if (c.skipped == 0) {
      EXPECT_EQ(damage.bytes, 0);
      EXPECT_TRUE(damage.keptAs.isEmpty());
      EXPECT_TRUE(DamagedFiles().isEmpty()) << DamagedFiles().join(u' ').toStdString();
    } else {
      EXPECT_GT(damage.bytes, 0);
      ASSERT_EQ(DamagedFiles().size(), 1) << DamagedFiles().join(u' ').toStdString();
      EXPECT_EQ(damage.keptAs, QDir(Dir()).filePath(DamagedFiles().front()));
      EXPECT_TRUE(DamagedFiles().front().contains(
          QRegularExpression(QStringLiteral("^spool\\.log\\.damaged-\\d{8}T\\d{6}Z$"))))
          << DamagedFiles().front().toStdString();
      EXPECT_EQ(ReadAll(damage.keptAs), damaged);
    }
    EXPECT_TRUE(damage.removed.isEmpty());
    // Read whole: nothing but the samples written goes out.
    std::vector<SpooledSample> waiting;
    spool.Take(0, 100, waiting);
    EXPECT_EQ(waiting, expected);
  }
  // The rewrite kept them: the next run finds them, and no damage.
  SampleSpool again;
  Open(again, Dir());
  EXPECT_EQ(again.Damage().records, 0U);
  EXPECT_EQ(Drain(again), expected);
  EXPECT_EQ(DamagedFiles().size(), c.skipped == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SpoolDamaged,
    testing::Values(
        DamageCase{"Undamaged", [](const Log &log) { return log.bytes; }, AllBut({}), 0},
        DamageCase{"AByteOfAPayload",
                   [](const Log &log) { return Flipped(log.bytes, Inside(log, 6, 0.6)); },
                   AllBut({5}), 1},
        DamageCase{"AByteOfALengthMadeLarger",
                   [](const Log &log) { return Flipped(log.bytes, log.at[6] + 2); }, AllBut({5}),
                   1},
        // Its length now leads into its own body, which reads as no head.
        DamageCase{"ALengthMadeShorter",
                   [](const Log &log) {
                     QByteArray bytes = log.bytes;
                     bytes[log.at[6]] = static_cast<char>(bytes.at(log.at[6]) - 16);
                     return bytes;
                   },
                   AllBut({5}), 1},
        DamageCase{"AByteOfAChecksum",
                   [](const Log &log) { return Flipped(log.bytes, log.at[6] + 5); }, AllBut({5}),
                   1},
        // Sample 0 goes again rather than be lost: delivered twice, as QoS 1 allows.
        DamageCase{"TheDeliveredRecord",
                   [](const Log &log) { return Flipped(log.bytes, log.at[3] + 9); },
                   {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},
                   1},
        DamageCase{"APayloadEachOfThreeNeighbours",
                   [](const Log &log) {
                     QByteArray bytes = log.bytes;
                     for (const int r : {5, 6, 7}) bytes = Flipped(bytes, Inside(log, r, 0.5));
                     return bytes;
                   },
                   AllBut({4, 5, 6}), 3},
        DamageCase{"TwoPlacesApart",
                   [](const Log &log) {
                     return Flipped(Flipped(log.bytes, Inside(log, 2, 0.5)), Inside(log, 10, 0.5));
                   },
                   AllBut({2, 9}), 2},
        // The heads under the zeros tell nothing: the stretch counts as its first record.
        DamageCase{"ZerosInTheMiddle",
                   [](const Log &log) {
                     return Zeroed(log.bytes, Inside(log, 5, 0.5), Inside(log, 7, 0.5));
                   },
                   AllBut({4, 5, 6}), 1},
        DamageCase{"ZerosToTheEnd",
                   [](const Log &log) {
                     return Zeroed(log.bytes, Inside(log, 10, 0.3), log.bytes.size());
                   },
                   AllBut({9, 10, 11}), 1},
        DamageCase{"CutOutOfTheMiddle",
                   [](const Log &log) {
                     const int from = Inside(log, 5, 0.5);
                     return log.bytes.left(from) + log.bytes.mid(Inside(log, 7, 0.5));
                   },
                   AllBut({4, 5, 6}), 1},
        DamageCase{"GarbageBetweenRecords",
                   [](const Log &log) {
                     QByteArray bytes = log.bytes;
                     return bytes.insert(log.at[6], RandomBytes(3, 300));
                   },
                   AllBut({}), 1},
        DamageCase{
            "OnlyGarbage", [](const Log &) { return kMagic + QByteArray(2000, 'g'); }, {}, 1},
        // The ordinary end of a kill or a power cut mid-write: the last record left out quietly.
        DamageCase{"CutInTheLastRecord",
                   [](const Log &log) { return log.bytes.left(Inside(log, 12, 0.5)); },
                   AllBut({11}), 0},
        DamageCase{"Empty", [](const Log &) { return QByteArray(); }, {}, 0}),
    CaseName<DamageCase>);

// Damage found run after run in the same second: each file kept aside under a name of its own,
// its bytes its own, the newest kDamagedFilesKept kept and the oldest removed (and said).
TEST_F(SpoolDir, DamagedFilesAreNeverOverwrittenAndTheNewestAreKept) {
  std::vector<QByteArray> damaged;
  std::vector<QString> keptAs;
  for (int run = 0; run < kDamagedFilesKept + 2; ++run) {
    damaged.push_back(kMagic + SampleRecord(run) + "garbage" + QByteArray::number(run));
    WriteAll(Log(), damaged.back());
    SampleSpool spool;
    Open(spool, Dir());
    const SpoolDamage damage = spool.Damage();
    ASSERT_EQ(damage.records, 1U);
    keptAs.push_back(damage.keptAs);
    if (run < kDamagedFilesKept) {
      EXPECT_TRUE(damage.removed.isEmpty()) << run;
    } else {
      EXPECT_EQ(damage.removed,
                QStringList{keptAs[static_cast<std::size_t>(run - kDamagedFilesKept)]});
    }
    EXPECT_EQ(Drain(spool), std::vector<SpooledSample>{Sample(run)});
  }
  const QStringList left =
      QDir(Dir()).entryList({QStringLiteral("spool.log.damaged-*")}, QDir::Files);
  EXPECT_EQ(left.size(), kDamagedFilesKept) << left.join(u' ').toStdString();
  for (std::size_t run = 0; run < damaged.size(); ++run) {
    SCOPED_TRACE(run);
    if (run < 2) {
      EXPECT_FALSE(QFile::exists(keptAs[run]));
      continue;
    }
    EXPECT_EQ(ReadAll(keptAs[run]), damaged[run]);
  }
}

// ---------------------------------------------------------------------------------------------
// The directory's lock, and directories refused.

TEST_F(SpoolDir, ASecondSpoolOnTheDirectoryIsRefusedAndChangesNothingUntilTheFirstCloses) {
  auto first = std::make_unique<SampleSpool>();
  Open(*first, Dir());
  first->Push(Sample(0));
  first->Push(Sample(1));
  // A rewrite left behind would be removed by a spool that took the directory.
  WriteAll(dir_.filePath(QStringLiteral("spool.log.tmp")), QByteArrayLiteral("in the making"));
  const QByteArray log = ReadAll(Log());

  SampleSpool second;
  QString error;
  EXPECT_FALSE(second.Open(Dir(), 100, error));
  EXPECT_TRUE(error.contains(Dir())) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("another running gateway"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QString::number(::getpid()))) << error.toStdString();
  EXPECT_EQ(ReadAll(Log()), log);
  EXPECT_TRUE(QFile::exists(dir_.filePath(QStringLiteral("spool.log.tmp"))));
  second.Push(Sample(7));  // a refused spool touches no file
  EXPECT_EQ(ReadAll(Log()), log);

  first->Push(Sample(2));
  first->Pop();
  first.reset();
  Open(second, Dir());
  EXPECT_FALSE(QFile::exists(dir_.filePath(QStringLiteral("spool.log.tmp"))));
  EXPECT_EQ(Drain(second), Samples(1, 2));
}

TEST_F(SpoolDir, AMissingDirectoryIsMade) {
  const QString dir = dir_.filePath(QStringLiteral("var/spool/gateway"));
  {
    SampleSpool spool;
    Open(spool, dir);
    spool.Push(Sample(0));
  }
  SampleSpool spool;
  Open(spool, dir);
  EXPECT_EQ(Drain(spool), Samples(0, 1));
}

struct RefusedCase {
  const char *name;
  const char *dir;  // under the test's directory, which holds a file "file"; "" in memory
  std::size_t max;
  const char *message;
};

void PrintTo(const RefusedCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolRefused : public SpoolDir, public testing::WithParamInterface<RefusedCase> {};

TEST_P(SpoolRefused, SaysWhy) {
  const RefusedCase &c = GetParam();
  WriteAll(dir_.filePath(QStringLiteral("file")), QByteArrayLiteral("x"));
  const QString dir = *c.dir == '\0' ? QString() : dir_.filePath(QString::fromUtf8(c.dir));
  SampleSpool spool;
  QString error;
  EXPECT_FALSE(spool.Open(dir, c.max, error));
  EXPECT_TRUE(error.contains(QString::fromUtf8(c.message))) << error.toStdString();
  if (!dir.isEmpty() && c.max > 0) {
    EXPECT_TRUE(error.contains(dir)) << error.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directories, SpoolRefused,
    testing::Values(RefusedCase{"NoRoomInMemory", "", 0, "at least 1 sample"},
                    RefusedCase{"NoRoomOnDisk", "spool", 0, "at least 1 sample"},
                    RefusedCase{"AFile", "file", 100, "cannot make the spool directory"},
                    RefusedCase{"UnderAFile", "file/spool", 100,
                                "cannot make the spool directory"}),
    CaseName<RefusedCase>);

// ---------------------------------------------------------------------------------------------
// A long run: the file stays about max samples at most, whatever was delivered, and leaves
// nothing else behind.

struct LongRunCase {
  const char *name;
  std::size_t max;
  std::string script;
  int first;
  int count;
};

void PrintTo(const LongRunCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolLongRun : public SpoolDir, public testing::WithParamInterface<LongRunCase> {};

TEST_P(SpoolLongRun, KeepsTheFileBounded) {
  const LongRunCase &c = GetParam();
  qint64 largest = 0;
  std::size_t mostWaiting = 0;
  {
    SampleSpool spool;
    Open(spool, Dir(), c.max);
    int next = 0;
    for (const char op : c.script) {
      Script(spool, std::string(1, op), next);
      largest = std::max(largest, QFileInfo(Log()).size());
      mostWaiting = std::max(mostWaiting, spool.Size());
    }
    EXPECT_TRUE(spool.DiskError().isEmpty()) << spool.DiskError().toStdString();
  }
  // A few times what waits (or a little slack while few wait); each of this test's samples is
  // under 128 bytes as a record.
  const std::size_t records = 3 * std::max(mostWaiting, std::min<std::size_t>(c.max, 1024)) + 64;
  EXPECT_LE(largest, static_cast<qint64>(records) * 128);
  EXPECT_EQ(QDir(Dir()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral("spool.lock"), QStringLiteral("spool.log")}));
  SampleSpool spool;
  Open(spool, Dir(), c.max);
  EXPECT_EQ(Drain(spool), Samples(c.first, c.count));
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SpoolLongRun,
    testing::Values(LongRunCase{"DeliveredOneByOne", kDefaultSpoolMax, Repeat("px", 20000), 20000,
                                0},
                    LongRunCase{"DeliveredInBursts", kDefaultSpoolMax,
                                Repeat("ppppppppppxxxxxxxxx", 2000), 18000, 2000},
                    LongRunCase{"FullAllAlong", 300, Repeat("p", 20000), 19700, 300},
                    LongRunCase{"FullAndDelivering", 200, Repeat("ppx", 10000), 19801, 199}),
    CaseName<LongRunCase>);

// ---------------------------------------------------------------------------------------------
// One thread pushes, another delivers: nothing lost, nothing twice, in order; with a small max
// what is dropped is counted, and the newest always arrives.

struct ThreadCase {
  const char *name;
  Where where;
  std::size_t max;
};

void PrintTo(const ThreadCase &c, std::ostream *os) {
  *os << c.name;
}

class SpoolThreads : public SpoolDir, public testing::WithParamInterface<ThreadCase> {};

TEST_P(SpoolThreads, OnePusherOneDelivererLoseNothing) {
  const ThreadCase &c = GetParam();
  constexpr int kCount = 20000;
  SampleSpool spool;
  Open(spool, c.where == Where::Disk ? Dir() : QString(), c.max);
  std::atomic<bool> pushed{false};
  std::vector<int> delivered;
  std::thread deliverer([&] {
    for (;;) {
      if (const std::optional<SpooledSample> next = spool.Front()) {
        delivered.push_back(IndexOf(*next));
        spool.Pop();
      } else if (pushed.load()) {
        if (spool.Size() == 0) return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int i = 0; i < kCount; ++i) spool.Push(Sample(i));
  pushed.store(true);
  deliverer.join();

  EXPECT_TRUE(std::is_sorted(delivered.begin(), delivered.end()));
  EXPECT_EQ(std::adjacent_find(delivered.begin(), delivered.end()), delivered.end());
  EXPECT_EQ(delivered.size() + spool.Dropped(), static_cast<std::size_t>(kCount));
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered.back(), kCount - 1);
  if (c.max >= static_cast<std::size_t>(kCount)) {
    EXPECT_EQ(spool.Dropped(), 0U);
  }
}

// As the bridge uses it: a scan's samples pushed together, and a window of up to 20 taken
// ahead, the older half of it delivered at a time: each taken once, in order, none lost.
TEST_P(SpoolThreads, BatchesAndAWindowLoseNothing) {
  const ThreadCase &c = GetParam();
  constexpr int kCount = 20000;
  constexpr int kBatch = 37;
  constexpr std::size_t kWindow = 20;
  SampleSpool spool;
  Open(spool, c.where == Where::Disk ? Dir() : QString(), c.max);
  std::atomic<bool> pushed{false};
  std::vector<int> sent;
  std::thread deliverer([&] {
    std::uint64_t next = 0;
    std::deque<std::uint64_t> window;  // the places taken, not yet delivered
    std::vector<SpooledSample> taken;
    for (;;) {
      taken.clear();
      if (window.size() >= kWindow / 2) {
        const std::size_t half = window.size() / 2;
        const std::uint64_t through = window[half - 1];
        window.erase(window.begin(), window.begin() + static_cast<std::ptrdiff_t>(half));
        next = spool.PopThroughAndTake(through, next, kWindow - window.size(), taken);
      } else {
        next = spool.Take(next, kWindow - window.size(), taken);
      }
      std::uint64_t place = next - taken.size();
      for (const SpooledSample &sample : taken) {
        sent.push_back(IndexOf(sample));
        window.push_back(place++);
      }
      if (!taken.empty()) continue;
      if (pushed.load()) {
        if (!window.empty()) spool.PopThrough(window.back());
        window.clear();
        if (spool.Size() == 0) return;
      } else {
        std::this_thread::yield();
      }
    }
  });
  for (int first = 0; first < kCount; first += kBatch) {
    std::vector<SpooledSample> batch = Samples(first, std::min(kBatch, kCount - first));
    spool.PushAll(batch);
  }
  pushed.store(true);
  deliverer.join();

  EXPECT_EQ(std::adjacent_find(sent.begin(), sent.end(), std::greater_equal<int>()), sent.end())
      << "taken twice or out of order";
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), kCount - 1);
  if (c.max >= static_cast<std::size_t>(kCount)) {
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(spool.Dropped(), 0U);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, SpoolThreads,
                         testing::Values(ThreadCase{"InMemory", Where::Memory, kDefaultSpoolMax},
                                         ThreadCase{"OnDisk", Where::Disk, kDefaultSpoolMax},
                                         ThreadCase{"InMemoryFull", Where::Memory, 4},
                                         ThreadCase{"OnDiskFull", Where::Disk, 4}),
                         CaseName<ThreadCase>);

// ---------------------------------------------------------------------------------------------
// A disk that refuses writes for a while (a file size limit, as a full disk): the samples are
// kept in memory meanwhile, a kill then leaves what was on disk before, and once writes go in
// again the file is brought up to date.

class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    ::getrlimit(RLIMIT_FSIZE, &previous_);
    rlimit limit = previous_;
    limit.rlim_cur = bytes;
    set_ = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() { Lift(); }
  FileSizeLimit(const FileSizeLimit &) = delete;
  FileSizeLimit &operator=(const FileSizeLimit &) = delete;

  bool Set() const { return set_; }
  void Lift() {
    if (!set_) return;
    ::setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
    set_ = false;
  }

 private:
  rlimit previous_{};
  void (*previousHandler_)(int) = nullptr;
  bool set_ = false;
};

TEST_F(SpoolDir, ADiskThatRefusesWritesLosesNothingOnceItTakesThemAgain) {
  SampleSpool spool;
  Open(spool, Dir());
  int next = 0;
  Script(spool, "pppp", next);
  ASSERT_TRUE(spool.DiskError().isEmpty());
  {
    // Room for a few bytes more: the next record goes in torn, and the file written whole is
    // larger than the limit.
    FileSizeLimit limit(static_cast<rlim_t>(QFileInfo(Log()).size() + 5));
    ASSERT_TRUE(limit.Set());
    Script(spool, "ppp", next);
    limit.Lift();
  }
  EXPECT_TRUE(spool.DiskError().contains(Log())) << spool.DiskError().toStdString();
  EXPECT_EQ(spool.Front(), Sample(0));
  EXPECT_EQ(spool.Size(), 7U);
  {
    // Killed now: what was on disk before the failure, the torn record left out.
    SampleSpool killed;
    Open(killed, KilledCopy());
    EXPECT_EQ(Drain(killed), Samples(0, 4));
  }
  for (int i = 0; i < 10000 && !spool.DiskError().isEmpty(); ++i) Script(spool, "px", next);
  EXPECT_TRUE(spool.DiskError().isEmpty()) << spool.DiskError().toStdString();
  const std::size_t waiting = spool.Size();
  ASSERT_GT(waiting, 0U);
  const int first = IndexOf(*spool.Front());
  SampleSpool killed;
  Open(killed, KilledCopy());
  EXPECT_EQ(Drain(killed), Samples(first, static_cast<int>(waiting)));
}

}  // namespace
}  // namespace vantrel::gateway
