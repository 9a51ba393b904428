// The driver object: the one owner of the driver's run-time state and its two locks. The
// exported entry points work on a single static instance; tests make their own.
#ifndef VANTREL_CORE_DRIVER_H
#define VANTREL_CORE_DRIVER_H

#include <QtCore/QMutex>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "image/local_register.h"
#include "lists/var_list.h"
#include "vantrel.h"

// Where a request came from, for advancing its list once it is done.
enum LastList : int {
  kFromReadVarList = 0,
  kFromWriteVarList = 1,
  kFromOnceReadVarList = 2,
  kFromNothingYet = 100,
};

// Lock order: listMutex may be held while imageMutex is taken, never the reverse. Neither is
// recursive. The outstanding frame, lastList and the streaks belong to the communication thread.
class Vantrel {
 public:
  VANTREL_EXPORT Vantrel();
  ~Vantrel();
  Vantrel(const Vantrel &) = delete;
  Vantrel &operator=(const Vantrel &) = delete;

  void SetComInfo(ComInfo *info);
  void FlashLocalRegister(int a, int b, int c);
  void RegistCallBackFuncIntf(DriverCallback callback, int context);

  // Applies a write record to the image (the fixed areas, or its station's areas when ComInfo
  // says multiStation). Takes imageMutex; never call it with imageMutex held. Without ComInfo
  // it changes nothing.
  void WriteLocalRegister(const VarInfo &record);

  // Reads count values from first into out, positions 0 .. (a value array: a byte per bit, two
  // per word). Takes imageMutex. Returns false, leaving out alone, for an area outside the ten
  // or without ComInfo.
  bool ReadLocalRegister(const QString &area, std::int32_t station, std::int64_t first,
                         std::int64_t count, QByteArray &out) const;

  // The notification rule, applied to a write or one-shot read queue whose head is about to be
  // removed; listMutex is held. When the head is the last pending entry of its host request,
  // the registered callback is told (callbackTag, kind, varId, status): 2 while commFailed is
  // set, 1 otherwise.
  void NotifyHeadLeaving(const vantrel::VarList &queue) const;

  ComInfo *comInfo() const { return comInfo_.load(std::memory_order_acquire); }
  std::array<int, 3> flashParams() const;
  int callbackContext() const { return callbackContext_.load(std::memory_order_relaxed); }

  bool commFailed() const { return commFailed_.load(std::memory_order_relaxed); }
  void setCommFailed(bool failed) { commFailed_.store(failed, std::memory_order_relaxed); }

  // The lists of VarInfo, guarded by listMutex.
  mutable QMutex listMutex;
  vantrel::VarList readVarList;
  vantrel::VarList writeVarList;
  vantrel::VarList onceReadVarList;

  // The request sent and awaiting its reply; only the communication thread touches it.
  std::optional<ComFrame> sendFrame;
  int lastList = kFromNothingYet;
  int writeStreak = 0;
  int onceStreak = 0;
  std::atomic<int> scanCount{0};

  // The LocalRegister and the per-station store, guarded by imageMutex.
  mutable QMutex imageMutex;
  vantrel::LocalRegister localRegister;

 private:
  std::atomic<int> flashParams_[3] = {0, 0, 0};
  std::atomic<ComInfo *> comInfo_{nullptr};
  std::atomic<DriverCallback> callback_{nullptr};
  std::atomic<int> callbackContext_{0};
  std::atomic<bool> commFailed_{false};
};

#endif  // VANTREL_CORE_DRIVER_H
