#include "poll/write_queue.h"

#include <algorithm>

namespace vantrel::poll {

bool WriteQueue::Add(Source source, const host::WriteRequest &write) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    incoming_.push_back(Write{source, write, {}, 0, 0, false, false, false, {}});
    ++pending_;
  }
  if (source == Source::Set) output_.Out(QStringLiteral("set %1: queued\n").arg(write.text));
  return true;
}

void WriteQueue::Close() {
  const std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
}

bool WriteQueue::Waiting() const {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!incoming_.empty()) return true;
  }
  // Read without the lock, so this is for the communication thread. A write only partly fed still
  // counts as waiting.
  return nextToFeed_ < writes_.size();
}

void WriteQueue::Feed(const ComInfo &info, const QString &refusal) {
  if (pending_.load() == 0) return;
  TakeIncoming();
  while (nextToFeed_ < writes_.size() && inDriver_ < vantrel::kMaxQueueEntries) {
    Write &write = writes_[nextToFeed_];
    if (!refusal.isEmpty() && write.fed == 0) {
      Report(write, refusal);
      ++nextToFeed_;
      continue;
    }
    const int varId = static_cast<int>(nextToFeed_) + 1;
    if (write.fed == 0 && write.records.isEmpty()) {
      write.records = host::WriteRecords(
          write.request,
          write.source == Source::Option ? host::kOptionWriteKind : host::kSetWriteKind, varId,
          info);
      if (write.records.isEmpty()) {
        Report(write, "failed");  // nothing the driver could send
        ++nextToFeed_;
        continue;
      }
    }
    while (write.fed < write.records.size() && inDriver_ < vantrel::kMaxQueueEntries) {
      api_.AddListWriteVar(&write.records[write.fed]);
      ++write.fed;
      ++write.inDriver;
      ++inDriver_;
    }
    if (write.fed < write.records.size()) return;  // the rest when there is room
    write.records = QList<VarInfo>();              // all in the driver: the records are its now
    ++nextToFeed_;
  }
}

void WriteQueue::Attempted(int kind, int varId, bool sent, const QString &why) {
  if (kind != host::kOptionWriteKind && kind != host::kSetWriteKind) return;
  if (varId < 1 || static_cast<std::size_t>(varId) > writes_.size()) return;
  Write &write = writes_[static_cast<std::size_t>(varId) - 1];
  write.sent = write.sent || sent;
  if (!why.isEmpty()) write.why = why;
}

bool WriteQueue::Take(const host::DriverEvent &event) {
  if (event.kind != host::kOptionWriteKind && event.kind != host::kSetWriteKind) return false;
  if (event.varId < 1 || static_cast<std::size_t>(event.varId) > writes_.size()) return false;
  Write &write = writes_[static_cast<std::size_t>(event.varId) - 1];
  const Source source = event.kind == host::kOptionWriteKind ? Source::Option : Source::Set;
  if (write.source != source || write.reported) return false;
  // Every record of the write queued so far has left the driver's queue.
  inDriver_ -= write.inDriver;
  write.inDriver = 0;
  if (event.status != vantrel::kStatusDone) write.anyFailed = true;
  const bool allFed = write.fed > 0 && write.records.isEmpty();
  if (!allFed) return true;
  if (!write.anyFailed) {
    Report(write, "done");
  } else if (write.sent) {
    Report(write, QStringLiteral("not confirmed: %1, it may have been written")
                      .arg(write.why.isEmpty() ? QStringLiteral("no acknowledgement") : write.why));
  } else {
    Report(write, "failed");
  }
  return true;
}

void WriteQueue::Abandon() {
  // Closed before the last transfer, so that no write can slip in afterwards and go unreported.
  Close();
  TakeIncoming();
  for (Write &write : writes_) {
    if (write.reported) continue;
    Report(write, write.fed > 0 ? "not confirmed" : "not sent");
  }
}

void WriteQueue::TakeIncoming() {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (!incoming_.empty()) {
    // This can reallocate writes_, so no reference to a Write may be held across the call.
    writes_.push_back(std::move(incoming_.front()));
    incoming_.pop_front();
  }
}

void WriteQueue::Report(Write &write, const char *outcome) {
  Report(write, QLatin1String(outcome));
}

void WriteQueue::Report(Write &write, const QString &outcome) {
  write.reported = true;
  const bool done = outcome == QLatin1String("done");
  if (!done) ++failed_;
  --pending_;
  output_.Note(
      QStringLiteral("%1 %2: %3")
          .arg(write.source == Source::Option ? QStringLiteral("write") : QStringLiteral("set"),
               write.request.text, outcome));
}

}  // namespace vantrel::poll
