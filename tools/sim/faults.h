// Faults the simulated controller injects into its replies: at random, with given
// probabilities and a seed for a repeatable run, or on a schedule by request number.
#ifndef VANTREL_SIM_FAULTS_H
#define VANTREL_SIM_FAULTS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <map>
#include <optional>
#include <random>

namespace vantrel::sim {

enum class Fault {
  None,
  Drop,      // no reply at all
  BadBcc,    // a reply with a wrong block check
  Damage,    // a reply with one character changed (its block check no longer fits)
  Truncate,  // a reply missing its last bytes
};

QString FaultName(Fault fault);

struct FaultSettings {
  double drop = 0;     // probabilities, 0 to 1
  double corrupt = 0;  // half wrong block checks, half damaged characters
  double truncate = 0;
  int delayMs = 0;   // added before every reply
  int jitterMs = 0;  // plus up to this much more, at random
};

// The fault for one request, and how long to wait before replying.
struct Decision {
  Fault fault = Fault::None;
  int delayMs = 0;
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed = 1) : random_(seed) {}

  FaultSettings &settings() { return settings_; }

  // A schedule: a line per request, "NUMBER FAULT" with FAULT one of drop, corrupt, badbcc,
  // damage, truncate, or "delay MS"; requests count from 1; '#' starts a comment. Returns an
  // error naming the line, or nothing.
  std::optional<QString> LoadSchedule(const QByteArray &text);

  // The decision for request number n (from 1): the schedule's if it names n, else at random.
  Decision Decide(long n);

  // Applies a fault to a reply.
  QByteArray Apply(Fault fault, QByteArray reply);

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  FaultSettings settings_;
  std::map<long, Decision> schedule_;
  std::mt19937_64 random_;
};

// A command typed while the simulator runs: "drop P", "corrupt P", "truncate P",
// "delay MS[:JITTER]", "pull" (the cable: no replies), "plug" (replies again), "clear" (no
// faults). Changes settings and returns what it did, or an error.
std::optional<QString> ApplyCommand(const QString &line, FaultSettings &settings, QString &said);

// "MS" or "MS:JITTER", both non-negative.
bool ParseDelay(const QString &text, int &delayMs, int &jitterMs);
// A probability from 0 to 1.
bool ParseProbability(const QString &text, double &p);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_FAULTS_H
