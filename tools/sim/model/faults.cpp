/*
 * Turns text into fault settings, picks what happens to each request's reply, and spoils reply
 * bytes to match. Decide merges the schedule filled by LoadSchedule with the current settings into
 * a Decision, whose fault suits Apply and whose byte count suits Noise. Decide, Noise and Apply
 * draw from one random engine, so a seed repeats a run only if they are called in the same order
 * with the same inputs. ApplyCommand edits the settings it is given through the Parse functions,
 * which write their outputs only once the whole text is accepted.
 */
#include "sim/model/faults.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <climits>

#include "common/options.h"
#include "protocol/constants.h"

namespace vantrel::sim {

QString FaultName(Fault fault) {
  switch (fault) {
    case Fault::None:
      return QStringLiteral("none");
    case Fault::Drop:
      return QStringLiteral("drop");
    case Fault::BadBcc:
      return QStringLiteral("bad block check");
    case Fault::Damage:
      return QStringLiteral("damaged character");
    case Fault::Truncate:
      return QStringLiteral("truncated");
  }
  // Reached only by a value outside the enum; gives a null string.
  return {};
}

bool ParseProbability(const QString &text, double &p) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  if (!ok || !(value >= 0 && value <= 1)) return false;
  p = value;
  return true;
}

bool ParseDelay(const QString &text, int &delayMs, int &jitterMs) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() > 2) return false;
  bool ok = false;
  // split keeps empty parts, so parts[0] exists even for empty text, and toInt then refuses it.
  const int delay = parts[0].toInt(&ok);
  if (!ok || delay < 0) return false;
  // Without a second part the jitter goes back to 0: "250" after "250:50" leaves none.
  int jitter = 0;
  if (parts.size() == 2) {
    jitter = parts[1].toInt(&ok);
    if (!ok || jitter < 0) return false;
  }
  delayMs = delay;
  jitterMs = jitter;
  return true;
}

bool ParseSplit(const QString &text, int lowest, int &pieces, int &gapMs) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() > 2) return false;
  const std::optional<int> n = common::ParseInt(parts[0], lowest, kMaxSplitPieces);
  if (!n) return false;
  int gap = kDefaultSplitGapMs;
  if (parts.size() == 2) {
    const std::optional<int> given = common::ParseInt(parts[1], 0, kMaxLineFaultMs);
    if (!given) return false;
    gap = *given;
  }
  // 0 and 1 both mean whole and are stored as 0, so "1" gives 0 pieces and "4:20" gives 4 pieces,
  // 20 ms apart.
  pieces = *n < 2 ? 0 : *n;
  gapMs = gap;
  return true;
}

bool ParseNoise(const QString &text, double &p, int &max) {
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() > 2) return false;
  // Kept in a local until MAX is checked too, so "0.2:0" changes neither output.
  double probability = 0;
  if (!ParseProbability(parts[0], probability)) return false;
  int most = kDefaultNoiseMax;
  if (parts.size() == 2) {
    const std::optional<int> given = common::ParseInt(parts[1], 1, kMaxNoiseBytes);
    if (!given) return false;
    most = *given;
  }
  p = probability;
  max = most;
  return true;
}

bool ParseLate(const QString &text, double &p, int &ms) {
  const QStringList parts = text.split(QLatin1Char(':'));
  // The hold has no default, so both parts are required: "0.1:500" passes, "0.1" does not.
  if (parts.size() != 2) return false;
  double probability = 0;
  if (!ParseProbability(parts[0], probability)) return false;
  const std::optional<int> hold = common::ParseInt(parts[1], 0, kMaxLineFaultMs);
  if (!hold) return false;
  p = probability;
  ms = *hold;
  return true;
}

std::optional<QString> FaultPlan::LoadSchedule(const QByteArray &text) {
  const QList<QByteArray> lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    QByteArray line = lines[i];
    // Cut before the words are counted, so "3 drop # first" has two words and a line with only a
    // comment is skipped as blank.
    if (const int hash = line.indexOf('#'); hash >= 0) line.truncate(hash);
    const QStringList words =
        QString::fromUtf8(line).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) continue;
    const auto fault = [&](const QString &why) {
      return QStringLiteral("line %1: %2").arg(i + 1).arg(why);
    };
    bool ok = false;
    const long n = words[0].toLong(&ok);
    if (!ok || n < 1) return fault(QStringLiteral("a request number (from 1) comes first"));
    // Lines for one request add up: each sets its own part of the request's decision.
    Decision decision = schedule_.count(n) != 0 ? schedule_[n] : Decision{};
    // Empty when the line holds only a number; it then matches no kind and ends in the last error.
    const QString kind = words.value(1);
    const auto count = [&](int low, int high) {
      return words.size() == 3 ? common::ParseInt(words[2], low, high) : std::nullopt;
    };
    if (kind == QLatin1String("drop") && words.size() == 2) {
      decision.fault = Fault::Drop;
    } else if ((kind == QLatin1String("badbcc") || kind == QLatin1String("corrupt")) &&
               words.size() == 2) {
      decision.fault = Fault::BadBcc;
    } else if (kind == QLatin1String("damage") && words.size() == 2) {
      decision.fault = Fault::Damage;
    } else if (kind == QLatin1String("truncate") && words.size() == 2) {
      decision.fault = Fault::Truncate;
    } else if (kind == QLatin1String("echo") && words.size() == 2) {
      decision.echo = true;
    } else if (kind == QLatin1String("delay") && words.size() == 3) {
      int jitter = 0;
      // A scheduled delay is exact: "500" and "500:0" pass, "500:20" is refused.
      if (!ParseDelay(words[2], decision.delayMs, jitter) || jitter != 0) {
        return fault(QStringLiteral("delay takes milliseconds"));
      }
    } else if (kind == QLatin1String("split") && words.size() == 3) {
      if (!ParseSplit(words[2], 2, decision.splitPieces, decision.splitGapMs)) {
        return fault(QStringLiteral("split takes N[:GAP_MS], N from 2 to %1, GAP_MS to %2")
                         .arg(kMaxSplitPieces)
                         .arg(kMaxLineFaultMs));
      }
    } else if (kind == QLatin1String("noise") && words.size() == 3) {
      const std::optional<int> bytes = count(1, kMaxNoiseBytes);
      if (!bytes) return fault(QStringLiteral("noise takes 1 to %1 bytes").arg(kMaxNoiseBytes));
      decision.noiseBytes = *bytes;
    } else if (kind == QLatin1String("late") && words.size() == 3) {
      const std::optional<int> hold = count(1, kMaxLineFaultMs);
      if (!hold) {
        return fault(QStringLiteral("late takes milliseconds from 1 to %1").arg(kMaxLineFaultMs));
      }
      decision.lateMs = *hold;
    } else {
      return fault(QStringLiteral(
          "expected drop, corrupt, badbcc, damage, truncate, echo, delay MS, split N[:GAP_MS], "
          "noise N or late MS"));
    }
    // Stored line by line, so after an error the lines above it stay in the plan. "3 drop" and "3
    // delay 200" combine, but a later "3 truncate" replaces the drop, as a Decision has one fault.
    schedule_[n] = decision;
  }
  return std::nullopt;
}

Decision FaultPlan::Decide(long n) {
  // The line's echo and split are no chance: they hold for every request.
  const auto line = [this](Decision decision) {
    decision.echo = decision.echo || settings_.echo;
    // 0 pieces means the schedule did not split this request; a scheduled split keeps its own gap
    // as well.
    if (decision.splitPieces == 0 && settings_.splitPieces >= 2) {
      decision.splitPieces = settings_.splitPieces;
      decision.splitGapMs = settings_.splitGapMs;
    }
    return decision;
  };
  // A scheduled request gets no random fault, delay, noise or hold from the settings. It also
  // draws nothing, so adding a request to the schedule shifts the random numbers of those after
  // it.
  if (const auto it = schedule_.find(n); it != schedule_.end()) return line(it->second);
  Decision decision;
  long long delay = settings_.delayMs;
  if (settings_.jitterMs > 0) {
    // Both ends are included: delay 100 with jitter 50 gives 100 to 150 ms.
    delay += std::uniform_int_distribution<int>(0, settings_.jitterMs)(random_);
  }
  // Both parts are ints of their own; their sum need not be.
  decision.delayMs = static_cast<int>(std::min<long long>(delay, INT_MAX));
  // One draw is cut into adjoining ranges, so at most one of these faults is chosen. With drop
  // 0.1, corrupt 0.2 and truncate 0.3, an r of 0.25 corrupts, 0.5 truncates and 0.7 does nothing.
  const double r = Uniform();
  if (r < settings_.drop) {
    decision.fault = Fault::Drop;
  } else if (r < settings_.drop + settings_.corrupt) {
    decision.fault = Uniform() < 0.5 ? Fault::BadBcc : Fault::Damage;
  } else if (r < settings_.drop + settings_.corrupt + settings_.truncate) {
    decision.fault = Fault::Truncate;
  }
  // Drawn after the controller's faults, and only when on: the same seed keeps giving those.
  if (settings_.noise > 0 && Uniform() < settings_.noise) {
    // The distribution needs an upper end of at least 1, and settings() lets a caller store any
    // number, hence the clamp.
    decision.noiseBytes = std::uniform_int_distribution<int>(
        1, std::clamp(settings_.noiseMax, 1, kMaxNoiseBytes))(random_);
  }
  // Independent of the fault chosen above: one Decision can hold a drop, noise and a late reply
  // together.
  if (settings_.late > 0 && Uniform() < settings_.late) decision.lateMs = settings_.lateMs;
  return line(decision);
}

bool FaultPlan::Echoes(long n) const {
  if (settings_.echo) return true;
  // find, not [], which would insert an empty entry and make Decide take the request as scheduled.
  const auto it = schedule_.find(n);
  return it != schedule_.end() && it->second.echo;
}

QByteArray FaultPlan::Noise(int count) {
  QByteArray bytes;
  bytes.reserve(std::max(count, 0));
  for (int i = 0; i < count; ++i) {
    // 254 values: every byte but ACK and NAK, so that noise never passes for a reply's start.
    int value = std::uniform_int_distribution<int>(0, 253)(random_);
    // The order matters: 0x14 becomes 0x15 here and 0x16 below. With the two steps swapped it
    // would end as 0x15, a NAK. The highest draw, 253, becomes 255.
    if (value >= 0x06) ++value;
    if (value >= 0x15) ++value;
    bytes.append(static_cast<char>(value));
  }
  return bytes;
}

QByteArray FaultPlan::Apply(Fault fault, QByteArray reply) {
  // The positions below count from the reply's end, and Damage's range needs five bytes or more. A
  // shorter reply than the minimum passes unchanged without a fault, and becomes empty with one.
  if (reply.size() < kReplyOverhead) return fault == Fault::None ? reply : QByteArray();
  switch (fault) {
    case Fault::None:
      break;
    case Fault::Drop:
      return {};
    case Fault::BadBcc: {
      const int at = reply.size() - 2;
      // The byte changes whatever it was: '0' becomes '1', anything else becomes '0'.
      reply[at] = reply[at] == '0' ? '1' : '0';
      break;
    }
    case Fault::Damage: {
      // Any character between ACK and the block check.
      const int at = std::uniform_int_distribution<int>(1, reply.size() - 4)(random_);
      // Flipping the lowest bit always gives a different character, as 'A' to '@'.
      reply[at] = static_cast<char>(reply[at] ^ 0x01);
      break;
    }
    case Fault::Truncate: {
      // Keeps at least one byte and loses at least one, so the result differs from both a drop and
      // a whole reply.
      const int keep = std::uniform_int_distribution<int>(1, reply.size() - 1)(random_);
      reply.truncate(keep);
      break;
    }
  }
  return reply;
}

// On an error, settings and said are left as they were; said is set only on success.
std::optional<QString> ApplyCommand(const QString &line, FaultSettings &settings, QString &said) {
  const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return QStringLiteral("empty command");
  const QString &command = words[0];
  const QString argument = words.value(1);
  if (words.size() == 1 && command == QLatin1String("pull")) {
    // drop 1 as well: whatever reads the settings alone sees no replies either.
    settings.pulled = true;
    settings.drop = 1;
    said = QStringLiteral("cable pulled: no replies");
  } else if (words.size() == 1 && command == QLatin1String("deaf")) {
    settings.drop = 1;
    said = QStringLiteral("deaf: requests taken, no replies");
  } else if (words.size() == 1 && command == QLatin1String("plug")) {
    settings.pulled = false;
    // pull and deaf overwrote any earlier drop probability, so replies resume with none; the other
    // faults keep their settings.
    settings.drop = 0;
    said = QStringLiteral("cable plugged: replying again");
  } else if (words.size() == 1 && command == QLatin1String("clear")) {
    // A fresh struct also plugs the cable back in and restores the default gap and noise size.
    settings = FaultSettings{};
    said = QStringLiteral("no faults");
  } else if (words.size() == 2 && command == QLatin1String("delay")) {
    if (!ParseDelay(argument, settings.delayMs, settings.jitterMs)) {
      return QStringLiteral("delay takes MS or MS:JITTER");
    }
    said = QStringLiteral("delay %1 ms, jitter %2 ms").arg(settings.delayMs).arg(settings.jitterMs);
  } else if (words.size() == 2 && command == QLatin1String("split")) {
    // The lowest count is 0 here, so that splitting can be switched off; "split 1" is stored as 0
    // too, and the test below needs no other case.
    if (!ParseSplit(argument, 0, settings.splitPieces, settings.splitGapMs)) {
      return QStringLiteral("split takes N[:GAP_MS], N from 0 to %1 (0 or 1: whole replies)")
          .arg(kMaxSplitPieces);
    }
    said = settings.splitPieces == 0 ? QStringLiteral("replies whole")
                                     : QStringLiteral("replies in %1 pieces, %2 ms apart")
                                           .arg(settings.splitPieces)
                                           .arg(settings.splitGapMs);
  } else if (words.size() == 2 && command == QLatin1String("noise")) {
    if (!ParseNoise(argument, settings.noise, settings.noiseMax)) {
      return QStringLiteral("noise takes P[:MAX], P from 0 to 1, MAX from 1 to %1")
          .arg(kMaxNoiseBytes);
    }
    said = QStringLiteral("noise %1, 1 to %2 bytes").arg(settings.noise).arg(settings.noiseMax);
  } else if (words.size() == 2 && command == QLatin1String("echo")) {
    if (argument != QLatin1String("on") && argument != QLatin1String("off")) {
      return QStringLiteral("echo takes on or off");
    }
    settings.echo = argument == QLatin1String("on");
    said = settings.echo ? QStringLiteral("echo on") : QStringLiteral("echo off");
  } else if (words.size() == 2 && command == QLatin1String("late")) {
    if (!ParseLate(argument, settings.late, settings.lateMs)) {
      return QStringLiteral("late takes P:MS, P from 0 to 1, MS from 0 to %1").arg(kMaxLineFaultMs);
    }
    said = QStringLiteral("late %1, held %2 ms").arg(settings.late).arg(settings.lateMs);
  } else if (words.size() == 2 &&
             (command == QLatin1String("drop") || command == QLatin1String("corrupt") ||
              command == QLatin1String("truncate"))) {
    // Refers to the field itself, so the parser writes straight into settings. The three are not
    // checked against each other: after drop 0.6 and corrupt 0.6, Decide has only 0.4 of its range
    // left for corrupt.
    double &p = command == QLatin1String("drop")      ? settings.drop
                : command == QLatin1String("corrupt") ? settings.corrupt
                                                      : settings.truncate;
    if (!ParseProbability(argument, p))
      return command + QStringLiteral(" takes a probability from 0 to 1");
    said = QStringLiteral("%1 %2").arg(command).arg(p);
  } else {
    // Also the answer to a known command with the wrong number of words, such as "drop" alone.
    // Both texts go in through one arg call, so a "%2" typed by the user is not replaced.
    return QStringLiteral("unknown command: %1 (%2)")
        .arg(line.trimmed(), QLatin1String(kCommandList));
  }
  return std::nullopt;
}

}  // namespace vantrel::sim
