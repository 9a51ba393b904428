#include "poll/driver_api.h"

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

void PollStep(const DriverApi &api, const ComFrame &frame, Transport &line,
              std::chrono::milliseconds timeout, StepResult &step, const std::atomic<bool> *stop) {
  step.sent = true;
  step.interrupted = false;
  step.discarded = step.drainFirst ? line.Flush() : 0;
  // The frame belongs to the driver and lives until DataCom: take what is needed now (a whole
  // request is shared, not copied).
  step.request = frame.request.left(frame.requestLen);
  const int expected = frame.replyLen;
  if (line.Send(step.request)) {
    line.CollectInto(step.reply, expected, timeout);
  } else {
    step.reply.resize(0);
  }
  const bool whole = expected < 0 || step.reply.size() == expected;
  step.linkBroken = line.Broken();
  if (!whole && stop != nullptr && stop->load()) {
    step.interrupted = true;
    step.drainFirst = true;
    return;
  }
  step.result = api.DataCom(&step.reply);
  // A refused reply of the right length can be the rest of a late one and the start of the
  // next: what is left of that must not be taken for the next reply either.
  step.drainFirst = !whole || step.result != vantrel::kResultGood;
}

}  // namespace vantrel::host
