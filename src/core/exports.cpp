// The library's entry points: each forwards to the one driver object, which lives as long as
// the library is loaded, and lets no exception out.
#include "core/driver.h"
#include "core/no_throw.h"
#include "vantrel.h"

namespace {

Vantrel driver;

}  // namespace

using vantrel::NoThrow;

extern "C" {

VANTREL_EXPORT void SetComInfo(ComInfo *info) {
  NoThrow([&] { driver.SetComInfo(info); });
}

VANTREL_EXPORT void FlashLocalRegister(int a, int b, int c) {
  NoThrow([&] { driver.FlashLocalRegister(a, b, c); });
}

VANTREL_EXPORT void RegistCallBackFuncIntf(DriverCallback callback, int context) {
  NoThrow([&] { driver.RegistCallBackFuncIntf(callback, context); });
}

VANTREL_EXPORT ComFrame *ComCommunication() {
  return NoThrow(static_cast<ComFrame *>(nullptr), [&] { return driver.ComCommunication(); });
}

VANTREL_EXPORT int DataCom(QByteArray *reply) {
  return NoThrow(-1, [&] { return driver.DataCom(reply); });
}

}  // extern "C"
