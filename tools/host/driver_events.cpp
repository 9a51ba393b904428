#include "host/driver_events.h"

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vantrel::host {

namespace {

std::mutex eventsMutex;
std::vector<DriverEvent> events;
std::atomic<int> nextTag{1};
// Events recorded and not yet taken, of every run: a step that brought none takes no lock.
std::atomic<long> waiting{0};

}  // namespace

void RecordDriverEvent(int tag, int kind, int varId, int status) {
  const std::lock_guard<std::mutex> lock(eventsMutex);
  events.push_back({tag, kind, varId, status});
  waiting.fetch_add(1);
}

std::vector<DriverEvent> TakeDriverEvents(int tag) {
  if (waiting.load() == 0) return {};
  const std::lock_guard<std::mutex> lock(eventsMutex);
  std::vector<DriverEvent> mine;
  const auto others = std::stable_partition(events.begin(), events.end(),
                                            [tag](const DriverEvent &e) { return e.tag != tag; });
  mine.assign(others, events.end());
  events.erase(others, events.end());
  waiting.fetch_sub(static_cast<long>(mine.size()));
  return mine;
}

int NewEventTag() {
  return nextTag.fetch_add(1);
}

}  // namespace vantrel::host
