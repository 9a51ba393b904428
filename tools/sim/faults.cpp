/*
 * Decides for a numbered request whether its reply is lost, spoiled or delayed, and spoils the
 * reply bytes to match. LoadSchedule fills a map from request number to Decision; Decide looks
 * there first and otherwise draws from the probabilities in settings_, and Apply carries out the
 * chosen fault on a finished reply frame. Decide and Apply share one generator, so a seed repeats
 * a run only with the same settings and the same order of calls. A typed command handled by
 * ApplyCommand counts from the next Decide when it edits the plan's own settings.
 */
#include "sim/faults.h"

#include <QtCore/QStringList>

#include <algorithm>
#include <climits>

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
  return {};
}

bool ParseProbability(const QString &text, double &p) {
  bool ok = false;
  const double value = text.toDouble(&ok);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too. p is
  // assigned only after this, so bad input leaves the caller's value alone.
  if (!ok || !(value >= 0 && value <= 1)) return false;
  p = value;
  return true;
}

bool ParseDelay(const QString &text, int &delayMs, int &jitterMs) {
  // "200:50" gives 200 and 50; "200" gives 200 and no jitter; "200:" has an empty second part,
  // which toInt refuses. Both outputs are set together at the end, so a failure changes neither.
  const QStringList parts = text.split(QLatin1Char(':'));
  if (parts.size() > 2) return false;
  bool ok = false;
  const int delay = parts[0].toInt(&ok);
  if (!ok || delay < 0) return false;
  int jitter = 0;
  if (parts.size() == 2) {
    jitter = parts[1].toInt(&ok);
    if (!ok || jitter < 0) return false;
  }
  delayMs = delay;
  jitterMs = jitter;
  return true;
}

std::optional<QString> FaultPlan::LoadSchedule(const QByteArray &text) {
  const QList<QByteArray> lines = text.split('\n');
  for (int i = 0; i < lines.size(); ++i) {
    QByteArray line = lines[i];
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
    Decision decision;
    const QString kind = words.value(1);
    if (kind == QLatin1String("drop") && words.size() == 2) {
      decision.fault = Fault::Drop;
    } else if ((kind == QLatin1String("badbcc") || kind == QLatin1String("corrupt")) &&
               words.size() == 2) {
      decision.fault = Fault::BadBcc;
    } else if (kind == QLatin1String("damage") && words.size() == 2) {
      decision.fault = Fault::Damage;
    } else if (kind == QLatin1String("truncate") && words.size() == 2) {
      decision.fault = Fault::Truncate;
    } else if (kind == QLatin1String("delay") && words.size() == 3) {
      int jitter = 0;
      // A scheduled delay is fixed, so "200:50" is refused here.
      if (!ParseDelay(words[2], decision.delayMs, jitter) || jitter != 0) {
        return fault(QStringLiteral("delay takes milliseconds"));
      }
    } else {
      return fault(QStringLiteral("expected drop, corrupt, badbcc, damage, truncate or delay MS"));
    }
    // A later line for the same number replaces the earlier one. Lines before a bad one stay
    // loaded when an error is returned.
    schedule_[n] = decision;
  }
  return std::nullopt;
}

Decision FaultPlan::Decide(long n) {
  // A scheduled decision is taken whole: the settings add no delay to it, and nothing is drawn
  // from random_.
  if (const auto it = schedule_.find(n); it != schedule_.end()) return it->second;
  Decision decision;
  long long delay = settings_.delayMs;
  if (settings_.jitterMs > 0) {
    delay += std::uniform_int_distribution<int>(0, settings_.jitterMs)(random_);
  }
  // Both parts are ints of their own; their sum need not be.
  decision.delayMs = static_cast<int>(std::min<long long>(delay, INT_MAX));
  // One draw is laid against stacked ranges, so at most one fault is chosen. With drop 0.1,
  // corrupt 0.2 and truncate 0.3, r = 0.25 falls between 0.1 and 0.3 and means corrupt. When the
  // sum passes 1, the later faults lose their share first.
  const double r = Uniform();
  if (r < settings_.drop) {
    decision.fault = Fault::Drop;
  } else if (r < settings_.drop + settings_.corrupt) {
    decision.fault = Uniform() < 0.5 ? Fault::BadBcc : Fault::Damage;
  } else if (r < settings_.drop + settings_.corrupt + settings_.truncate) {
    decision.fault = Fault::Truncate;
  }
  return decision;
}

QByteArray FaultPlan::Apply(Fault fault, QByteArray reply) {
  // The index ranges below need a whole frame. Anything shorter, an empty reply included, passes
  // unchanged without a fault and becomes no reply with one.
  if (reply.size() < kReplyOverhead) return fault == Fault::None ? reply : QByteArray();
  switch (fault) {
    case Fault::None:
      break;
    case Fault::Drop:
      return {};
    case Fault::BadBcc: {
      const int at = reply.size() - 2;
      // The last block check character becomes '0', or '1' if it was '0', so it differs in either
      // case.
      reply[at] = reply[at] == '0' ? '1' : '0';
      break;
    }
    case Fault::Damage: {
      // Any character between ACK and the block check.
      const int at = std::uniform_int_distribution<int>(1, reply.size() - 4)(random_);
      reply[at] = static_cast<char>(reply[at] ^ 0x01);
      break;
    }
    case Fault::Truncate: {
      // At least one character stays and at least one goes.
      const int keep = std::uniform_int_distribution<int>(1, reply.size() - 1)(random_);
      reply.truncate(keep);
      break;
    }
  }
  return reply;
}

std::optional<QString> ApplyCommand(const QString &line, FaultSettings &settings, QString &said) {
  const QStringList words = line.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  if (words.isEmpty()) return QStringLiteral("empty command");
  const QString &command = words[0];
  const QString argument = words.value(1);
  if (words.size() == 1 && command == QLatin1String("pull")) {
    settings.drop = 1;
    said = QStringLiteral("cable pulled: no replies");
  } else if (words.size() == 1 && command == QLatin1String("plug")) {
    // Sets the probability to 0, not back to what it was before a pull.
    settings.drop = 0;
    said = QStringLiteral("cable plugged: replying again");
  } else if (words.size() == 1 && command == QLatin1String("clear")) {
    settings = FaultSettings{};
    said = QStringLiteral("no faults");
  } else if (words.size() == 2 && command == QLatin1String("delay")) {
    if (!ParseDelay(argument, settings.delayMs, settings.jitterMs)) {
      return QStringLiteral("delay takes MS or MS:JITTER");
    }
    said = QStringLiteral("delay %1 ms, jitter %2 ms").arg(settings.delayMs).arg(settings.jitterMs);
  } else if (words.size() == 2 &&
             (command == QLatin1String("drop") || command == QLatin1String("corrupt") ||
              command == QLatin1String("truncate"))) {
    // p refers to the field itself, so a valid argument lands straight in settings.
    double &p = command == QLatin1String("drop")      ? settings.drop
                : command == QLatin1String("corrupt") ? settings.corrupt
                                                      : settings.truncate;
    if (!ParseProbability(argument, p))
      return command + QStringLiteral(" takes a probability from 0 to 1");
    said = QStringLiteral("%1 %2").arg(command).arg(p);
  } else {
    return QStringLiteral(
               "unknown command: %1 (drop P, corrupt P, truncate P, delay MS[:JITTER], "
               "pull, plug, clear)")
        .arg(line.trimmed());
  }
  return std::nullopt;
}

}  // namespace vantrel::sim
