// Which elements the gateway polls and how their last cyclic read went, so that a Modbus read is
// answered from the driver's image only while every element it asks for was read well, with
// exception 0x0B while any of them failed, and otherwise by a read of its own.
//
// The cyclic blocks come in the driver's units (words for D, TV, CV and the bit areas, contact
// bytes for T and C); the poll list and the reads in elements (bits, contacts, words).
//
//   PollCoverage coverage(map.poll);
//   coverage.Note(Area::D, 100, 32, true);  // a block read well
//   switch (coverage.Check({Area::D, 100, 10})) ...
#ifndef VANTREL_GATEWAY_POLL_COVERAGE_H
#define VANTREL_GATEWAY_POLL_COVERAGE_H

#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "gateway/elements/element_run.h"

namespace vantrel::gateway {

// The elements [first, end) a cyclic block of the driver's covers.
std::pair<qint64, qint64> BlockElements(Area area, int addr, int count);

enum class Coverage : std::uint8_t {
  Good,       // every element is polled and its last read went well
  Failed,     // an element is polled and its last read failed
  NotPolled,  // an element is not polled, or not read yet: read it when asked
};

// A stretch of a run whose elements all stand alike.
struct CoverageSpan {
  Run run;
  Coverage coverage = Coverage::NotPolled;
  friend bool operator==(const CoverageSpan &, const CoverageSpan &) = default;
};

class PollCoverage {
 public:
  explicit PollCoverage(const std::vector<PollItem> &poll);

  // A cyclic block of the driver's (addr and count in its units) was read: well or not. From the
  // communication thread.
  void Note(Area area, int addr, int count, bool good);
  // How the elements of a run stand; Failed before NotPolled. From any thread.
  Coverage Check(const Run &run) const;
  Coverage Check(const std::vector<Run> &runs) const;
  // The run cut where its elements stop standing alike, in element order: each element as
  // Check would find it alone. From any thread.
  std::vector<CoverageSpan> Spans(const Run &run) const;
  // The run's polled elements back to not read: a write to them failed, and the driver's image
  // holds what was to be written, not what the controller has. From any thread.
  void Forget(const Run &run);
  // A write to the runs is on its way: the driver puts it into its image as it sends it, so
  // until Release (its outcome known) reads of those elements are not answered from the image.
  // From any thread; every Hold has its Release.
  void Hold(const std::vector<Run> &runs);
  void Release(const std::vector<Run> &runs);
  // Every polled element back to not read.
  void Reset();
  // The poll list is now poll (a reload): an element polled before and now keeps how its last
  // read went, one polled only now starts as not read, and the writes on their way hold what
  // they overlap of the new list. From any thread, at once for every reader.
  void Replace(const std::vector<PollItem> &poll);
  // Every polled element failed: the line does not answer, so nothing the image holds was read.
  // Each is good again once a read of its block goes well. From any thread.
  void FailAll();

 private:
  enum class State : std::uint8_t { Unread, Good, Failed };
  struct Item {
    Area area;
    int first;
    std::vector<State> states;  // one per element
    std::vector<int> writing;   // one per element: writes to it on their way
  };

  Coverage CheckLocked(const Run &run) const;
  void AddWriting(const std::vector<Run> &runs, int delta);

  static std::vector<Item> ItemsOf(const std::vector<PollItem> &poll);

  std::vector<Item> items_;  // the poll list's, no two overlapping
  // The runs of the writes on their way, one entry a Hold, so that a new poll list takes the
  // holds over whatever it polls.
  std::vector<Run> held_;
  mutable std::mutex mutex_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_POLL_COVERAGE_H
