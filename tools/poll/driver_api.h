// The driver as a host sees it: libvantrel.so loaded at run time and its entry points resolved
// by name, the way an HMI runtime does.
#ifndef VANTREL_HOST_DRIVER_API_H
#define VANTREL_HOST_DRIVER_API_H

#include <QtCore/QLibrary>
#include <QtCore/QString>

#include <chrono>
#include <functional>

#include "poll/transport.h"
#include "vantrel.h"

namespace vantrel::host {

struct DriverApi {
  decltype(&::SetComInfo) SetComInfo = nullptr;
  decltype(&::FlashLocalRegister) FlashLocalRegister = nullptr;
  decltype(&::RegistCallBackFuncIntf) RegistCallBackFuncIntf = nullptr;
  decltype(&::ComCommunication) ComCommunication = nullptr;
  decltype(&::DataCom) DataCom = nullptr;
  decltype(&::ReCreatReadVarList) ReCreatReadVarList = nullptr;
  decltype(&::AddListReadVar) AddListReadVar = nullptr;
  decltype(&::AddListOnceReadVar) AddListOnceReadVar = nullptr;
  decltype(&::AddListWriteVar) AddListWriteVar = nullptr;
  decltype(&::GetRegisterData) GetRegisterData = nullptr;
  decltype(&::SetRegisterData) SetRegisterData = nullptr;
  decltype(&::AddrStringToInt) AddrStringToInt = nullptr;
  decltype(&::CheckAddrCorrect) CheckAddrCorrect = nullptr;
  decltype(&::AddrMutilCopy) AddrMutilCopy = nullptr;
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
};

// One polling step as the calling contract wants it: ask for a frame, send it, collect the
// reply (replyLen bytes, or nothing by the timeout), hand it to DataCom. After a timeout, a
// short reply or a reply the driver refused the line is flushed, so that the rest of a late
// reply is not taken for the next.
StepResult PollStep(const DriverApi &api, Transport &line, std::chrono::milliseconds timeout);
// The same for the frame ComCommunication has just handed out, into a step whose reply keeps its
// room from step to step: a polling loop that keeps its StepResult allocates nothing per step.
void PollStep(const DriverApi &api, const ComFrame &frame, Transport &line,
              std::chrono::milliseconds timeout, StepResult &step);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_DRIVER_API_H
