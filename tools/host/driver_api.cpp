#include "host/driver_api.h"

#include <algorithm>

#include "host/reply_assembly.h"

namespace vantrel::host {

namespace {

template <typename Function>
bool Resolve(QLibrary &library, const char *name, Function &function, QString &error) {
  function = reinterpret_cast<Function>(library.resolve(name));
  if (function == nullptr) {
    error = QStringLiteral("%1 has no entry point %2").arg(library.fileName(), QLatin1String(name));
  }
  return function != nullptr;
}

}  // namespace

bool LoadDriver(QLibrary &library, DriverApi &api, QString &error) {
  if (!library.load()) {
    error = library.errorString();
    return false;
  }
  return Resolve(library, "SetComInfo", api.SetComInfo, error) &&
         Resolve(library, "FlashLocalRegister", api.FlashLocalRegister, error) &&
         Resolve(library, "RegistCallBackFuncIntf", api.RegistCallBackFuncIntf, error) &&
         Resolve(library, "ComCommunication", api.ComCommunication, error) &&
         Resolve(library, "DataCom", api.DataCom, error) &&
         Resolve(library, "ReCreatReadVarList", api.ReCreatReadVarList, error) &&
         Resolve(library, "AddListReadVar", api.AddListReadVar, error) &&
         Resolve(library, "AddListOnceReadVar", api.AddListOnceReadVar, error) &&
         Resolve(library, "AddListWriteVar", api.AddListWriteVar, error) &&
         Resolve(library, "GetRegisterData", api.GetRegisterData, error) &&
         Resolve(library, "SetRegisterData", api.SetRegisterData, error) &&
         Resolve(library, "AddrStringToInt", api.AddrStringToInt, error) &&
         Resolve(library, "CheckAddrCorrect", api.CheckAddrCorrect, error) &&
         Resolve(library, "AddrMutilCopy", api.AddrMutilCopy, error);
}

StepResult PollStep(const DriverApi &api, Transport &line, std::chrono::milliseconds timeout) {
  StepResult step;
  const ComFrame *frame = api.ComCommunication();
  if (frame != nullptr) PollStep(api, *frame, line, timeout, step);
  return step;
}

void CollectReply(Transport &line, const QByteArray &request, int expected,
                  std::chrono::milliseconds timeout, const Collecting &collecting,
                  QByteArray &reply, qsizetype &noise, qsizetype &echo,
                  const std::atomic<bool> *stop) {
  using State = ReplyAssembly::State;
  using std::chrono::milliseconds;
  noise = 0;
  echo = 0;
  const auto start = line.Now();
  reply.resize(0);  // keeps its room
  SpinWait *spin = collecting.spin;
  const bool polled = spin != nullptr && spin->Poll([&line] { return line.Readable(); });
  line.CollectMore(reply, expected, timeout, collecting.quiet);
  if (spin != nullptr && !polled && !reply.isEmpty()) spin->Woke();
  ReplyAssembly a = AssembleReply(reply, request, expected, collecting.echo);
  // A whole clean reply, the usual case, is done here.
  if (a.state == State::Complete && a.start == 0 && a.length == reply.size()) return;
  int asked = expected;
  int before = 0;
  while (a.state == State::KeepReading) {
    // Nothing at all within what was left of the timeout: it is over.
    if (reply.size() == before) break;
    // A started reply that the line has gone quiet on has stopped short.
    if (a.started && (asked < 0 || reply.size() - before < asked)) break;
    if (line.Broken() || (stop != nullptr && stop->load())) break;
    const milliseconds left =
        timeout - std::chrono::duration_cast<milliseconds>(line.Now() - start);
    if (left.count() <= 0) break;
    // Before the reply has started, a whole reply is still owed: reading that much never reads
    // past its end.
    asked = expected < 0 ? -1 : a.started ? static_cast<int>(expected - a.length) : expected;
    before = reply.size();
    line.CollectMore(reply, asked, left, collecting.quiet);
    a = AssembleReply(reply, request, expected, collecting.echo);
  }
  if (a.state == State::GiveUp) return;  // handed over as it came
  if (!a.started) {
    // No reply: what came after the echo is handed over, noise and all, for the driver to judge.
    reply.remove(0, a.echo);
    echo = a.echo;
    return;
  }
  noise = a.noise;
  echo = a.echo;
  reply.remove(0, a.start);
  reply.truncate(a.length);
}

void PollStep(const DriverApi &api, const ComFrame &frame, Transport &line,
              std::chrono::milliseconds timeout, StepResult &step, const std::atomic<bool> *stop,
              const Collecting &collecting) {
  step.sent = true;
  step.interrupted = false;
  const bool afterShort = step.lastShort;
  if (step.settleFirst) {
    // After a timeout the rest of a late reply may still come: the line must be quiet first.
    step.discarded = line.Settle(collecting.settle, std::max(collecting.settle * 10, timeout));
  } else {
    step.discarded = step.drainFirst ? line.Flush() : 0;
  }
  // The frame belongs to the driver and lives until DataCom: take what is needed now (a whole
  // request is shared, not copied).
  step.request = frame.request.left(frame.requestLen);
  const int expected = frame.replyLen;
  if (line.Send(step.request)) {
    CollectReply(line, step.request, expected, timeout, collecting, step.reply, step.noise,
                 step.echo, stop);
  } else {
    step.reply.resize(0);
    step.noise = 0;
    step.echo = 0;
  }
  const bool whole = expected < 0 || step.reply.size() == expected;
  step.linkBroken = line.Broken();
  if (!whole && stop != nullptr && stop->load()) {
    step.interrupted = true;
    step.drainFirst = true;
    step.settleFirst = true;
    return;
  }
  step.result = api.DataCom(&step.reply);
  // A refused reply of the right length can be the rest of a late one and the start of the
  // next: what is left of that must not be taken for the next reply either.
  // After no whole reply, the reply that came next may have been the late one: the resent
  // request's own reply may follow it, and must not be taken for the next request's.
  step.drainFirst = !whole || step.result != vantrel::kResultGood || afterShort;
  step.settleFirst = (!whole && step.sent) || afterShort;
  step.lastShort = !whole;
}

}  // namespace vantrel::host
