#include "host/output.h"

#include <sys/stat.h>

#include <chrono>

namespace vantrel::host {

namespace {

// A writer that falls behind (a pipe nobody empties) holds up the posters rather than memory.
constexpr size_t kMaxQueued = 4096;

// Whether two streams end up in the same file, pipe or terminal; so it is taken when unknown.
bool SameTarget(std::FILE *a, std::FILE *b) {
  struct stat sa {};
  struct stat sb {};
  if (::fstat(::fileno(a), &sa) != 0 || ::fstat(::fileno(b), &sb) != 0) return true;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Output::Output(std::FILE *out, std::FILE *err, std::atomic<bool> *stopOnFailure)
    : out_(out),
      err_(err),
      stopOnFailure_(stopOnFailure),
      sharedTarget_(SameTarget(out, err)),
      writer_([this] { Write(); }) {}

Output::~Output() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  posted_.notify_all();
  writer_.join();
}

namespace {
std::atomic<const char *> program{"vantrel-poll"};
}  // namespace

void Output::SetProgram(const char *name) {
  program.store(name);
}

QString Output::Prefixed(const QString &line) {
  return QLatin1String(program.load()) + QStringLiteral(": ") + line;
}

void Output::Out(QString text) {
  Post([&](Item &item) { item.text = std::move(text); });
}
void Output::Out(Maker make) {
  Post([&](Item &item) { item.make = std::move(make); });
}
void Output::Note(QString line) {
  Post([&](Item &item) {
    item.toErr = true;
    item.text = std::move(line);
  });
}
void Output::Note(Maker make) {
  Post([&](Item &item) {
    item.toErr = true;
    item.make = std::move(make);
  });
}
void Output::Complain(const QString &line) {
  Note(Prefixed(line));
}

void Output::SetScanFormatter(ScanFormatter formatter, DrawnTable table) {
  const std::lock_guard<std::mutex> lock(mutex_);
  formatter_ = std::move(formatter);
  table_ = std::move(table);
}

void Output::OutScan(Clock::time_point at, int scan, const quint16 *values, qsizetype count,
                     const ReadStatus *statuses) {
  Post([&](Item &item) {
    item.scan = true;
    item.at = at;
    item.number = scan;
    item.first = values_.size();
    item.count = count > 0 ? count : 0;
    values_.insert(values_.end(), values, values + item.count);
    if (statuses != nullptr) {
      statuses_.insert(statuses_.end(), statuses, statuses + item.count);
    } else {
      statuses_.insert(statuses_.end(), static_cast<size_t>(item.count), ReadStatus::Good);
    }
  });
}

template <typename Fill>
void Output::Post(Fill fill) {
  bool wake = false;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return queue_.size() < kMaxQueued; });
    fill(queue_.emplace_back());
    ++posts_;
    wake = idle_;  // a gathering writer comes back by itself
  }
  if (wake) posted_.notify_one();
}

void Output::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  const long long target = posts_;
  if (done_ >= target) return;
  flushWanted_ = true;
  posted_.notify_one();
  written_.wait(lock, [&] { return done_ >= target; });
}

void Output::Write() {
  // At a high rate more is posted soon after a write: it is gathered this long, so that the
  // streams get one write for many scans rather than one each.
  constexpr std::chrono::milliseconds kGather{5};
  std::unique_lock<std::mutex> lock(mutex_);
  Clock::time_point lastWrite{};
  for (;;) {
    idle_ = true;
    posted_.wait(lock, [&] { return closing_ || flushWanted_ || !queue_.empty(); });
    idle_ = false;
    if (!closing_ && !flushWanted_ && Clock::now() < lastWrite + kGather) {
      posted_.wait_until(lock, lastWrite + kGather, [&] { return closing_ || flushWanted_; });
    }
    flushWanted_ = false;
    if (queue_.empty()) {
      if (closing_) return;
      continue;
    }
    batch_.swap(queue_);
    batchValues_.swap(values_);
    batchStatuses_.swap(statuses_);
    lock.unlock();
    room_.notify_all();
    WriteBatch();
    lastWrite = Clock::now();
    const auto written = static_cast<long long>(batch_.size());
    batch_.clear();
    batchValues_.clear();
    batchStatuses_.clear();
    lock.lock();
    done_ += written;
    written_.notify_all();
  }
}

void Output::WriteBatch() {
  // Each stream gets one write for its share of the batch. When both streams go to the same
  // place (2>&1, a terminal) their order there is kept: a run of items on one stream is written
  // and flushed before the other stream is written to.
  // A table drawn in place is taken off the screen before text on the error stream and drawn
  // again after it, when the text would otherwise land under it (and be drawn over).
  const bool stepAround = sharedTarget_ && table_.lift && table_.redraw;
  bool lifted = false;
  int last = -1;
  bool failed = false;
  const auto put = [&](int which) {
    std::FILE *stream = which == 1 ? err_ : out_;
    std::string &bytes = bytes_[which];
    if (bytes.empty()) return;
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
    if (std::ferror(stream) != 0 && which == 0) failed = true;
    bytes.clear();
  };
  for (Item &item : batch_) {
    const int which = item.toErr ? 1 : 0;
    if (sharedTarget_ && last >= 0 && which != last) put(last);
    last = which;
    if (stepAround && which == 1 && !lifted && table_.lift(bytes_[0])) {
      lifted = true;
      put(0);  // the table off the screen before the text is written
    } else if (lifted && which == 0) {
      lifted = false;
      if (!item.scan) table_.redraw(bytes_[0]);  // a scan draws the next table there
    }
    std::string &bytes = bytes_[which];
    if (item.scan) {
      // Set before the scans were posted, and left alone until they are written.
      if (formatter_) {
        formatter_(bytes, item.at, item.number, batchValues_.data() + item.first,
                   batchStatuses_.data() + item.first, item.count);
      }
      continue;
    }
    const QByteArray text = (item.make ? item.make() : item.text).toUtf8();
    bytes.append(text.constData(), static_cast<size_t>(text.size()));
    if (item.toErr) bytes += '\n';
  }
  if (lifted) table_.redraw(bytes_[0]);
  put(1);
  put(0);
  if (failed && stopOnFailure_ != nullptr) stopOnFailure_->store(true);
}

}  // namespace vantrel::host
