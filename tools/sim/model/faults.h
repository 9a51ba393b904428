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

inline constexpr int kDefaultSplitGapMs = 5;
inline constexpr int kDefaultNoiseMax = 8;
// Bounds of the line's faults: a reply has at most this many pieces, noise at most this many
// bytes; gaps and holds at most an hour, as the turnaround.
inline constexpr int kMaxSplitPieces = 1024;
inline constexpr int kMaxNoiseBytes = 1024;
inline constexpr int kMaxLineFaultMs = 3600000;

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
  // What a real line does to the bytes on their way, besides the controller's own faults.
  int splitPieces = 0;  // each reply in this many pieces (0: whole), as from a USB adapter
  int splitGapMs = kDefaultSplitGapMs;  // between the pieces
  double noise = 0;                     // probability of noise bytes before a reply
  int noiseMax = kDefaultNoiseMax;      // 1 to this many of them
  bool echo = false;                    // every request sent back first, as a two-wire adapter
  double late = 0;                      // probability of a reply held back lateMs
  int lateMs = 0;
  // The cable out: the server takes nothing from the line (requests dropped unread, the memory
  // untouched) and sends nothing. A deaf controller (drop 1) takes requests but never answers.
  bool pulled = false;
};

// The fault for one request, and how long to wait before replying.
struct Decision {
  Fault fault = Fault::None;
  int delayMs = 0;
  int splitPieces = 0;  // 0: the reply whole
  int splitGapMs = kDefaultSplitGapMs;
  int noiseBytes = 0;  // before the reply
  bool echo = false;   // the request sent back before anything else
  int lateMs = 0;      // held back on top of the delay; 0: on time
};

class FaultPlan {
 public:
  explicit FaultPlan(std::uint64_t seed = 1) : random_(seed) {}

  FaultSettings &settings() { return settings_; }

  // A schedule: a line per request, "NUMBER FAULT" with FAULT one of drop, corrupt, badbcc,
  // damage, truncate, echo, or "delay MS", "split N[:GAP_MS]", "noise N", "late MS"; requests
  // count from 1; '#' starts a comment. Several lines for one request add up (a later line of
  // the same kind wins). Returns an error naming the line, or nothing.
  std::optional<QString> LoadSchedule(const QByteArray &text);

  // The decision for request number n (from 1): the schedule's if it names n, else at random.
  // The line's echo and split (settings) hold for every request, unless the schedule splits n
  // its own way; random draws are made only for the faults that are on, so that a seed gives
  // the same controller faults with or without the line's.
  Decision Decide(long n);

  // Whether request n is echoed: by the line, or as the schedule says. Draws nothing, for
  // the requests that get no reply.
  bool Echoes(long n) const;

  // Applies a fault to a reply.
  QByteArray Apply(Fault fault, QByteArray reply);

  // count random bytes of line noise, none of them a reply's first byte (ACK).
  QByteArray Noise(int count);

 private:
  double Uniform() { return std::uniform_real_distribution<double>(0, 1)(random_); }

  FaultSettings settings_;
  std::map<long, Decision> schedule_;
  std::mt19937_64 random_;
};

// Every command the simulator takes on its standard input, the fault commands below and the
// server's own: its help, and its answer to a command it does not know.
inline constexpr char kCommandList[] =
    "drop P, corrupt P, truncate P, delay MS[:JITTER], split N[:GAP_MS], noise P[:MAX], "
    "echo on|off, late P:MS, pull, deaf, plug, clear, get ADDRESS [COUNT], set ADDRESS V[,V...], "
    "stats, save, help";

// A command typed while the simulator runs: "drop P", "corrupt P", "truncate P",
// "delay MS[:JITTER]", "split N[:GAP_MS]" (0 or 1: whole), "noise P[:MAX]", "echo on|off",
// "late P:MS", "pull" (the cable: nothing taken, no replies), "deaf" (requests taken, no
// replies: drop 1), "plug" (taken and answered again), "clear" (no faults).
// Changes settings and returns what it did, or an error.
std::optional<QString> ApplyCommand(const QString &line, FaultSettings &settings, QString &said);

// "MS" or "MS:JITTER", both non-negative.
bool ParseDelay(const QString &text, int &delayMs, int &jitterMs);
// A probability from 0 to 1.
bool ParseProbability(const QString &text, double &p);
// "N" or "N:GAP_MS": N from lowest (2, or 0 where 0 and 1 mean whole) to kMaxSplitPieces, GAP_MS
// from 0 to kMaxLineFaultMs (default kDefaultSplitGapMs). Whole: pieces 0.
bool ParseSplit(const QString &text, int lowest, int &pieces, int &gapMs);
// "P" or "P:MAX", MAX from 1 to kMaxNoiseBytes (default kDefaultNoiseMax).
bool ParseNoise(const QString &text, double &p, int &max);
// "P:MS", MS from 0 to kMaxLineFaultMs.
bool ParseLate(const QString &text, double &p, int &ms);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_FAULTS_H
