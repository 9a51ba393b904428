// The polling step: choosing and encoding the next request, and handling its reply.
#include <mutex>

#include "core/com_info_access.h"
#include "core/driver.h"
#include "core/reply_outcome.h"
#include "decode/read_reply.h"
#include "protocol/request.h"

using vantrel::Load;
using vantrel::Store;

ComFrame *Vantrel::ComCommunication() {
  ComInfo *info = comInfo();
  if (info == nullptr) return nullptr;
  // Until DataCom has dealt with it, the outstanding request is handed out again.
  if (sendFrame) return &*sendFrame;

  std::lock_guard lock(listMutex);
  // Writes first, then one-shot reads, then the cyclic blocks; neither queue keeps the line for
  // more than kMaxStreak selections in a row. An entry that can never be sent leaves its list
  // at once and the choice goes on.
  for (;;) {
    if (!writeVarList.empty() && writeStreak < kMaxStreak) {
      lastList = kFromWriteVarList;
      ++writeStreak;
      if (DispatchWrite(*info)) break;
    } else if (!onceReadVarList.empty() && onceStreak < kMaxStreak) {
      lastList = kFromOnceReadVarList;
      ++onceStreak;
      if (DispatchRead(*info, kFromOnceReadVarList)) break;
    } else if (!readVarList.empty()) {
      lastList = kFromReadVarList;
      writeStreak = 0;
      onceStreak = 0;
      if (DispatchRead(*info, kFromReadVarList)) break;
    } else {
      writeStreak = 0;
      onceStreak = 0;
      Store(info->scanComplete, 1);
      return nullptr;
    }
  }
  return &*sendFrame;
}

void Vantrel::Issue(ComInfo &info, ComFrame frame) {
  sendFrame.emplace(std::move(frame));
  Store(info.framesDone, 0);
  Store(info.framesPerVar, 1);
}

bool Vantrel::DispatchWrite(ComInfo &info) {
  const VarInfo &head = writeVarList.front();
  std::optional<ComFrame> frame = vantrel::BuildWriteRequest(head);
  if (!frame) {
    Leave(writeVarList, true);
    return false;
  }
  Issue(info, std::move(*frame));
  // The image shows the value at once, unless the line is down: then the host's write already
  // put it there when it was queued.
  if (!commFailed()) WriteLocalRegister(head);
  return true;
}

bool Vantrel::DispatchRead(ComInfo &info, int from) {
  const bool once = from == kFromOnceReadVarList;
  std::optional<ComFrame> frame =
      vantrel::BuildReadRequest(once ? onceReadVarList.front() : readVarList.front());
  if (!frame) {
    if (!once) {
      readVarList.RemoveFront();
    } else {
      Leave(onceReadVarList, true);
    }
    return false;
  }
  Issue(info, std::move(*frame));
  return true;
}

int Vantrel::DataCom(const QByteArray *reply) {
  ComInfo *info = comInfo();
  if (info == nullptr || !sendFrame) return vantrel::kResultNoRequest;
  static const QByteArray kNothing;
  const QByteArray &bytes = reply != nullptr ? *reply : kNothing;

  const ComFrame &frame = *sendFrame;
  const vantrel::Outcome outcome = vantrel::JudgeReply(frame, bytes);
  if (outcome == vantrel::Outcome::ReadData) {
    const bool multiStation = Load(info->multiStation) != 0;
    std::lock_guard lock(imageMutex);
    vantrel::DecodeReadReply(bytes, frame, localRegister, multiStation);
  }

  if (outcome == vantrel::Outcome::ReadData || outcome == vantrel::Outcome::WriteAck) {
    setCommFailed(false);
    // Failures of earlier requests do not count against the next one.
    Store(info->retryCount, 0);
    sendFrame.reset();
    if (vantrel::Increment(info->framesDone) < Load(info->framesPerVar))
      return vantrel::kResultGood;
    AdvanceList(*info, false);
    return vantrel::kResultGood;
  }

  const int kind = frame.var.kind;
  scanCount.store(0, std::memory_order_relaxed);
  Store(info->scanComplete, 0);
  if (vantrel::Increment(info->retryCount) <= Load(info->maxRetries)) return vantrel::kResultRetry;
  Store(info->retryCount, 0);
  sendFrame.reset();
  setCommFailed(true);
  AdvanceList(*info, true);
  return vantrel::AbandonedResult(outcome, kind);
}

void Vantrel::AdvanceList(ComInfo &info, bool failed) {
  std::lock_guard lock(listMutex);
  // scanComplete: more good completions in a row than there are cyclic blocks.
  if (!failed && Load(info.scanComplete) == 0) {
    const int count = scanCount.fetch_add(1, std::memory_order_relaxed) + 1;
    if (static_cast<std::size_t>(count) > readVarList.size()) {
      scanCount.store(0, std::memory_order_relaxed);
      Store(info.scanComplete, 1);
    }
  }
  switch (lastList) {
    case kFromWriteVarList:
      Leave(writeVarList, failed);
      break;
    case kFromOnceReadVarList:
      Leave(onceReadVarList, failed);
      break;
    case kFromReadVarList:
      readVarList.Rotate();
      break;
    default:
      break;
  }
}
