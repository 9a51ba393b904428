// The driver object: the one owner of the driver's run-time state and its two locks. The
// exported entry points work on a single static instance; tests make their own.
#ifndef VANTREL_CORE_DRIVER_H
#define VANTREL_CORE_DRIVER_H

#include <mutex>

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>

#include "image/local_register.h"
#include "lists/var_list.h"
#include "vantrel.h"

// Where the outstanding request came from, for advancing its list once it is done.
enum LastList : int {
  kFromReadVarList = 0,
  kFromWriteVarList = 1,
  kFromOnceReadVarList = 2,
  kFromNothingYet = 100,
};

// Neither queue is selected more than this many times in a row while other work waits.
inline constexpr int kMaxStreak = 5;

// Lock order: listMutex may be held while imageMutex is taken, never the reverse. Neither is
// recursive. They are standard mutexes, which ThreadSanitizer understands. The outstanding frame,
// lastList and the streaks belong to the communication thread.
class Vantrel {
 public:
  VANTREL_EXPORT Vantrel();
  ~Vantrel();
  Vantrel(const Vantrel &) = delete;
  Vantrel &operator=(const Vantrel &) = delete;

  void SetComInfo(ComInfo *info);
  void FlashLocalRegister(int a, int b, int c);
  void RegistCallBackFuncIntf(DriverCallback callback, int context);

  // The polling step, on the communication thread. ComCommunication returns the request to
  // send (the same one until DataCom has dealt with it), or null when there is nothing to
  // send; DataCom judges the reply to it and returns a ResultCode, or -1 when no request is
  // outstanding or there is no ComInfo.
  ComFrame *ComCommunication();
  int DataCom(const QByteArray *reply);

  // The host's lists. ReCreatReadVarList replaces the cyclic read list with the blocks built
  // from vars and returns their number; AddListReadVar appends one ready-made block. The queues
  // take at most 1024 entries each; each call returns its list's size afterwards.
  // AddListOnceReadVar converts and chunks the record in place (0 for a negative address).
  int ReCreatReadVarList(const QList<VarConfig> *vars);
  int AddListReadVar(const VarInfo *var);
  int AddListOnceReadVar(VarInfo *var);
  int AddListWriteVar(const VarInfo *var);

  // The host's access to the image. GetRegisterData puts count values from address into values
  // (emptied first) and returns 1. SetRegisterData writes count values: with writeMode 2 it
  // queues them for the controller and returns the write queue's size after the last record
  // (0 when none was offered); otherwise it writes the image only and returns 1.
  int GetRegisterData(const QString &area, int address, int station, QByteArray &values,
                      int count) const;
  int SetRegisterData(const QString &area, int address, int station, const QByteArray &values,
                      int count);

  // Applies a write record to the image (the fixed areas, or its station's areas when ComInfo
  // says multiStation). Takes imageMutex; never call it with imageMutex held. Without ComInfo
  // it changes nothing.
  void WriteLocalRegister(const VarInfo &record);

  // Reads count values from first into out, positions 0 .. (a value array: a byte per bit, two
  // per word). Takes imageMutex. Returns false, leaving out alone, for an area outside the ten
  // or without ComInfo.
  bool ReadLocalRegister(const QString &area, std::int32_t station, std::int64_t first,
                         std::int64_t count, QByteArray &out) const;

  // Tells the registered callback (callbackTag, kind, varId, status); runs with listMutex held.
  void Report(const vantrel::Notification &notification) const;
  // Takes the head entry off a queue (it ended well, or failed) and reports its request when
  // that was its last entry. listMutex is held.
  void Leave(vantrel::VarQueue &queue, bool failed) const;

  // Queues host write records, all under one hold of listMutex so that the communication
  // thread sees the whole burst at once; while the line is down each record taken is applied
  // to the image at once. Returns the write queue's size after the last record.
  int QueueWrites(const std::vector<VarInfo> &records);

  ComInfo *comInfo() const { return comInfo_.load(std::memory_order_acquire); }
  std::array<int, 3> flashParams() const;
  int callbackContext() const { return callbackContext_.load(std::memory_order_relaxed); }

  bool commFailed() const { return commFailed_.load(std::memory_order_relaxed); }
  void setCommFailed(bool failed) { commFailed_.store(failed, std::memory_order_relaxed); }

  // The lists of VarInfo, guarded by listMutex.
  mutable std::mutex listMutex;
  vantrel::CyclicList readVarList;
  vantrel::VarQueue writeVarList;
  vantrel::VarQueue onceReadVarList;

  // The request sent and awaiting its reply; only the communication thread touches it.
  std::optional<ComFrame> sendFrame;
  int lastList = kFromNothingYet;
  int writeStreak = 0;
  int onceStreak = 0;
  std::atomic<int> scanCount{0};

  // The LocalRegister and the per-station store, guarded by imageMutex.
  mutable std::mutex imageMutex;
  vantrel::LocalRegister localRegister;

 private:
  // Builds the request for the head of the chosen list; false when the entry can never be
  // sent, after taking it out of its list. listMutex is held.
  bool DispatchWrite(ComInfo &info);
  bool DispatchRead(ComInfo &info, int from);
  void Issue(ComInfo &info, ComFrame frame);
  // Moves on past the request just finished: a queue entry leaves (and is reported), a cyclic
  // block goes to the end of the list. Takes listMutex.
  void AdvanceList(ComInfo &info, bool failed);

  std::atomic<int> flashParams_[3] = {0, 0, 0};
  std::atomic<ComInfo *> comInfo_{nullptr};
  std::atomic<DriverCallback> callback_{nullptr};
  std::atomic<int> callbackContext_{0};
  std::atomic<bool> commFailed_{false};
};

#endif  // VANTREL_CORE_DRIVER_H
