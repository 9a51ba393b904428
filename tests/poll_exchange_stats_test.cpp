// vantrel-poll's figures of exchanges (reply times, failures by reason) and the reason it
// traces for each reply that does not answer its request.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "host/exchange_stats.h"
#include "host/reply_reason.h"
#include "protocol/constants.h"
#include "protocol/frame.h"
#include "support/printers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VANTREL_ALLOCATION_HOOKS 1
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void *,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void *));
#else
#define VANTREL_ALLOCATION_HOOKS 0
#endif

namespace vantrel::host {
namespace {

using namespace std::chrono_literals;
using Duration = ExchangeStats::Duration;

// A reply as the controller sends it: ACK, the byte at offset 1, data, BCC, EOT.
QByteArray Reply(char second, const QByteArray &data) {
  QByteArray reply;
  reply.append(kAck).append(second).append(data);
  const std::array<char, 2> bcc = ComputeBcc(reply, 1, reply.size() - 1);
  reply.append(bcc[0]).append(bcc[1]).append(kEot);
  return reply;
}

QByteArray Replace(QByteArray bytes, int index, char value) {
  bytes[index] = value;
  return bytes;
}

// The same bytes with one hex character changed into another hex character.
QByteArray Damage(const QByteArray &bytes, int index) {
  return Replace(bytes, index, bytes[index] == '0' ? '1' : '0');
}

// A frame as the driver builds it: a read of two words (13-byte reply) or a write (5 bytes).
ComFrame Frame(int op, int replyLen) {
  ComFrame frame;
  frame.request = QByteArray("\x02rM00000004xx\x03");
  frame.requestLen = frame.request.size();
  frame.replyLen = replyLen;
  frame.dataPos = op == kOpRead ? kReplyDataPos : 0;
  frame.dataLen = op == kOpRead ? 8 : 0;
  frame.var.op = op;
  frame.var.area = QStringLiteral("D");
  frame.var.addrText = QStringLiteral("D0");
  return frame;
}

const QByteArray kReadReply = Reply('0', "3412CDAB");  // two words of data
const QByteArray kAckReply = Reply('0', {});           // 06 30 33 30 04
const int kReadLen = kReadReply.size();

struct ReasonCase {
  const char *name;
  ComFrame frame;
  QByteArray reply;
  const char *expected;
  friend void PrintTo(const ReasonCase &c, std::ostream *os) { *os << c.name; }
};

class ReplyReasonTest : public testing::TestWithParam<ReasonCase> {};

TEST_P(ReplyReasonTest, NamesWhatIsWrong) {
  const ReasonCase &c = GetParam();
  EXPECT_EQ(ReplyReason(c.frame, c.reply), QString::fromLatin1(c.expected));
  // The poller judges a copy it takes before DataCom: the copy must be judged alike.
  const ComFrame form = ReplyForm(c.frame);
  EXPECT_EQ(ReplyReason(form, c.reply), QString::fromLatin1(c.expected));
  EXPECT_TRUE(form.request.isNull());
  EXPECT_TRUE(form.var.area.isNull());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyReasonTest,
    testing::Values(
        ReasonCase{"GoodRead", Frame(kOpRead, kReadLen), kReadReply, ""},
        ReasonCase{"GoodWrite", Frame(kOpWrite, 5), kAckReply, ""},
        ReasonCase{"GoodReadOfAnyLength", Frame(kOpRead, -1), kReadReply, ""},
        ReasonCase{"AckForAReadOfAnyLength", Frame(kOpRead, -1), kAckReply, ""},
        // Offset 1 carries no data: any character goes there.
        ReasonCase{"OddByteAfterAck", Frame(kOpRead, kReadLen), Reply(0x7F, "3412CDAB"), ""},

        ReasonCase{"Nothing", Frame(kOpRead, kReadLen), QByteArray(), "no reply"},
        ReasonCase{"NothingWhereAnyLengthGoes", Frame(kOpRead, -1), QByteArray(), "no reply"},

        ReasonCase{"CutShort", Frame(kOpRead, kReadLen), kReadReply.left(9),
                   "length 9, expected 13"},
        ReasonCase{"TooLong", Frame(kOpWrite, 5), kReadReply, "length 13, expected 5"},
        ReasonCase{"AckForARead", Frame(kOpRead, kReadLen), kAckReply, "length 5, expected 13"},
        ReasonCase{"OneByte", Frame(kOpRead, kReadLen), Bytes({0x15}), "length 1, expected 13"},

        ReasonCase{"NakFirst", Frame(kOpRead, kReadLen), Replace(kReadReply, 0, 0x15), "framing"},
        ReasonCase{"StxFirst", Frame(kOpWrite, 5), Replace(kAckReply, 0, kStx), "framing"},
        ReasonCase{"EtxLast", Frame(kOpRead, kReadLen), Replace(kReadReply, kReadLen - 1, kEtx),
                   "framing"},
        ReasonCase{"TooShortForAFrame", Frame(kOpRead, -1), Bytes({0x06, 0x30, 0x30, 0x04}),
                   "framing"},
        // Well framed, with a matching block check, but no reply form for an operation 2.
        ReasonCase{"NoSuchOperation", Frame(2, kReadLen), kReadReply, "framing"},
        ReasonCase{"NothingWhereNothingIsExpected", Frame(kOpWrite, 0), QByteArray(), "framing"},
        // Framing is judged before the block check, whose characters are damaged here too.
        ReasonCase{"NoEotAndBadCheck", Frame(kOpRead, kReadLen),
                   Replace(Damage(kReadReply, kReadLen - 2), kReadLen - 1, 0x00), "framing"},

        ReasonCase{"CheckFirstCharacter", Frame(kOpRead, kReadLen),
                   Damage(kReadReply, kReadLen - 3), "bad check"},
        ReasonCase{"CheckSecondCharacter", Frame(kOpRead, kReadLen),
                   Damage(kReadReply, kReadLen - 2), "bad check"},
        ReasonCase{"DataChangedOnTheLine", Frame(kOpRead, kReadLen), Damage(kReadReply, 4),
                   "bad check"},
        ReasonCase{"AckChanged", Frame(kOpWrite, 5), Damage(kAckReply, 1), "bad check"},
        ReasonCase{"BadCheckOfAnyLength", Frame(kOpRead, -1), Damage(kReadReply, 2), "bad check"},
        // 0x3A gives the check "3A": in lower case it is not the controller's.
        ReasonCase{"LowerCaseCheck", Frame(kOpWrite, 5), Replace(Reply(0x3A, {}), 3, 'a'),
                   "bad check"},

        // The block check matches, so the driver takes these and decodes some value.
        ReasonCase{"LetterPastF", Frame(kOpRead, kReadLen), Reply('0', "34G2CDAB"), "bad data"},
        ReasonCase{"LowerCaseData", Frame(kOpRead, kReadLen), Reply('0', "3412cdab"), "bad data"},
        ReasonCase{"ControlCharacter", Frame(kOpRead, kReadLen), Reply('0', "3412CDA\x04"),
                   "bad data"},
        ReasonCase{"HighByte", Frame(kOpRead, kReadLen),
                   Reply('0',
                         "\xFF"
                         "412CDAB"),
                   "bad data"},
        ReasonCase{"BadDataOfAnyLength", Frame(kOpRead, -1), Reply('0', "3412CD:B00"), "bad data"},
        // A write's acknowledgement carries no data: characters there are not looked at.
        ReasonCase{"CharactersInAnAck", Frame(kOpWrite, -1), Reply('0', "zz"), ""}),
    [](const auto &p) { return std::string(p.param.name); });

// Whatever comes from the line: the reason agrees with the driver's judgement ("bad data" only
// on replies it takes), and nothing reads outside the bytes (the sanitizers watch that).
TEST(ReplyReason, AgreesWithTheDriverOnAnyBytes) {
  std::mt19937 random(7);
  const ComFrame frames[] = {Frame(kOpRead, kReadLen), Frame(kOpRead, -1), Frame(kOpWrite, 5),
                             Frame(kOpWrite, -1)};
  const QString known[] = {QString(), QStringLiteral("no reply"), QStringLiteral("framing"),
                           QStringLiteral("bad check"), QStringLiteral("bad data")};
  for (int round = 0; round < 3000; ++round) {
    // Good replies with a byte or two changed, cut or grown, and plain noise.
    QByteArray reply = random() % 2 ? kReadReply : kAckReply;
    if (round % 3 == 2) reply = QByteArray(static_cast<int>(random() % 40), '\0');
    for (int changes = static_cast<int>(random() % 3); changes > 0 && !reply.isEmpty(); --changes) {
      reply[static_cast<int>(random() % reply.size())] = static_cast<char>(random());
    }
    if (random() % 4 == 0) reply.truncate(static_cast<int>(random() % (reply.size() + 1)));
    for (const ComFrame &frame : frames) {
      SCOPED_TRACE(testing::PrintToString(reply));
      const QString reason = ReplyReason(frame, reply);
      const ReplyOutcome outcome = JudgeReply(frame, reply);
      const bool taken = outcome == ReplyOutcome::ReadData || outcome == ReplyOutcome::WriteAck;
      EXPECT_EQ(taken, reason.isEmpty() || reason == QStringLiteral("bad data"));
      if (!reason.startsWith(QStringLiteral("length "))) {
        EXPECT_NE(std::find(std::begin(known), std::end(known), reason), std::end(known))
            << reason.toStdString();
      }
    }
  }
  // A megabyte of noise on a line that takes any length.
  EXPECT_EQ(ReplyReason(Frame(kOpRead, -1), QByteArray(1 << 20, '\xFF')), "framing");
  EXPECT_EQ(ReplyReason(Frame(kOpRead, kReadLen), QByteArray(1 << 20, '\0')),
            "length 1048576, expected 13");
}

// The exact nearest-rank percentile of samples: the smallest one that at least that fraction of
// them do not exceed.
Duration NearestRank(std::vector<Duration> samples, double fraction) {
  std::sort(samples.begin(), samples.end());
  const auto n = static_cast<double>(samples.size());
  const auto rank = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(fraction * n)));
  return samples[std::min(rank, samples.size()) - 1];
}

struct Distribution {
  const char *name;
  std::function<std::vector<Duration>()> samples;
  friend void PrintTo(const Distribution &d, std::ostream *os) { *os << d.name; }
};

std::vector<Duration> Drawn(int count, const std::function<double(std::mt19937 &)> &draw) {
  std::mt19937 random(11);
  std::vector<Duration> out;
  for (int i = 0; i < count; ++i) out.emplace_back(static_cast<Duration::rep>(draw(random)));
  return out;
}

class PercentileTest : public testing::TestWithParam<Distribution> {};

TEST_P(PercentileTest, WithinTheStatedPrecision) {
  const std::vector<Duration> samples = GetParam().samples();
  ExchangeStats stats;
  long double sum = 0;
  for (const Duration d : samples) {
    stats.Record(d, ExchangeOutcome::Good);
    sum += static_cast<long double>(d.count());
  }
  ASSERT_EQ(stats.replies(), static_cast<std::int64_t>(samples.size()));
  EXPECT_EQ(stats.Min(), *std::min_element(samples.begin(), samples.end()));
  EXPECT_EQ(stats.Max(), *std::max_element(samples.begin(), samples.end()));
  const auto mean = static_cast<double>(sum / static_cast<long double>(samples.size()));
  EXPECT_NEAR(static_cast<double>(stats.Mean().count()), mean, 1.0);
  for (const double fraction : {0.001, 0.1, 0.5, 0.9, 0.99, 0.999}) {
    SCOPED_TRACE(fraction);
    const auto exact = static_cast<double>(NearestRank(samples, fraction).count());
    const auto given = static_cast<double>(stats.Percentile(fraction).count());
    EXPECT_LE(std::abs(given - exact), exact / 128) << given << " for " << exact;
  }
}

std::vector<Duration> Repeated(std::initializer_list<std::pair<int, Duration>> runs) {
  std::vector<Duration> out;
  for (const auto &[count, d] : runs) out.insert(out.end(), count, d);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Distributions, PercentileTest,
    testing::Values(Distribution{"UniformToTenMilliseconds",
                                 [] {
                                   return Drawn(20000, [](std::mt19937 &r) {
                                     return std::uniform_real_distribution<double>(1e3, 1e7)(r);
                                   });
                                 }},
                    Distribution{"LogUniformOverEightDecades",
                                 [] {
                                   return Drawn(20000, [](std::mt19937 &r) {
                                     return std::pow(
                                         10.0, std::uniform_real_distribution<double>(2, 10)(r));
                                   });
                                 }},
                    Distribution{"ExponentialTail",
                                 [] {
                                   return Drawn(50000, [](std::mt19937 &r) {
                                     return 2e5 + std::exponential_distribution<double>(1 / 1e5)(r);
                                   });
                                 }},
                    // Below 64 ns every value has a bucket of its own: exact.
                    Distribution{"NanosecondsOneEach",
                                 [] {
                                   return Drawn(5000, [](std::mt19937 &r) {
                                     return static_cast<double>(
                                         std::uniform_int_distribution<int>(0, 63)(r));
                                   });
                                 }},
                    // Just below, at and above powers of two, where the buckets change width.
                    Distribution{"AroundPowersOfTwo",
                                 [] {
                                   std::vector<Duration> out;
                                   for (int bit = 5; bit < 42; ++bit) {
                                     for (const int step : {-1, 0, 1})
                                       out.emplace_back((1LL << bit) + step);
                                   }
                                   return out;
                                 }},
                    // 1% slow replies: the p99 is the last fast one, the p99.9 a slow one.
                    Distribution{"OnePercentSlow",
                                 [] {
                                   return Repeated({{9900, 300us}, {100, 50ms}});
                                 }},
                    Distribution{"AllAlike",
                                 [] {
                                   return Repeated({{1000, 1234567ns}});
                                 }}),
    [](const auto &p) { return std::string(p.param.name); });

TEST(ExchangeStats, EmptyHasNoFigures) {
  const ExchangeStats stats;
  EXPECT_EQ(stats.exchanges(), 0);
  EXPECT_EQ(stats.replies(), 0);
  EXPECT_EQ(stats.Min(), Duration::zero());
  EXPECT_EQ(stats.Mean(), Duration::zero());
  EXPECT_EQ(stats.Percentile(0.99), Duration::zero());
  EXPECT_EQ(stats.Max(), Duration::zero());
  EXPECT_EQ(stats.Text(),
            "vantrel-poll: reply time min - ms, mean - ms, p99 - ms, max - ms over 0 replies\n"
            "vantrel-poll: failures: no reply 0, bad reply 0, wrong length 0, line down 0");
}

// One sample is every figure exactly, whatever its bucket's width.
TEST(ExchangeStats, OneSampleIsEveryFigure) {
  for (const Duration d : {Duration(0), Duration(37), Duration(1234567), Duration(3h)}) {
    SCOPED_TRACE(d.count());
    ExchangeStats stats;
    stats.Record(d, ExchangeOutcome::Good);
    EXPECT_EQ(stats.Min(), d);
    EXPECT_EQ(stats.Mean(), d);
    for (const double fraction : {0.0, 0.01, 0.5, 0.99, 1.0}) {
      EXPECT_EQ(stats.Percentile(fraction), d) << fraction;
    }
    EXPECT_EQ(stats.Max(), d);
  }
}

TEST(ExchangeStats, FractionsOutsideZeroToOne) {
  ExchangeStats stats;
  for (const Duration d : {10us, 20us, 30us}) stats.Record(d, ExchangeOutcome::Good);
  EXPECT_EQ(stats.Percentile(-1), 10us);
  EXPECT_EQ(stats.Percentile(std::numeric_limits<double>::quiet_NaN()), 10us);
  EXPECT_EQ(stats.Percentile(2), 30us);
  EXPECT_EQ(stats.Percentile(std::numeric_limits<double>::infinity()), 30us);
}

TEST(ExchangeStats, HugeAndNegativeTimes) {
  ExchangeStats stats;
  stats.Record(Duration::max(), ExchangeOutcome::Good);
  stats.Record(Duration::max(), ExchangeOutcome::BadReply);
  // The sum is past the range of a duration: the mean is not.
  EXPECT_EQ(stats.Mean(), Duration::max());
  EXPECT_EQ(stats.Max(), Duration::max());
  EXPECT_EQ(stats.Percentile(0.5), Duration::max());
  stats.Record(-5ms, ExchangeOutcome::Good);  // counts as no time at all
  EXPECT_EQ(stats.Min(), Duration::zero());
  EXPECT_EQ(stats.replies(), 3);
  EXPECT_FALSE(stats.Text().isEmpty());

  // Past the buckets a percentile is given as the longest time: never below the true one.
  ExchangeStats slow;
  for (int i = 0; i < 99; ++i) slow.Record(1ms, ExchangeOutcome::Good);
  slow.Record(5h, ExchangeOutcome::Good);
  slow.Record(6h, ExchangeOutcome::Good);
  EXPECT_NEAR(static_cast<double>(slow.Percentile(0.98).count()), 1e6, 1e6 / 128);
  EXPECT_EQ(slow.Percentile(0.99), 6h);
  EXPECT_EQ(slow.Max(), 6h);
}

// Only replies that came whole are timed: the others end at the reply timeout, or never reached
// the line, and would make the timeout look like the controller's reply time.
TEST(ExchangeStats, FailuresAreCountedAndNotTimed) {
  ExchangeStats stats;
  for (int i = 0; i < 98; ++i) stats.Record(250us, ExchangeOutcome::Good);
  stats.Record(210us, ExchangeOutcome::Good);
  stats.Record(3100us, ExchangeOutcome::BadReply);
  for (int i = 0; i < 12; ++i) stats.Record(1s, ExchangeOutcome::NoReply);
  for (int i = 0; i < 3; ++i) stats.Record(2s, ExchangeOutcome::WrongLength);
  stats.Record(1h, ExchangeOutcome::LineDown);

  EXPECT_EQ(stats.exchanges(), 116);
  EXPECT_EQ(stats.replies(), 100);
  EXPECT_EQ(stats.count(ExchangeOutcome::Good), 99);
  EXPECT_EQ(stats.count(ExchangeOutcome::BadReply), 1);
  EXPECT_EQ(stats.count(ExchangeOutcome::NoReply), 12);
  EXPECT_EQ(stats.count(ExchangeOutcome::WrongLength), 3);
  EXPECT_EQ(stats.count(ExchangeOutcome::LineDown), 1);
  EXPECT_EQ(stats.Min(), 210us);
  EXPECT_EQ(stats.Max(), 3100us);
  // Mean 0.2781 ms; the p99 is the 99th of 100, the last 0.25 ms.
  EXPECT_EQ(stats.Text(),
            "vantrel-poll: reply time min 0.21 ms, mean 0.28 ms, p99 0.25 ms, max 3.10 ms over "
            "100 replies\n"
            "vantrel-poll: failures: no reply 12, bad reply 1, wrong length 3, line down 1");
}

TEST(ExchangeStats, OutcomeOfTheDriversJudgement) {
  EXPECT_EQ(OutcomeOf(ReplyOutcome::ReadData), ExchangeOutcome::Good);
  EXPECT_EQ(OutcomeOf(ReplyOutcome::WriteAck), ExchangeOutcome::Good);
  EXPECT_EQ(OutcomeOf(ReplyOutcome::BadReply), ExchangeOutcome::BadReply);
  EXPECT_EQ(OutcomeOf(ReplyOutcome::NoReply), ExchangeOutcome::NoReply);
  EXPECT_EQ(OutcomeOf(ReplyOutcome::WrongLength), ExchangeOutcome::WrongLength);
}

#if VANTREL_ALLOCATION_HOOKS
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};

void CountAllocation(const volatile void *, std::size_t) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1);
}
void IgnoreFree(const volatile void *) {}
#endif

// What the poller does per exchange with --stats: take the reply's form, judge the reply,
// record the exchange. A polling loop makes tens of thousands of them a second.
TEST(ExchangeStats, AnExchangeAllocatesNothing) {
#if VANTREL_ALLOCATION_HOOKS
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree) != 0;
  ASSERT_TRUE(installed);
  const ComFrame frame = Frame(kOpRead, kReadLen);
  const QByteArray replies[] = {kReadReply, QByteArray(), Damage(kReadReply, 4)};
  ExchangeStats stats;
  allocations = 0;
  counting = true;
  for (int i = 0; i < 30000; ++i) {
    const ComFrame form = ReplyForm(frame);
    const ExchangeOutcome outcome = OutcomeOf(JudgeReply(form, replies[i % 3]));
    stats.Record(Duration(i * 997LL % 5'000'000'000LL), outcome);
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(stats.exchanges(), 30000);
#else
  GTEST_SKIP() << "allocations are counted through the sanitizers' hooks";
#endif
}

}  // namespace
}  // namespace vantrel::host
