// The driver as a host sees it: libvantrel.so loaded at run time and its entry points resolved
// by name, the way an HMI runtime does.
#ifndef VANTREL_HOST_DRIVER_API_H
#define VANTREL_HOST_DRIVER_API_H

#include <QtCore/QLibrary>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <functional>

#include "host/spin_wait.h"
#include "host/transport.h"
#include "vantrel.h"

namespace vantrel::host {

struct DriverApi {
  SetComInfoFn SetComInfo = nullptr;
  FlashLocalRegisterFn FlashLocalRegister = nullptr;
  RegistCallBackFuncIntfFn RegistCallBackFuncIntf = nullptr;
  ComCommunicationFn ComCommunication = nullptr;
  DataComFn DataCom = nullptr;
  ReCreatReadVarListFn ReCreatReadVarList = nullptr;
  AddListReadVarFn AddListReadVar = nullptr;
  AddListOnceReadVarFn AddListOnceReadVar = nullptr;
  AddListWriteVarFn AddListWriteVar = nullptr;
  GetRegisterDataFn GetRegisterData = nullptr;
  SetRegisterDataFn SetRegisterData = nullptr;
  AddrStringToIntFn AddrStringToInt = nullptr;
  CheckAddrCorrectFn CheckAddrCorrect = nullptr;
  AddrMutilCopyFn AddrMutilCopy = nullptr;
};

// Loads the library and resolves every entry point. On failure error says what is missing.
bool LoadDriver(QLibrary &library, DriverApi &api, QString &error);

// What one polling step did.
struct StepResult {
  bool sent = false;  // false: the driver had nothing to send
  QByteArray request;
  QByteArray reply;
  int result = 0;  // DataCom's ResultCode
  bool linkBroken = false;
  // Bytes dropped from the line before the request: what was left of an exchange that failed.
  qsizetype discarded = 0;
  // The run was stopped while the reply was awaited: DataCom was not called, and the frame is
  // still outstanding.
  bool interrupted = false;
  // Carried to the next step: the last exchange failed, so the line is drained before the next
  // request (a late reply must never be taken for the next one).
  bool drainFirst = false;
  // Carried too: no whole reply came, so the rest of it may still be on its way; the drain waits
  // for the line to be quiet.
  bool settleFirst = false;
  bool lastShort = false;  // the last exchange had no whole reply
  // Skipped before the reply: bytes of noise, and the request's echo.
  qsizetype noise = 0;
  qsizetype echo = 0;
};

// How replies are taken off the line.
struct Collecting {
  // Once a reply's first byte has come, the reply ends when the line is quiet this long; 0: it
  // ends only when whole or at the reply timeout.
  std::chrono::milliseconds quiet{0};
  // The line echoes every request (a two-wire adapter); without it an echo is recognised only
  // at the start of what came.
  bool echo = false;
  // After no whole reply: the line must be quiet this long before the next request.
  std::chrono::milliseconds settle{100};
  // When set, the line is looked at for the reply without sleeping first, for as long as it
  // allows (the line runner's, kept from step to step).
  SpinWait *spin = nullptr;
};

// One polling step as the calling contract wants it: ask for a frame, send it, collect the
// reply (replyLen bytes, or nothing by the timeout), hand it to DataCom. After a timeout, a
// short reply or a reply the driver refused the line is drained before the next request.
StepResult PollStep(const DriverApi &api, Transport &line, std::chrono::milliseconds timeout);
// The same for the frame ComCommunication has just handed out, into a step whose reply keeps its
// room from step to step: a polling loop that keeps its StepResult allocates nothing per step.
// stop, when set while the reply is awaited, ends the step without DataCom.
void PollStep(const DriverApi &api, const ComFrame &frame, Transport &line,
              std::chrono::milliseconds timeout, StepResult &step,
              const std::atomic<bool> *stop = nullptr, const Collecting &collecting = {});

// Collects the reply to request into reply: noise and the echo skipped and counted, pieces read
// on until the reply is whole, the line is quiet after it started, or the timeout has passed.
void CollectReply(Transport &line, const QByteArray &request, int expected,
                  std::chrono::milliseconds timeout, const Collecting &collecting,
                  QByteArray &reply, qsizetype &noise, qsizetype &echo,
                  const std::atomic<bool> *stop = nullptr);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_DRIVER_API_H
