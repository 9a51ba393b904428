#include "gateway/mqtt/sample_spool.h"

#include <QtCore/QDateTime>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QtEndian>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace vantrel::gateway {

namespace {

// The log begins with this, so that a file that is no spool is never taken for one (or
// overwritten); then records: a 32-bit length of the body, its CRC-32, the body (little-endian).
constexpr char kMagic[8] = {'V', 'T', 'S', 'P', 'O', 'O', 'L', '1'};
constexpr qint64 kMagicSize = sizeof kMagic;
constexpr qint64 kRecordHead = 8;

// A body: a kind byte, then for a sample the topic's length, the topic and the payload; for
// "delivered" how many of the oldest were delivered (or dropped as full).
enum Kind : char { kSample = 1, kDelivered = 2 };
constexpr qint64 kSampleHead = 5;
constexpr qint64 kDeliveredBody = 5;
// A length past this is damage, never a sample: nothing that large is read or allocated.
constexpr qint64 kMaxBody = kSampleHead + static_cast<qint64>(kMaxSpooledBytes);

// Rewriting waits until the delivered records are as many as the waiting ones (so that each is
// copied a bounded number of times), or this many while few wait.
constexpr std::size_t kLeastSlack = 1024;
// While the disk refuses writes the file is written whole again after 1, 2, 4, ... changes.
constexpr std::size_t kLongestRetry = 4096;
// Rewriting writes in pieces of about this much.
constexpr int kWritePiece = 1 << 20;

constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) != 0 ? 0xEDB88320U ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}();

std::uint32_t Crc32(const char *data, std::size_t size) {
  std::uint32_t c = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i)
    c = kCrcTable[(c ^ static_cast<unsigned char>(data[i])) & 0xFFU] ^ (c >> 8);
  return c ^ 0xFFFFFFFFU;
}

void PutU32(QByteArray &out, std::uint32_t value) {
  char bytes[4];
  qToLittleEndian(value, bytes);
  out.append(bytes, 4);
}

std::uint32_t GetU32(const char *p) {
  return qFromLittleEndian<std::uint32_t>(p);
}

void AppendRecord(QByteArray &out, const QByteArray &body) {
  PutU32(out, static_cast<std::uint32_t>(body.size()));
  PutU32(out, Crc32(body.constData(), static_cast<std::size_t>(body.size())));
  out.append(body);
}

void AppendSample(QByteArray &out, const SpooledSample &sample) {
  QByteArray body;
  body.reserve(static_cast<int>(kSampleHead) + sample.topic.size() + sample.payload.size());
  body.append(kSample);
  PutU32(body, static_cast<std::uint32_t>(sample.topic.size()));
  body.append(sample.topic);
  body.append(sample.payload);
  AppendRecord(out, body);
}

void AppendDelivered(QByteArray &out, std::uint32_t count) {
  QByteArray body;
  body.append(kDelivered);
  PutU32(body, count);
  AppendRecord(out, body);
}

QString Reason(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}

// All of it, or false with errno set (a short write of a full disk is told as such).
bool WriteAll(int fd, const char *data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Up to size bytes; fewer only at the end of the file. -1 on a read error.
qint64 ReadFull(QFile &file, char *data, qint64 size) {
  qint64 done = 0;
  while (done < size) {
    const qint64 n = file.read(data + done, size - done);
    if (n < 0) return -1;
    if (n == 0) break;
    done += n;
  }
  return done;
}

// The log read forward through a window of about a megabyte: a record at a place is at hand
// whole, what lies before the place is let go. Places asked for never go back.
class LogWindow {
 public:
  LogWindow(QFile &file, qint64 size) : file_(file), size_(size) {}

  // Bytes at .. at + n of the file; null when the file ends first or a read failed (Failed).
  const char *At(qint64 at, qint64 n) {
    if (at < start_ || n < 0 || n > size_ - at) return nullptr;
    if (at + n > start_ + buffer_.size() && !Fill(at, n)) return nullptr;
    return buffer_.constData() + (at - start_);
  }
  qint64 Size() const { return size_; }
  bool Failed() const { return failed_; }

 private:
  bool Fill(qint64 at, qint64 n) {
    const qint64 end = start_ + buffer_.size();
    if (at > end) {
      // Past what was read: the reads go on from at.
      buffer_.clear();
      if (!file_.seek(at)) {
        failed_ = true;
        return false;
      }
    } else {
      buffer_.remove(0, static_cast<int>(at - start_));
    }
    start_ = at;
    const qint64 want = std::min(size_ - start_, std::max<qint64>(n, kWritePiece));
    const qint64 have = buffer_.size();
    buffer_.resize(static_cast<int>(want));
    const qint64 got = ReadFull(file_, buffer_.data() + have, want - have);
    if (got < 0) {
      failed_ = true;
      buffer_.resize(static_cast<int>(have));
      return false;
    }
    if (got < want - have) {
      // Shorter than it said when opened: it ends here.
      buffer_.resize(static_cast<int>(have + got));
      size_ = start_ + buffer_.size();
    }
    return n <= buffer_.size();
  }

  QFile &file_;
  qint64 size_;
  qint64 start_ = 0;  // the file's place of the buffer's first byte
  QByteArray buffer_;
  bool failed_ = false;
};

// The length in a record's head at at, when it is one this spool could have written; else 0.
std::uint32_t LengthAt(LogWindow &log, qint64 at) {
  const char *head = log.At(at, kRecordHead);
  if (head == nullptr) return 0;
  const std::uint32_t length = GetU32(head);
  return length <= static_cast<std::uint32_t>(kMaxBody) ? length : 0;
}

// The size of the whole record at at: its length within the bound and the file, its body of a
// kind and shape this spool writes, and its checksum right; else 0. The length is not under the
// checksum, but a wrong one frames a body whose checksum fails (bar one chance in 2^32).
qint64 RecordAt(LogWindow &log, qint64 at) {
  const std::uint32_t length = LengthAt(log, at);
  if (length == 0) return 0;
  const char *record = log.At(at, kRecordHead + length);
  if (record == nullptr) return 0;
  const char *body = record + kRecordHead;
  const bool shaped =
      (body[0] == kSample && length >= kSampleHead && GetU32(body + 1) <= length - kSampleHead) ||
      (body[0] == kDelivered && length == kDeliveredBody);
  if (!shaped || Crc32(body, length) != GetU32(record + 4)) return 0;
  return kRecordHead + length;
}

// The record at at is cut off by the end of the file: in its head, or in the body its length
// gives. What a kill or a power cut mid-write leaves.
bool TornAt(LogWindow &log, qint64 at) {
  if (log.Size() - at < kRecordHead) return true;
  const std::uint32_t length = LengthAt(log, at);
  return length > 0 && length > log.Size() - at - kRecordHead;
}

// Where the length in the head at at leads (the next record's place, when it is right); -1 when
// it leads nowhere.
qint64 NextByLength(LogWindow &log, qint64 at) {
  const std::uint32_t length = LengthAt(log, at);
  return length > 0 ? at + kRecordHead + length : -1;
}

const QString kDamagedPrefix = QStringLiteral("spool.log.damaged-");
// yyyyMMddTHHmmssZ
constexpr int kStampSize = 16;
// Damaged files kept aside in one second, at most: a bound on trying names.
constexpr int kMostInASecond = 1000;

// A damaged file's place among those kept: its time, then its number within the second (1 for
// none). Nothing for another file.
std::optional<std::pair<QString, int>> DamagedOrder(const QString &name) {
  if (!name.startsWith(kDamagedPrefix)) return std::nullopt;
  const QString stamp = name.mid(kDamagedPrefix.size(), kStampSize);
  const QString rest = name.mid(kDamagedPrefix.size() + kStampSize);
  if (stamp.size() != kStampSize) return std::nullopt;
  if (rest.isEmpty()) return std::make_pair(stamp, 1);
  bool ok = false;
  const int n = rest.mid(1).toInt(&ok);
  if (!rest.startsWith(QLatin1Char('-')) || !ok || n < 2) return std::nullopt;
  return std::make_pair(stamp, n);
}

}  // namespace

SampleSpool::~SampleSpool() {
  const std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

QString SampleSpool::PathOf(const char *name) const {
  return QDir(dir_).filePath(QString::fromLatin1(name));
}

void SampleSpool::CloseLocked() {
  if (logFd_ >= 0) ::close(logFd_);
  // Closing the descriptor releases the lock.
  if (lockFd_ >= 0) ::close(lockFd_);
  logFd_ = -1;
  lockFd_ = -1;
  dir_.clear();
  removed_ += items_.size();  // a place Front gave before is no sample's now
  items_.clear();
  dropped_ = 0;
  damage_ = SpoolDamage{};
  fileRecords_ = 0;
  diskError_.clear();
  changesSinceFailure_ = 0;
  retryAfter_ = 1;
}

bool SampleSpool::Open(const QString &dir, std::size_t max, QString &error) {
  const std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  if (max == 0) {
    error = QStringLiteral("the spool must keep at least 1 sample");
    return false;
  }
  max_ = max;
  if (dir.isEmpty()) return true;

  dir_ = dir;
  if (!QDir().mkpath(dir)) {
    error = QStringLiteral("cannot make the spool directory %1").arg(dir);
    CloseLocked();
    return false;
  }
  // Nothing in the directory is read or changed before the lock is ours.
  const QString lockPath = PathOf("spool.lock");
  lockFd_ = ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd_ < 0) {
    error = QStringLiteral("%1: %2").arg(lockPath, Reason(errno));
    CloseLocked();
    return false;
  }
  int locked = 0;
  do {
    locked = ::flock(lockFd_, LOCK_EX | LOCK_NB);
  } while (locked < 0 && errno == EINTR);
  if (locked < 0) {
    const int why = errno;
    if (why == EWOULDBLOCK) {
      char pid[24] = {};
      const ssize_t n = ::pread(lockFd_, pid, sizeof pid - 1, 0);
      const QString holder = QString::fromLatin1(pid, n > 0 ? static_cast<int>(n) : 0).trimmed();
      error =
          QStringLiteral(
              "%1 is the spool of another running gateway%2: give each gateway a "
              "directory of its own")
              .arg(dir, holder.isEmpty() ? QString() : QStringLiteral(" (process %1)").arg(holder));
    } else {
      error = QStringLiteral("cannot lock %1: %2").arg(lockPath, Reason(why));
    }
    CloseLocked();
    return false;
  }
  // Who holds it, for the message of a gateway refused; the lock itself is what counts.
  const QByteArray pid = QByteArray::number(static_cast<qlonglong>(::getpid())) + '\n';
  if (::ftruncate(lockFd_, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::pwrite(lockFd_, pid.constData(), pid.size(), 0);
  }

  // A rewrite a kill cut short: the log it was to replace is still whole.
  ::unlink(QFile::encodeName(PathOf("spool.log.tmp")).constData());
  if (!LoadLocked(error) || (damage_.records > 0 && !KeepAsideLocked(error)) ||
      !RewriteLocked(error)) {
    CloseLocked();
    return false;
  }
  return true;
}

bool SampleSpool::LoadLocked(QString &error) {
  const QString path = PathOf("spool.log");
  QFile file(path);
  if (!file.exists()) return true;
  if (!file.open(QIODevice::ReadOnly)) {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  }
  const auto readError = [&] {
    error = QStringLiteral("%1: %2").arg(path, file.errorString());
    return false;
  };
  LogWindow log(file, file.size());
  const char *magic = log.At(0, kMagicSize);
  if (log.Failed()) return readError();
  if (log.Size() == 0) return true;  // made and never written: nothing waits
  if (magic == nullptr || std::memcmp(magic, kMagic, sizeof kMagic) != 0) {
    error = QStringLiteral(
                "%1 is no sample spool (it does not begin as one): move it away or "
                "give another directory")
                .arg(path);
    return false;
  }

  // The oldest are kept out of memory once more than max wait, yet still counted, as a later
  // "delivered" record counts from the oldest.
  std::size_t leftOut = 0;
  qint64 at = kMagicSize;
  while (at < log.Size()) {
    if (const qint64 size = RecordAt(log, at); size > 0) {
      ApplyLocked(log.At(at, size) + kRecordHead, static_cast<std::uint32_t>(size - kRecordHead),
                  leftOut);
      at += size;
      continue;
    }
    if (log.Failed()) return readError();
    // Damaged here, or the last record torn: the next whole record is looked for a byte on at a
    // time, and the records the stretch's lengths still lead through are counted meanwhile.
    const bool torn = TornAt(log, at);
    std::uint64_t records = 1;
    qint64 chained = NextByLength(log, at);
    qint64 next = at + 1;
    for (; next < log.Size(); ++next) {
      if (RecordAt(log, next) > 0) break;
      // A place the lengths lead to counts when it reads as a head: a length made shorter leads
      // into its own body, which does not.
      if (next == chained) {
        chained = NextByLength(log, next);
        if (chained >= 0) ++records;
      }
    }
    if (log.Failed()) return readError();
    if (next >= log.Size() && torn) break;  // a kill or a power cut mid-write: no damage
    damage_.records += records;
    damage_.bytes += next - at;
    at = next;
  }
  dropped_ += leftOut;
  return true;
}

void SampleSpool::ApplyLocked(const char *body, std::uint32_t length, std::size_t &leftOut) {
  if (body[0] == kSample) {
    const std::uint32_t topicSize = GetU32(body + 1);
    const char *topic = body + kSampleHead;
    const char *payload = topic + topicSize;
    items_.push_back({QByteArray(topic, static_cast<int>(topicSize)),
                      QByteArray(payload, static_cast<int>(length - kSampleHead - topicSize))});
    if (items_.size() > max_) {
      items_.pop_front();
      ++leftOut;
    }
    return;
  }
  std::size_t delivered = GetU32(body + 1);
  const std::size_t fromLeftOut = std::min(delivered, leftOut);
  leftOut -= fromLeftOut;
  delivered = std::min(delivered - fromLeftOut, items_.size());
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(delivered));
}

// Under a name of its own next to the spool, never over an earlier one: linked, so that
// spool.log stays whole until the rewrite replaces it; renamed where the file system has no
// links. The oldest beyond kDamagedFilesKept are removed.
bool SampleSpool::KeepAsideLocked(QString &error) {
  const QString path = PathOf("spool.log");
  const QByteArray pathName = QFile::encodeName(path);
  const QString stamp =
      QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
  const auto keptBefore = [this] {
    std::vector<std::pair<std::pair<QString, int>, QString>> kept;
    const QStringList names =
        QDir(dir_).entryList({kDamagedPrefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden);
    for (const QString &name : names) {
      if (const auto order = DamagedOrder(name)) kept.emplace_back(*order, name);
    }
    std::sort(kept.begin(), kept.end());
    return kept;
  };
  // After those of the same second, so that the order of the names is the order they were made
  // in, even where an older one of the name was removed.
  int n = 1;
  for (const auto &[order, name] : keptBefore()) {
    if (order.first == stamp) n = std::max(n, order.second + 1);
  }
  const QString base = PathOf("spool.log.damaged-") + stamp;
  for (const int last = n + kMostInASecond;; ++n) {
    if (n > last) {
      error = QStringLiteral("%1 is damaged, and no name is free to keep it aside").arg(path);
      return false;
    }
    const QString name = n == 1 ? base : base + QStringLiteral("-%1").arg(n);
    const QByteArray aside = QFile::encodeName(name);
    if (::link(pathName.constData(), aside.constData()) == 0) {
      damage_.keptAs = name;
      break;
    }
    if (errno == EEXIST) continue;
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) {
      error = QStringLiteral("%1 is damaged and cannot be kept aside as %2: %3")
                  .arg(path, name, Reason(errno));
      return false;
    }
    // The lock is ours: no one else makes the name meanwhile.
    if (QFile::exists(name)) continue;
    if (::rename(pathName.constData(), aside.constData()) != 0) {
      error = QStringLiteral("%1 is damaged and cannot be kept aside as %2: %3")
                  .arg(path, name, Reason(errno));
      return false;
    }
    damage_.keptAs = name;
    break;
  }

  const auto kept = keptBefore();
  const std::size_t most = kDamagedFilesKept;
  for (std::size_t i = 0; i + most < kept.size(); ++i) {
    const QString old = QDir(dir_).filePath(kept[i].second);
    if (old == damage_.keptAs) continue;  // a clock set back: this one is kept all the same
    if (QFile::remove(old)) damage_.removed << old;
  }
  return true;
}

// The rename itself on the disk; where the directory cannot be synced the rename still stands
// for every process, and only a power cut could undo it (the old log is then whole).
void SampleSpool::SyncDirectoryLocked() const {
  const int fd = ::open(QFile::encodeName(dir_).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

bool SampleSpool::RewriteLocked(QString &error) {
  const QString path = PathOf("spool.log");
  const QString temp = PathOf("spool.log.tmp");
  const QByteArray tempName = QFile::encodeName(temp);
  const int fd = ::open(tempName.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    error = QStringLiteral("%1: %2").arg(temp, Reason(errno));
    return false;
  }
  const auto fail = [&](const QString &what) {
    error = QStringLiteral("%1: %2").arg(what, Reason(errno));
    ::close(fd);
    ::unlink(tempName.constData());
    return false;
  };
  QByteArray piece(kMagic, sizeof kMagic);
  for (const SpooledSample &sample : items_) {
    AppendSample(piece, sample);
    if (piece.size() >= kWritePiece) {
      if (!WriteAll(fd, piece.constData(), static_cast<std::size_t>(piece.size())))
        return fail(temp);
      piece.clear();
    }
  }
  if (!WriteAll(fd, piece.constData(), static_cast<std::size_t>(piece.size()))) return fail(temp);
  // On the disk before the rename, so that a power cut never leaves a spool.log whose name is
  // new and whose blocks were never written (the gateway would refuse it as no spool).
  if (::fdatasync(fd) != 0) return fail(temp);
  // The old log stays whole until this instant; after it the new one is.
  if (::rename(tempName.constData(), QFile::encodeName(path).constData()) != 0) return fail(path);
  SyncDirectoryLocked();
  // The descriptor now writes the end of spool.log.
  if (logFd_ >= 0) ::close(logFd_);
  logFd_ = fd;
  fileRecords_ = items_.size();
  return true;
}

void SampleSpool::AppendLocked(const QByteArray &records, std::size_t count) {
  if (!diskError_.isEmpty()) {
    // The file lacks changes since the failure: only writing it whole brings it up to date.
    if (++changesSinceFailure_ < retryAfter_) return;
    changesSinceFailure_ = 0;
    QString error;
    if (RewriteLocked(error)) {
      diskError_.clear();
      retryAfter_ = 1;
    } else {
      diskError_ = error;
      retryAfter_ = std::min(retryAfter_ * 2, kLongestRetry);
    }
    return;
  }
  if (!WriteAll(logFd_, records.constData(), static_cast<std::size_t>(records.size()))) {
    // Whatever of it went in is a torn record that ends the log on reading.
    diskError_ = QStringLiteral("%1: %2").arg(PathOf("spool.log"), Reason(errno));
    changesSinceFailure_ = 0;
    retryAfter_ = 1;
    return;
  }
  fileRecords_ += count;
  const std::size_t waiting = items_.size();
  const std::size_t done = fileRecords_ > waiting ? fileRecords_ - waiting : 0;
  if (done >= std::max(waiting, std::min(max_, kLeastSlack))) {
    QString error;
    if (!RewriteLocked(error)) {
      diskError_ = error;
      changesSinceFailure_ = 0;
      retryAfter_ = 1;
    }
  }
}

void SampleSpool::PushLocked(SpooledSample &sample, QByteArray &records, std::size_t &count) {
  const auto size = static_cast<std::size_t>(sample.topic.size()) +
                    static_cast<std::size_t>(sample.payload.size());
  if (size > kMaxSpooledBytes) {
    ++dropped_;
    return;
  }
  const bool onDisk = !dir_.isEmpty();
  if (items_.size() >= max_) {
    items_.pop_front();
    ++removed_;
    ++dropped_;
    if (onDisk) {
      AppendDelivered(records, 1);
      ++count;
    }
  }
  if (onDisk) {
    AppendSample(records, sample);
    ++count;
  }
  items_.push_back(std::move(sample));
}

void SampleSpool::Push(SpooledSample sample) {
  const std::lock_guard<std::mutex> lock(mutex_);
  QByteArray records;
  std::size_t count = 0;
  PushLocked(sample, records, count);
  if (count > 0) AppendLocked(records, count);
}

void SampleSpool::PushAll(std::vector<SpooledSample> &samples) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    QByteArray records;
    std::size_t count = 0;
    for (SpooledSample &sample : samples) PushLocked(sample, records, count);
    if (count > 0) AppendLocked(records, count);
  }
  // Their bytes freed outside the lock.
  samples.clear();
}

std::optional<SpooledSample> SampleSpool::Front(std::uint64_t *place) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (items_.empty()) return std::nullopt;
  if (place != nullptr) *place = removed_;
  return items_.front();
}

void SampleSpool::Pop() {
  const std::lock_guard<std::mutex> lock(mutex_);
  PopLocked();
}

bool SampleSpool::PopAt(std::uint64_t place) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (place != removed_) return false;
  return PopLocked();
}

std::uint64_t SampleSpool::Take(std::uint64_t from, std::size_t max,
                                std::vector<SpooledSample> &out) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return TakeLocked(from, max, out);
}

std::uint64_t SampleSpool::PopThroughAndTake(std::uint64_t through, std::uint64_t from,
                                             std::size_t max, std::vector<SpooledSample> &out) {
  const std::lock_guard<std::mutex> lock(mutex_);
  PopThroughLocked(through);
  return TakeLocked(from, max, out);
}

std::uint64_t SampleSpool::TakeLocked(std::uint64_t from, std::size_t max,
                                      std::vector<SpooledSample> &out) const {
  const std::uint64_t first = std::max(from, removed_);
  const std::uint64_t end = removed_ + items_.size();
  if (first >= end) return first;
  const std::uint64_t count = std::min<std::uint64_t>(end - first, max);
  const auto begin = items_.begin() + static_cast<std::ptrdiff_t>(first - removed_);
  out.insert(out.end(), begin, begin + static_cast<std::ptrdiff_t>(count));
  return first + count;
}

std::size_t SampleSpool::PopThrough(std::uint64_t place) {
  const std::lock_guard<std::mutex> lock(mutex_);
  return PopThroughLocked(place);
}

std::size_t SampleSpool::PopThroughLocked(std::uint64_t place) {
  if (place < removed_ || items_.empty()) return 0;
  const std::size_t count =
      static_cast<std::size_t>(std::min<std::uint64_t>(place - removed_ + 1, items_.size()));
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(count));
  removed_ += count;
  if (!dir_.isEmpty()) {
    QByteArray record;
    AppendDelivered(record, static_cast<std::uint32_t>(count));
    AppendLocked(record, 1);
  }
  return count;
}

std::uint64_t SampleSpool::FrontPlace() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return removed_;
}

bool SampleSpool::PopLocked() {
  if (items_.empty()) return false;
  items_.pop_front();
  ++removed_;
  if (dir_.isEmpty()) return true;
  QByteArray record;
  AppendDelivered(record, 1);
  AppendLocked(record, 1);
  return true;
}

std::size_t SampleSpool::Size() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return items_.size();
}

SpoolDamage SampleSpool::Damage() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return damage_;
}

std::uint64_t SampleSpool::Dropped() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

QString SampleSpool::DiskError() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return diskError_;
}

}  // namespace vantrel::gateway
