// The library's entry points: each forwards to the one driver object, which lives as long as
// the library is loaded, and lets no exception out.
#include "core/driver.h"
#include "core/no_throw.h"
#include "editor/address_check.h"
#include "editor/address_copy.h"
#include "editor/address_parse.h"
#include "vantrel.h"

namespace {

// One set of lists, one image and one outstanding request for all callers, so two polling loops
// would answer each other's requests.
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
  // The cast makes Result a ComFrame pointer; a bare nullptr would deduce std::nullptr_t, which
  // the lambda's result cannot convert to.
  return NoThrow(static_cast<ComFrame *>(nullptr), [&] { return driver.ComCommunication(); });
}

VANTREL_EXPORT int DataCom(QByteArray *reply) {
  // An exception while the reply is judged or decoded leaves the request outstanding, so the next
  // ComCommunication hands out the same frame again.
  return NoThrow(-1, [&] { return driver.DataCom(reply); });
}

VANTREL_EXPORT int ReCreatReadVarList(QList<VarConfig> *vars) {
  // The new blocks are built before the old list is replaced, so if building throws, 0 comes back
  // while the old blocks are still polled.
  return NoThrow(0, [&] { return driver.ReCreatReadVarList(vars); });
}

VANTREL_EXPORT int AddListReadVar(VarInfo *var) {
  return NoThrow(0, [&] { return driver.AddListReadVar(var); });
}

VANTREL_EXPORT int AddListOnceReadVar(VarInfo *var) {
  // Chunks queued before an exception stay queued, although the result is then 0.
  return NoThrow(0, [&] { return driver.AddListOnceReadVar(var); });
}

VANTREL_EXPORT int AddListWriteVar(VarInfo *var) {
  return NoThrow(0, [&] { return driver.AddListWriteVar(var); });
}

VANTREL_EXPORT int GetRegisterData(const QString &area, int address, int station,
                                   QByteArray &values, int count) {
  // The fallback equals the normal result, so the host cannot tell a failed read by the return
  // value.
  return NoThrow(1, [&] { return driver.GetRegisterData(area, address, station, values, count); });
}

VANTREL_EXPORT int SetRegisterData(const QString &area, int address, int station,
                                   const QByteArray &values, int count) {
  // The driver also returns 0 without a ComInfo, and when a write to be sent yields no records.
  return NoThrow(0, [&] { return driver.SetRegisterData(area, address, station, values, count); });
}

VANTREL_EXPORT int AddrStringToInt(const QString &area, const QString &text) {
  return NoThrow(-1, [&] { return vantrel::AddrStringToInt(area, text); });
}

VANTREL_EXPORT QString CheckAddrCorrect(const QString &area, const QString &text, int *value,
                                        int extra, int language, int addressType) {
  return NoThrow(QString(), [&] {
    return vantrel::CheckAddrCorrect(area, text, value, extra, language, addressType);
  });
}

VANTREL_EXPORT QString AddrMutilCopy(const QString &area, int start, int copies, int step,
                                     QList<QString> &texts, QVector<int> &values, int language) {
  // NoThrow undoes nothing: after an exception, texts and values keep whatever had been put into
  // them by then.
  return NoThrow(QString(), [&] {
    return vantrel::AddrMutilCopy(area, start, copies, step, texts, values, language);
  });
}

}  // extern "C"
