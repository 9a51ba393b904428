// The polling step: choosing and encoding the next request, and handling its reply.
#include <mutex>

#include "core/com_info_access.h"
#include "core/driver.h"
#include "decode/read_reply.h"
#include "protocol/frame.h"
#include "protocol/request.h"

using vantrel::Load;
using vantrel::Store;

namespace {

// Neither queue is selected more than this many times in a row while other work waits.
constexpr int kMaxStreak = 5;

}  // namespace

ComFrame *Vantrel::ComCommunication() {
  ComInfo *info = comInfo();
  if (info == nullptr) return nullptr;
  // Until DataCom has dealt with it, the outstanding request is handed out again.
  if (outstanding_) return &sendFrame_;

  std::lock_guard lock(listMutex);
  // Writes first, then one-shot reads, then the cyclic blocks; neither queue keeps the line for
  // more than kMaxStreak selections in a row. An entry that can never be sent leaves its list
  // at once and the choice goes on.
  for (;;) {
    if (!writeVarList.empty() && writeStreak_ < kMaxStreak) {
      lastList_ = Source::WriteVarList;
      ++writeStreak_;
      if (DispatchWrite(*info)) break;
    } else if (!onceReadVarList.empty() && onceStreak_ < kMaxStreak) {
      lastList_ = Source::OnceReadVarList;
      ++onceStreak_;
      if (DispatchRead(*info, Source::OnceReadVarList)) break;
    } else if (!readVarList.empty()) {
      lastList_ = Source::ReadVarList;
      writeStreak_ = 0;
      onceStreak_ = 0;
      if (DispatchRead(*info, Source::ReadVarList)) break;
    } else {
      writeStreak_ = 0;
      onceStreak_ = 0;
      Store(info->scanComplete, 1);
      return nullptr;
    }
  }
  return &sendFrame_;
}

void Vantrel::Issue(ComInfo &info) {
  outstanding_ = true;
  // Every request is one frame; the host sees its progress in these two counters.
  Store(info.framesDone, 0);
  Store(info.framesPerVar, 1);
}

bool Vantrel::DispatchWrite(ComInfo &info) {
  const VarInfo &head = writeVarList.front();
  if (!vantrel::EncodeWriteRequest(head, sendFrame_)) {
    Leave(writeVarList, true);
    return false;
  }
  Issue(info);
  // The image shows the value as it is sent, unless the line is down: then a host write put it
  // there when it was queued, and the acknowledgement applies what was not.
  writeApplied_ = !commFailed();
  if (writeApplied_) WriteLocalRegister(vantrel::WrittenByRequest(head));
  return true;
}

bool Vantrel::DispatchRead(ComInfo &info, Source from) {
  const bool once = from == Source::OnceReadVarList;
  if (!vantrel::EncodeReadRequest(once ? onceReadVarList.front() : readVarList.front(),
                                  sendFrame_)) {
    if (once) {
      Leave(onceReadVarList, true);
    } else {
      readVarList.RemoveFront();
    }
    return false;
  }
  Issue(info);
  return true;
}

int Vantrel::DataCom(const QByteArray *reply) {
  ComInfo *info = comInfo();
  if (info == nullptr || !outstanding_) return vantrel::kResultNoRequest;
  static const QByteArray kNothing;
  const QByteArray &bytes = reply != nullptr ? *reply : kNothing;

  const ComFrame &frame = sendFrame_;
  const vantrel::ReplyOutcome outcome = vantrel::JudgeReply(frame, bytes);
  if (outcome == vantrel::ReplyOutcome::ReadData) {
    const bool multiStation = Load(info->multiStation) != 0;
    std::lock_guard lock(imageMutex);
    vantrel::DecodeReadReply(bytes, frame, localRegister, multiStation);
  }

  if (outcome == vantrel::ReplyOutcome::ReadData || outcome == vantrel::ReplyOutcome::WriteAck) {
    setCommFailed(false);
    // Failures of earlier requests do not count against the next one.
    Store(info->retryCount, 0);
    outstanding_ = false;
    vantrel::Increment(info->framesDone);
    AdvanceList(*info, false);
    return vantrel::kResultGood;
  }

  const int kind = frame.var.kind;
  scanCount_.store(0, std::memory_order_relaxed);
  Store(info->scanComplete, 0);
  if (vantrel::Increment(info->retryCount) <= Load(info->maxRetries)) return vantrel::kResultRetry;
  Store(info->retryCount, 0);
  outstanding_ = false;
  setCommFailed(true);
  AdvanceList(*info, true);
  return vantrel::AbandonedResult(vantrel::ResultBase(outcome), kind);
}

void Vantrel::AdvanceList(ComInfo &info, bool failed) {
  std::lock_guard lock(listMutex);
  // scanComplete: more good completions in a row than there are cyclic blocks.
  if (!failed && Load(info.scanComplete) == 0) {
    const int count = scanCount_.fetch_add(1, std::memory_order_relaxed) + 1;
    if (static_cast<std::size_t>(count) > readVarList.size()) {
      scanCount_.store(0, std::memory_order_relaxed);
      Store(info.scanComplete, 1);
    }
  }
  switch (lastList_) {
    case Source::WriteVarList:
      // A write the controller acknowledged is in the image, however the line stood when it
      // was sent; applied under both locks, as the dispatch applies it.
      if (!failed && !writeApplied_) WriteLocalRegister(vantrel::WrittenByRequest(sendFrame_.var));
      Leave(writeVarList, failed);
      break;
    case Source::OnceReadVarList:
      Leave(onceReadVarList, failed);
      break;
    case Source::ReadVarList:
      readVarList.Rotate();
      break;
    case Source::NothingYet:
      break;
  }
}
