// The driver object: the one owner of the driver's run-time state and its two locks. The
// exported entry points work on a single static instance; tests make their own. What each entry
// point does is the host's reference, docs/api.md; here are only the rules of the state.
#ifndef VANTREL_CORE_DRIVER_H
#define VANTREL_CORE_DRIVER_H

#include <mutex>

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

#include "image/local_register.h"
#include "lists/var_list.h"
#include "vantrel.h"

// Lock rules. listMutex guards the three lists of VarInfo, imageMutex the register image.
// listMutex may be held while imageMutex is taken (a write applied to the image as it is sent
// or acknowledged), never the reverse; neither is recursive. They are standard mutexes, which
// ThreadSanitizer understands. The DriverCallback runs with listMutex held and imageMutex free.
// The outstanding frame, the source of the request and the streaks belong to the communication
// thread (ComCommunication and DataCom) and take no lock.
class Vantrel {
 public:
  VANTREL_EXPORT Vantrel();
  ~Vantrel();
  Vantrel(const Vantrel &) = delete;
  Vantrel &operator=(const Vantrel &) = delete;

  void SetComInfo(ComInfo *info);
  void FlashLocalRegister(int a, int b, int c);
  void RegistCallBackFuncIntf(DriverCallback callback, int context);

  ComFrame *ComCommunication();
  int DataCom(const QByteArray *reply);

  int ReCreatReadVarList(const QList<VarConfig> *vars);
  int AddListReadVar(const VarInfo *var);
  int AddListOnceReadVar(VarInfo *var);
  int AddListWriteVar(const VarInfo *var);

  int GetRegisterData(const QString &area, int address, int station, QByteArray &values,
                      int count) const;
  int SetRegisterData(const QString &area, int address, int station, const QByteArray &values,
                      int count);

  // What the setup calls stored; nothing in the driver reads them back.
  std::array<int, 3> flashParams() const;
  int callbackContext() const { return callbackContext_.load(std::memory_order_relaxed); }

 private:
  // Where the outstanding request came from, for advancing its list once it is done.
  enum class Source : int {
    ReadVarList = 0,
    WriteVarList = 1,
    OnceReadVarList = 2,
    NothingYet = 100,
  };

  friend class VantrelProbe;  // the tests' view of the locks, for the lock-order checks

  ComInfo *comInfo() const { return comInfo_.load(std::memory_order_acquire); }
  bool commFailed() const { return commFailed_.load(std::memory_order_relaxed); }
  void setCommFailed(bool failed) { commFailed_.store(failed, std::memory_order_relaxed); }

  // Applies a write record to the image (the fixed areas, or its station's areas when ComInfo
  // says multiStation). Takes imageMutex.
  void WriteLocalRegister(const VarInfo &record);
  // Reads count values from first into out, positions 0 .. (a value array). Takes imageMutex.
  // False, leaving out alone, for an area outside the ten or without ComInfo.
  bool ReadLocalRegister(const QString &area, std::int32_t station, std::int64_t first,
                         std::int64_t count, QByteArray &out) const;

  // Builds the request for the head of the chosen list; false when the entry can never be
  // sent, after taking it out of its list. listMutex is held.
  bool DispatchWrite(ComInfo &info);
  bool DispatchRead(ComInfo &info, Source from);
  void Issue(ComInfo &info);
  // Moves on past the request just finished: a queue entry leaves (and is reported), a cyclic
  // block goes to the end of the list. Takes listMutex.
  void AdvanceList(ComInfo &info, bool failed);

  // Tells the registered callback (callbackTag, kind, varId, status); listMutex is held.
  void Report(const vantrel::Notification &notification) const;
  // Takes the head entry off a queue (it ended well, or failed) and reports its request when
  // that was its last entry. listMutex is held.
  void Leave(vantrel::VarQueue &queue, bool failed) const;

  // Queues host write records, all under one hold of listMutex so that the communication
  // thread sees the whole burst at once; while the line is down each record taken is applied
  // to the image at once. Returns the write queue's size after the last record.
  int QueueWrites(const std::vector<VarInfo> &records);

  mutable std::mutex listMutex;
  vantrel::CyclicList readVarList;
  vantrel::VarQueue writeVarList;
  vantrel::VarQueue onceReadVarList;

  // The request on the line. Its storage is kept from one request to the next, so that a
  // steady polling loop allocates nothing.
  ComFrame sendFrame_;
  bool outstanding_ = false;
  // Whether the outstanding write was applied to the image when it was sent; if not, its
  // acknowledgement applies it.
  bool writeApplied_ = false;
  Source lastList_ = Source::NothingYet;
  int writeStreak_ = 0;
  int onceStreak_ = 0;
  // Good completions in a row; reset by a failure (communication thread) and by a rebuild
  // (any host thread).
  std::atomic<int> scanCount_{0};

  mutable std::mutex imageMutex;
  vantrel::LocalRegister localRegister;

  std::atomic<int> flashParams_[3] = {0, 0, 0};
  std::atomic<ComInfo *> comInfo_{nullptr};
  std::atomic<DriverCallback> callback_{nullptr};
  std::atomic<int> callbackContext_{0};
  std::atomic<bool> commFailed_{false};
};

#endif  // VANTREL_CORE_DRIVER_H
