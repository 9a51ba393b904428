/*
 * Keeps the host's settings in atomics and gives the polling and host-access code its way to the
 * register image and the callback. The host has to set a ComInfo first: without one, image reads,
 * image writes and reports do nothing. Host threads may replace a setting while the communication
 * thread is loading it, so a call that needs the ComInfo pointer loads it once and works with that
 * copy to its end.
 */
#include "core/driver.h"

#include <mutex>

#include "core/com_info_access.h"
#include "protocol/area.h"

Vantrel::Vantrel() = default;

Vantrel::~Vantrel() = default;

void Vantrel::SetComInfo(ComInfo *info) {
  if (info != nullptr) {
    // Cleared before the release store below, so a thread that gets the pointer through comInfo()
    // sees these zeros too.
    vantrel::Store(info->unused11, 0);
    vantrel::Store(info->unused14, 0);
  }
  comInfo_.store(info, std::memory_order_release);
}

void Vantrel::FlashLocalRegister(int a, int b, int c) {
  flashParams_[0].store(a, std::memory_order_relaxed);
  flashParams_[1].store(b, std::memory_order_relaxed);
  flashParams_[2].store(c, std::memory_order_relaxed);
}

std::array<int, 3> Vantrel::flashParams() const {
  return {flashParams_[0].load(std::memory_order_relaxed),
          flashParams_[1].load(std::memory_order_relaxed),
          flashParams_[2].load(std::memory_order_relaxed)};
}

void Vantrel::RegistCallBackFuncIntf(DriverCallback callback, int context) {
  callback_.store(callback, std::memory_order_release);
  callbackContext_.store(context, std::memory_order_relaxed);
}

void Vantrel::WriteLocalRegister(const VarInfo &record) {
  const ComInfo *info = comInfo();
  if (info == nullptr) return;
  const bool multiStation = vantrel::Load(info->multiStation) != 0;
  std::lock_guard lock(imageMutex);
  localRegister.Write(record, multiStation);
}

bool Vantrel::ReadLocalRegister(const QString &area, std::int32_t station, std::int64_t first,
                                std::int64_t count, QByteArray &out) const {
  const ComInfo *info = comInfo();
  const std::optional<vantrel::Area> found = vantrel::FindArea(area);
  if (info == nullptr || !found) return false;
  const bool multiStation = vantrel::Load(info->multiStation) != 0;
  std::lock_guard lock(imageMutex);
  localRegister.BankForRead(multiStation, station).Read(*found, first, count, out);
  return true;
}

void Vantrel::Report(const vantrel::Notification &notification) const {
  const DriverCallback callback = callback_.load(std::memory_order_acquire);
  const ComInfo *info = comInfo();
  if (callback == nullptr || info == nullptr) return;
  // The caller holds listMutex, which is not recursive: a callback that calls back into
  // AddListWriteVar, for example, would block on its own thread's lock.
  callback(vantrel::Load(info->callbackTag), notification.kind, notification.varId,
           notification.status);
}

void Vantrel::Leave(vantrel::VarQueue &queue, bool failed) const {
  if (const auto notification = queue.TakeHead(failed)) Report(*notification);
}
