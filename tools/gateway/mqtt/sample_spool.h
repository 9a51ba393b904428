// The MQTT side's store and forward: samples wait here, in order, each with its own time in its
// payload, until the broker has acknowledged them. In memory, or in a directory, where every
// change is in the file before the call returns, so that a gateway killed at any moment finds on
// its next start exactly what was not yet delivered.
//
// On disk: DIR/spool.log, an append-only log of records (a sample, or "n delivered"), each with
// its length and a CRC-32; rewritten with only what is waiting (to spool.log.tmp, synced to the
// disk and renamed over it) on opening and whenever the delivered records outgrow it, so that the
// file never holds much more than twice max. Appends are not synced: a power cut may lose the
// newest records, never the log. Reading it, a record torn at the end (a kill or a power cut
// mid-write) is left out; a damaged one elsewhere is skipped and reading goes on at the next
// whole record, and the damaged file is kept aside (spool.log.damaged-TIME) before the rewrite.
// DIR/spool.lock is held (flock) while a spool is open: two gateways never share a directory.
//
//   SampleSpool spool;
//   if (!spool.Open(dir, max, error)) ...;
//   spool.Push({topic, payload});                 // the poller's thread
//   next = spool.Take(next, room, batch);         // the connection's thread: publish the batch
//   ... acknowledged, with all before it: spool.PopThrough(place);
#ifndef VANTREL_GATEWAY_SAMPLE_SPOOL_H
#define VANTREL_GATEWAY_SAMPLE_SPOOL_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace vantrel::gateway {

struct SpooledSample {
  QByteArray topic;
  QByteArray payload;
  // Whose sample, for the bridge: the tag's index, in memory only (-1: a set's result, or a
  // sample an earlier run left on disk).
  int tag = -1;
  friend bool operator==(const SpooledSample &a, const SpooledSample &b) {
    return a.topic == b.topic && a.payload == b.payload;
  }
};

// What opening found damaged in spool.log (a torn last record is no damage).
struct SpoolDamage {
  // Records skipped: each damaged stretch counts the records its lengths still lead through, at
  // least one (a stretch of zeros or garbage tells no more).
  std::uint64_t records = 0;
  std::int64_t bytes = 0;  // of the stretches skipped
  QString keptAs;          // the damaged file's name now, next to the spool
  QStringList removed;     // the oldest damaged files kept before, removed to make room
};

inline constexpr std::size_t kDefaultSpoolMax = 100000;
// Damaged files kept aside at most: the newest, so that a disk that keeps failing does not fill
// the directory with copies.
inline constexpr int kDamagedFilesKept = 8;
// The most a sample may carry, topic and payload together; a larger one is dropped (and counted)
// rather than kept, as the log's records are read back no larger than this.
inline constexpr std::size_t kMaxSpooledBytes = std::size_t{1} << 20;

// Thread-safe: Push from one thread, Front and Pop from another.
class SampleSpool {
 public:
  SampleSpool() = default;
  ~SampleSpool();
  SampleSpool(const SampleSpool &) = delete;
  SampleSpool &operator=(const SampleSpool &) = delete;

  // Starts over. dir empty: in memory only. max >= 1: the most samples kept, the oldest dropped
  // first (and counted). With a dir (made if missing), takes its lock, loads what a previous run
  // left there (in order; a torn last record is left out, damaged records are skipped and the
  // file kept aside: Damage) and keeps every change on disk before Push or Pop returns. False
  // with the reason: max 0, the directory in use by another spool, a spool.log that is no spool,
  // the files not readable or writable.
  bool Open(const QString &dir, std::size_t max, QString &error);
  // What the last Open skipped as damaged; records 0 when nothing was.
  SpoolDamage Damage() const;

  void Push(SpooledSample sample);
  // Each of samples, in order, as Push would, under one lock and in one write; samples is left
  // empty.
  void PushAll(std::vector<SpooledSample> &samples);
  // The oldest not yet delivered; place, when given, is its place in the spool's history (the
  // samples removed before it), for PopAt.
  std::optional<SpooledSample> Front(std::uint64_t *place = nullptr) const;
  // The front was delivered (acknowledged); nothing when the spool is empty.
  void Pop();
  // The sample Front gave at place was delivered: popped if it is still the front. A full spool
  // may have dropped it while it was on its way (it is then counted as dropped, and the sample
  // after it was not sent yet): false, and nothing is popped.
  bool PopAt(std::uint64_t place);

  // Up to max samples from place from on (from the front when from is before it, as when the
  // samples there were dropped as full), appended to out; the place after the last one taken
  // (from, or the front's place, when none was). They stay until popped: sent, not delivered.
  std::uint64_t Take(std::uint64_t from, std::size_t max, std::vector<SpooledSample> &out) const;
  // Every sample up to and including place was delivered: popped, in one record on disk. Those
  // a full spool dropped meanwhile are not popped again; the count popped.
  std::size_t PopThrough(std::uint64_t place);
  // PopThrough(through), then Take(from, max, out), under one lock: an acknowledgement's work.
  std::uint64_t PopThroughAndTake(std::uint64_t through, std::uint64_t from, std::size_t max,
                                  std::vector<SpooledSample> &out);
  // The front's place: the samples removed before it.
  std::uint64_t FrontPlace() const;

  std::size_t Size() const;
  // Dropped as full (or too large to keep), this run; also what a smaller max left out on
  // opening.
  std::uint64_t Dropped() const;
  // Empty while the file holds every waiting sample; else why it does not (a full disk): the
  // samples are still kept in memory, and the file is written whole again a few changes later.
  QString DiskError() const;

 private:
  void CloseLocked();
  bool LoadLocked(QString &error);
  // Reads the records of the log's bytes after its beginning.
  void ParseLocked(const char *data, std::int64_t size);
  void ApplyLocked(const char *body, std::uint32_t length, std::size_t &leftOut);
  bool KeepAsideLocked(QString &error);
  bool RewriteLocked(QString &error);
  void SyncDirectoryLocked() const;
  void AppendLocked(const QByteArray &records, std::size_t count);
  bool PopLocked();
  // Kept at the back, the oldest dropped when full; its records appended to records.
  void PushLocked(SpooledSample &sample, QByteArray &records, std::size_t &count);
  std::uint64_t TakeLocked(std::uint64_t from, std::size_t max,
                           std::vector<SpooledSample> &out) const;
  std::size_t PopThroughLocked(std::uint64_t place);
  QString PathOf(const char *name) const;

  mutable std::mutex mutex_;
  std::deque<SpooledSample> items_;
  std::size_t max_ = kDefaultSpoolMax;
  std::uint64_t dropped_ = 0;
  std::uint64_t removed_ = 0;  // popped or dropped from the front, this run: the front's place

  // On disk (dir_ not empty).
  QString dir_;
  int lockFd_ = -1;
  int logFd_ = -1;
  std::size_t fileRecords_ = 0;  // records in spool.log, delivered or not
  SpoolDamage damage_;
  QString diskError_;
  std::size_t changesSinceFailure_ = 0;
  std::size_t retryAfter_ = 1;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SAMPLE_SPOOL_H
