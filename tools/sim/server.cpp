#include "sim/server.h"

#include <QtCore/QSaveFile>
#include <QtCore/QTime>

#include <algorithm>
#include <climits>

#include "common/options.h"
#include "sim/model/demo.h"

namespace vantrel::sim {

namespace {

// Replies owed at most; a flood beyond this gets no reply, as from a controller that is busy.
constexpr std::size_t kMaxQueued = 256;
// Bytes of a frame shown in a trace line.
constexpr int kTraceBytes = 512;
// A runtime command longer than this is no command.
constexpr int kMaxCommandLine = 4096;

int ClampMs(long long ms) {
  return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

}  // namespace

Server::Server(Memory &memory, FaultPlan &plan, ServerOptions options, Link *link,
               ServerHooks hooks)
    : memory_(memory),
      plan_(plan),
      options_(std::move(options)),
      link_(link),
      hooks_(std::move(hooks)),
      controller_(memory_, options_.trace) {
  if (!hooks_.clock) hooks_.clock = [] { return Clock::now(); };
  if (!hooks_.answer) hooks_.answer = [](const QString &line) { common::PrintLine(stdout, line); };
  if (!hooks_.note) hooks_.note = [](const QString &line) { common::PrintLine(stderr, line); };
}

// --- Requests and replies ---------------------------------------------------------------------

void Server::Received(const QByteArray &bytes) {
  if (plan_.settings().pulled) {
    // Nothing reaches the controller: no frame is taken, counted or applied.
    Event(QStringLiteral("%1 bytes lost: cable pulled").arg(bytes.size()));
    return;
  }
  const std::vector<Handled> &handled = controller_.Receive(bytes);
  // Every frame handled counts as one request, so the frames are numbered back from the count.
  const long first = controller_.counters().requests - static_cast<long>(handled.size()) + 1;
  for (std::size_t i = 0; i < handled.size(); ++i) Queue(handled[i], first + static_cast<long>(i));
  if (!headDue_ && !queue_.empty()) {
    // One clock read for both: the reply's due time and the writing of what is due.
    const Time now = hooks_.clock();
    headDue_ = now + std::chrono::milliseconds(HeadDelayMs());
    AdvanceTo(now);
    return;
  }
  Advance();
}

void Server::Queue(const Handled &h, long number) {
  const bool trace = options_.trace;
  if (trace) Trace("<-", h.request, h.malformed ? QStringLiteral("malformed") : h.meaning);
  Outgoing out;
  // A two-wire adapter sends back whatever went out, at once: before the delay, and before
  // no reply as well.
  const auto echo = [&] {
    Write w;
    w.kind = Write::Kind::Echo;
    w.bytes = h.request;
    if (trace) w.what = QStringLiteral("echo of the request (fault)");
    out.writes.push_back(std::move(w));
  };
  const auto note = [&](const QString &what) {
    Write w;
    if (trace) w.what = what;
    out.writes.push_back(std::move(w));
  };
  if (h.malformed || h.reply.isEmpty()) {
    if (plan_.Echoes(number)) echo();
    note(h.malformed ? h.meaning : QStringLiteral("no reply"));
  } else {
    const Decision decision = plan_.Decide(number);
    if (decision.fault != Fault::None || decision.delayMs > 0 || decision.echo ||
        decision.splitPieces >= 2 || decision.noiseBytes > 0 || decision.lateMs > 0) {
      ++controller_.counters().faults;
    }
    if (decision.echo) echo();
    const QByteArray reply = plan_.Apply(decision.fault, h.reply);
    if (decision.fault == Fault::Drop || reply.isEmpty()) {
      note(QStringLiteral("drop (fault)"));
    } else {
      QString what;
      if (trace) {
        what = DescribeReply(h.reply);
        if (decision.fault != Fault::None) {
          what += QStringLiteral(", %1 (fault)").arg(FaultName(decision.fault));
        }
        if (decision.delayMs > 0) {
          what += QStringLiteral(", delayed %1 ms (fault)").arg(decision.delayMs);
        }
        if (decision.lateMs > 0) {
          what += QStringLiteral(", held %1 ms late (fault)").arg(decision.lateMs);
        }
      }
      const auto transmission = [this](int bytes) -> long long {
        return options_.paced ? options_.line.TransmissionMs(bytes) : 0;
      };
      // The wait before the reply's first byte; each write then takes its own transmission
      // time, so that the pieces of a paced reply come at the line's rate.
      long long wait =
          static_cast<long long>(options_.turnaroundMs) + decision.delayMs + decision.lateMs;
      if (decision.noiseBytes > 0) {
        Write w;
        w.kind = Write::Kind::Noise;
        w.bytes = plan_.Noise(decision.noiseBytes);
        w.delayMs = ClampMs(wait + transmission(w.bytes.size()));
        if (trace) w.what = QStringLiteral("noise %1 bytes (fault)").arg(w.bytes.size());
        out.writes.push_back(std::move(w));
        wait = 0;
      }
      // A reply shorter than its pieces goes a byte a piece.
      const int pieces = std::clamp(decision.splitPieces, 1, std::max(reply.size(), 1));
      const int size = reply.size() / pieces;
      const int longer = reply.size() % pieces;  // the first ones take a byte more
      int from = 0;
      for (int i = 0; i < pieces; ++i) {
        Write w;
        w.kind = Write::Kind::Reply;
        w.bytes = reply.mid(from, size + (i < longer ? 1 : 0));
        from += w.bytes.size();
        w.delayMs = ClampMs((i == 0 ? wait : decision.splitGapMs) + transmission(w.bytes.size()));
        w.last = i + 1 == pieces;
        if (trace) {
          if (pieces == 1) {
            w.what = what;
          } else if (i == 0) {
            w.what =
                what + QStringLiteral(", split in %1 pieces %2 ms apart (fault), piece 1 of %1")
                           .arg(pieces)
                           .arg(decision.splitGapMs);
          } else {
            w.what = QStringLiteral("piece %1 of %2").arg(i + 1).arg(pieces);
          }
        }
        out.writes.push_back(std::move(w));
      }
      out.split = pieces > 1;
      out.late = decision.lateMs > 0;
    }
  }
  if (queue_.size() >= kMaxQueued) {
    if (trace) Trace("->", {}, QStringLiteral("no reply: busy"));
    return;
  }
  queue_.push_back(std::move(out));
}

void Server::Advance() {
  // Nothing is due while nothing waits: the clock is not read (the loop calls this every wake-up).
  if (!headDue_ && !demoDue_) return;
  AdvanceTo(hooks_.clock());
}

void Server::AdvanceTo(Time now) {
  // Each reply's delay counts from the one before going out (or from its request, when the
  // line was idle): requests are answered one at a time, in order. So does each piece's gap,
  // from the piece before.
  while (headDue_ && *headDue_ <= now) {
    SendHead();
    headDue_.reset();
    if (!queue_.empty()) headDue_ = now + std::chrono::milliseconds(HeadDelayMs());
  }
  if (demoDue_ && *demoDue_ <= now) {
    DemoStep(memory_, ++demoSteps_);
    // A late step is not made up for: the next comes a tick after this one, as from a timer.
    *demoDue_ += kDemoTick;
    if (*demoDue_ <= now) demoDue_ = now + kDemoTick;
  }
}

std::optional<Server::Time> Server::NextDue() const {
  if (headDue_ && demoDue_) return std::min(*headDue_, *demoDue_);
  return headDue_ ? headDue_ : demoDue_;
}

int Server::HeadDelayMs() const {
  const Outgoing &head = queue_.front();
  return head.writes[head.next].delayMs;
}

void Server::SendHead() {
  Outgoing &head = queue_.front();
  const Write w = std::move(head.writes[head.next]);
  ++head.next;
  const bool split = head.split;
  const bool late = head.late;
  if (head.next >= head.writes.size()) queue_.pop_front();
  Counters &c = controller_.counters();
  if (w.bytes.isEmpty()) {
    if (options_.trace) Trace("->", {}, w.what);
  } else if (link_ == nullptr || link_->Write(w.bytes)) {
    switch (w.kind) {
      case Write::Kind::Echo:
        ++c.echoed;
        break;
      case Write::Kind::Noise:
        c.noiseBytes += w.bytes.size();
        break;
      case Write::Kind::Reply:
        if (w.last) {
          ++c.replies;
          if (split) ++c.split;
          if (late) ++c.late;
        }
        break;
      case Write::Kind::Note:
        break;
    }
    if (options_.trace) Trace("->", w.bytes, w.what);
  } else if (options_.trace) {
    Trace("->", {},
          (w.kind == Write::Kind::Reply ? QStringLiteral("no reply: nobody listening (")
                                        : QStringLiteral("nobody listening (")) +
              w.what + QLatin1Char(')'));
  }
}

void Server::LineReset(const QString &event) {
  controller_.ForgetPending();
  queue_.clear();
  headDue_.reset();
  Event(event);
}

void Server::LinkEvent(const QString &event) {
  Event(event);
}

void Server::LinkFailed(const QString &message) {
  hooks_.note(QStringLiteral("vantrel-sim: ") + message);
}

// --- Demo values ------------------------------------------------------------------------------

void Server::StartDemo() {
  demoSteps_ = 0;
  DemoStart(memory_);
  demoDue_ = hooks_.clock() + kDemoTick;
}

// --- Runtime commands -------------------------------------------------------------------------

void Server::CommandInput(const QByteArray &bytes) {
  commandLine_.append(bytes);
  for (int at = commandLine_.indexOf('\n'); at >= 0; at = commandLine_.indexOf('\n')) {
    const QString line = QString::fromUtf8(commandLine_.left(at)).trimmed();
    commandLine_.remove(0, at + 1);
    if (!line.isEmpty()) hooks_.answer(Command(line));
  }
  if (commandLine_.size() > kMaxCommandLine) {
    commandLine_.clear();
    hooks_.answer(QStringLiteral("command too long"));
  }
}

void Server::CommandInputEnded() {
  CommandInput(QByteArray(1, '\n'));
}

QString Server::Command(const QString &line) {
  const QString command = line.simplified();
  if (command == QLatin1String("stats")) return CountersText();
  if (command == QLatin1String("save")) {
    if (options_.saveFile.isEmpty()) return QStringLiteral("no file to save to (--save FILE)");
    if (const auto error = Save()) return *error;
    return QStringLiteral("saved ") + options_.saveFile;
  }
  if (command == QLatin1String("help")) {
    return QStringLiteral("commands: ") + QLatin1String(kCommandList);
  }
  const QString word = command.section(QLatin1Char(' '), 0, 0);
  if (word == QLatin1String("get") || word == QLatin1String("set")) {
    const QString arguments = command.mid(word.size());
    QString said;
    const std::optional<QString> error = word == QLatin1String("get")
                                             ? GetCommand(arguments, memory_, said)
                                             : SetCommand(arguments, memory_, said);
    return error ? *error : said;
  }
  QString said;
  if (const auto error = ApplyCommand(command, plan_.settings(), said)) return *error;
  if (plan_.settings().pulled) {
    // With the cable out, a frame half received is cut, and the replies owed never arrive.
    controller_.ForgetPending();
    queue_.clear();
    headDue_.reset();
  }
  return said;
}

// --- The end of a run -------------------------------------------------------------------------

QString Server::CountersText() const {
  const Counters &c = counters();
  QString text = QStringLiteral("requests %1, replies %2, malformed %3, faults %4")
                     .arg(c.requests)
                     .arg(c.replies)
                     .arg(c.malformed)
                     .arg(c.faults);
  // The line's counters only once they count something: a run without those faults reads as
  // it always did.
  if (c.split != 0 || c.noiseBytes != 0 || c.echoed != 0 || c.late != 0) {
    text += QStringLiteral(", split %1, noise bytes %2, echoed %3, late %4")
                .arg(c.split)
                .arg(c.noiseBytes)
                .arg(c.echoed)
                .arg(c.late);
  }
  return text;
}

std::optional<QString> CheckSaveFile(const QString &path) {
  QSaveFile file(path);
  // Opened, it has made only its new file beside path; never committed, that goes again.
  if (!file.open(QIODevice::WriteOnly)) {
    return QStringLiteral("%1: %2").arg(path, file.errorString());
  }
  file.cancelWriting();
  return std::nullopt;
}

std::optional<QString> Server::Save() const {
  if (options_.saveFile.isEmpty()) return std::nullopt;
  QSaveFile file(options_.saveFile);
  const QByteArray presets = SavePresets(memory_);
  if (!file.open(QIODevice::WriteOnly) || file.write(presets) != presets.size() || !file.commit()) {
    return QStringLiteral("%1: %2").arg(options_.saveFile, file.errorString());
  }
  return std::nullopt;
}

int Server::Finish() {
  int status = common::kExitOk;
  if (const auto error = Save()) {
    hooks_.note(QStringLiteral("vantrel-sim: ") + *error);
    status = common::kExitFailure;
  }
  hooks_.note(QStringLiteral("vantrel-sim: ") + CountersText());
  return status;
}

// --- Traces -----------------------------------------------------------------------------------

void Server::Trace(const char *direction, const QByteArray &bytes, const QString &what) const {
  QString line = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) + QLatin1Char(' ') +
                 QLatin1String(direction) + QLatin1Char(' ');
  if (!bytes.isEmpty()) {
    line += QString::fromLatin1(bytes.left(kTraceBytes).toHex(' ').toUpper());
    if (bytes.size() > kTraceBytes) line += QStringLiteral(" ... (%1 bytes)").arg(bytes.size());
    line += QStringLiteral("  ");
  }
  hooks_.note(line + what);
}

void Server::Event(const QString &what) const {
  if (!options_.trace) return;
  hooks_.note(QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")) +
              QStringLiteral(" -- ") + what);
}

}  // namespace vantrel::sim
