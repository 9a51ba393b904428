// The simulator's faults from outside: a fault schedule (--faults), as any text and as a
// schedule written here from the input with comments, blank lines and spacing strewn in; and the
// fault commands typed while it runs, then the decisions and the faults they bring on a reply.
// Promises: a schedule refused names a line of the file; one accepted numbers its requests from
// 1, gives each request it names that line's fault (corrupt is badbcc) or delay, and overrides
// the random faults for them and only them. A command refused says why, one taken says what it
// did, and the settings stay probabilities from 0 to 1 and delays of 0 or more. A decision's
// delay is the setting's plus up to the jitter, and a fault of probability 0 never comes, one of
// 1 always. A fault keeps a reply's length but for truncate (a shorter, non-empty start of it)
// and drop (nothing); a wrong block check changes only the check, a damaged character one
// character between ACK and the check, and both leave a check that does not fit.
//
// The first byte picks how the rest is taken: 's' a schedule file, 'g' a schedule written from
// the input, 'c' command lines and a reply; any other byte picks one by its value.
#include <QtCore/QStringList>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>

#include "fuzz_input.h"
#include "protocol/constants.h"
#include "sim/model/controller.h"
#include "sim/model/faults.h"

namespace {

using vantrel::fuzz::FuzzInput;
using vantrel::sim::Decision;
using vantrel::sim::Fault;
using vantrel::sim::FaultPlan;
using vantrel::sim::FaultSettings;

constexpr int kMaxEntries = 24;
constexpr int kMaxCommands = 16;

bool SameDecision(const Decision &a, const Decision &b) {
  return a.fault == b.fault && a.delayMs == b.delayMs;
}

bool NoFault(const Decision &d) {
  return SameDecision(d, Decision{});
}

void RawSchedule(const QByteArray &text) {
  FaultPlan plan;
  if (const std::optional<QString> error = plan.LoadSchedule(text)) {
    // "line N: ..."
    const QString where = error->section(QLatin1Char(':'), 0, 0);
    bool ok = false;
    const int line = where.startsWith(QLatin1String("line ")) ? where.mid(5).toInt(&ok) : 0;
    FUZZ_REQUIRE(ok && line >= 1 && line <= text.count('\n') + 1);
    return;
  }
  // Requests count from 1: the schedule names none below.
  for (const long n : {0L, -1L, LONG_MIN}) FUZZ_REQUIRE(NoFault(plan.Decide(n)));
}

struct Kind {
  const char *word;
  Fault fault;
};
constexpr Kind kKinds[] = {{"drop", Fault::Drop},         {"corrupt", Fault::BadBcc},
                           {"badbcc", Fault::BadBcc},     {"damage", Fault::Damage},
                           {"truncate", Fault::Truncate}, {"delay", Fault::None}};

// Room between and around the words, as a hand-written file has it.
QByteArray Space(FuzzInput &in) {
  static const char *const kSpaces[] = {" ", "  ", "\t", " \t "};
  return in.Pick(kSpaces);
}

void WrittenSchedule(FuzzInput &in) {
  std::map<long, Decision> expected;
  QByteArray text;
  const int entries = in.Int(0, kMaxEntries);
  for (int e = 0; e < entries && !in.empty(); ++e) {
    switch (in.Int(0, 7)) {
      case 0:
        text += "# " + in.Bytes(12).replace('\n', ' ') + '\n';
        continue;
      case 1:
        text += Space(in) + '\n';
        continue;
      default:
        break;
    }
    long n = 0;
    switch (in.Int(0, 3)) {
      case 0:
        n = LONG_MAX;
        break;
      case 1:
        n = 1 + static_cast<long>(in.U32());
        break;
      default:
        n = in.Int(1, 40);
    }
    if (expected.count(n) != 0) continue;  // a request named once
    const Kind &kind = in.Pick(kKinds);
    Decision decision{kind.fault, 0};
    QByteArray line = (in.Bool() ? Space(in) : QByteArray()) +
                      (in.Bool() ? QByteArray("00") : QByteArray()) +
                      QByteArray::number(static_cast<qlonglong>(n)) + Space(in) + kind.word;
    if (kind.fault == Fault::None) {
      decision.delayMs = in.Bool() ? INT_MAX : in.Int(0, 5000);
      line += Space(in) + QByteArray::number(decision.delayMs);
    }
    if (in.Bool()) line += Space(in) + "# " + in.Bytes(8).replace('\n', ' ');
    text += line + (in.Bool() ? "\r\n" : "\n");
    expected[n] = decision;
  }
  FaultPlan plan;
  FUZZ_REQUIRE(!plan.LoadSchedule(text).has_value());
  for (const auto &[n, decision] : expected) FUZZ_REQUIRE(SameDecision(plan.Decide(n), decision));
  // With every reply dropped at random, the requests it names still get their own.
  plan.settings().drop = 1;
  for (const auto &[n, decision] : expected) FUZZ_REQUIRE(SameDecision(plan.Decide(n), decision));
  for (const long n : {1L, 2L, 41L, 42L}) {
    if (expected.count(n) == 0) FUZZ_REQUIRE(plan.Decide(n).fault == Fault::Drop);
  }
}

bool InRange(const FaultSettings &s) {
  const auto p = [](double v) { return v >= 0 && v <= 1; };
  return p(s.drop) && p(s.corrupt) && p(s.truncate) && s.delayMs >= 0 && s.jitterMs >= 0;
}

bool CheckFits(const QByteArray &reply) {
  const int n = reply.size();
  unsigned sum = 0;
  for (int i = 1; i <= n - 4; ++i) sum += static_cast<unsigned char>(reply[i]);
  const QByteArray check = QByteArray::number(sum & 0xFF, 16).toUpper().rightJustified(2, '0');
  return reply.mid(n - 3, 2) == check;
}

// Positions at which two arrays of one length differ.
int Differences(const QByteArray &a, const QByteArray &b, int &at) {
  int differ = 0;
  for (int i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) {
      ++differ;
      at = i;
    }
  }
  return differ;
}

void CheckFaults(FaultPlan &plan, const QByteArray &reply) {
  FUZZ_REQUIRE(plan.Apply(Fault::None, reply) == reply);
  FUZZ_REQUIRE(plan.Apply(Fault::Drop, reply).isEmpty());
  const QByteArray bad = plan.Apply(Fault::BadBcc, reply);
  const QByteArray damaged = plan.Apply(Fault::Damage, reply);
  const QByteArray truncated = plan.Apply(Fault::Truncate, reply);
  if (reply.size() < vantrel::kReplyOverhead) {
    // Too short to be a reply: nothing comes of a fault.
    FUZZ_REQUIRE(bad.isEmpty() && damaged.isEmpty() && truncated.isEmpty());
    return;
  }
  const int n = reply.size();
  int at = -1;
  FUZZ_REQUIRE(bad.size() == n && Differences(reply, bad, at) == 1 && at >= n - 3 && at <= n - 2);
  FUZZ_REQUIRE(damaged.size() == n && Differences(reply, damaged, at) == 1);
  FUZZ_REQUIRE(at >= 1 && at <= n - 4);
  // Bytes that were no reply may come to fit by chance; a reply's check never does.
  if (CheckFits(reply)) FUZZ_REQUIRE(!CheckFits(bad) && !CheckFits(damaged));
  FUZZ_REQUIRE(!truncated.isEmpty() && truncated.size() < n && reply.startsWith(truncated));
}

void Commands(FuzzInput &in) {
  FaultSettings settings;
  const int lines = in.Int(0, kMaxCommands);
  for (int l = 0; l < lines; ++l) {
    const QString line = in.Text(24);
    QString said;
    if (const std::optional<QString> error = vantrel::sim::ApplyCommand(line, settings, said)) {
      FUZZ_REQUIRE(!error->isEmpty());
    } else {
      FUZZ_REQUIRE(!said.isEmpty());
      const QString command = line.simplified();
      if (command == QLatin1String("pull")) FUZZ_REQUIRE(settings.drop == 1);
      if (command == QLatin1String("plug")) FUZZ_REQUIRE(settings.drop == 0);
      if (command == QLatin1String("clear")) {
        FUZZ_REQUIRE(settings.drop == 0 && settings.corrupt == 0 && settings.truncate == 0 &&
                     settings.delayMs == 0 && settings.jitterMs == 0);
      }
    }
    FUZZ_REQUIRE(InRange(settings));
  }

  FaultPlan plan(in.U32());
  plan.settings() = settings;
  const long long latest =
      std::min<long long>(static_cast<long long>(settings.delayMs) + settings.jitterMs, INT_MAX);
  for (long n = 1; n <= 8; ++n) {
    const Decision d = plan.Decide(n);
    FUZZ_REQUIRE(d.delayMs >= settings.delayMs && d.delayMs <= latest);
    if (settings.drop == 1) FUZZ_REQUIRE(d.fault == Fault::Drop);
    if (settings.drop == 0) FUZZ_REQUIRE(d.fault != Fault::Drop);
    if (settings.corrupt == 0) FUZZ_REQUIRE(d.fault != Fault::BadBcc && d.fault != Fault::Damage);
    if (settings.truncate == 0) FUZZ_REQUIRE(d.fault != Fault::Truncate);
  }

  // A reply as the controller makes it, or now and then any bytes.
  const QByteArray data = in.Bytes(48);
  CheckFaults(plan, in.Bool() ? data : vantrel::sim::ReplyFrame(data));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  const char modes[] = {'s', 'g', 'c'};
  char mode = static_cast<char>(in.U8());
  if (std::memchr(modes, mode, sizeof modes) == nullptr) {
    mode = modes[static_cast<unsigned char>(mode) % sizeof modes];
  }
  if (mode == 's') {
    RawSchedule(in.Rest());
  } else if (mode == 'g') {
    WrittenSchedule(in);
  } else {
    Commands(in);
  }
  return 0;
}
