#include "gateway/elements/poll_coverage.h"

#include <algorithm>

namespace vantrel::gateway {

PollCoverage::PollCoverage(const std::vector<PollItem> &poll) : items_(ItemsOf(poll)) {}

std::vector<PollCoverage::Item> PollCoverage::ItemsOf(const std::vector<PollItem> &poll) {
  std::vector<Item> items;
  for (const PollItem &item : poll) {
    const auto count = static_cast<std::size_t>(std::max(item.count, 0));
    items.push_back({item.area, item.first, std::vector<State>(count), std::vector<int>(count)});
  }
  return items;
}

std::pair<qint64, qint64> BlockElements(Area area, int addr, int count) {
  // 16 bits a word in the bit areas, 8 contacts a byte in T and C.
  qint64 first = addr;
  qint64 end = first + std::max(count, 0);
  switch (Info(area).kind) {
    case AreaKind::Bit:
      first *= 16;
      end *= 16;
      break;
    case AreaKind::Contact:
      end = first + 8 * qint64{std::max(count, 0)};
      break;
    case AreaKind::Word:
      break;
  }
  return {first, end};
}

void PollCoverage::Note(Area area, int addr, int count, bool good) {
  const auto [first, end] = BlockElements(area, addr, count);
  const State state = good ? State::Good : State::Failed;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Item &item : items_) {
    if (item.area != area) continue;
    const qint64 from = std::max<qint64>(first, item.first);
    const qint64 to = std::min<qint64>(end, item.first + static_cast<qint64>(item.states.size()));
    for (qint64 e = from; e < to; ++e)
      item.states[static_cast<std::size_t>(e - item.first)] = state;
  }
}

Coverage PollCoverage::Check(const Run &run) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return CheckLocked(run);
}

Coverage PollCoverage::Check(const std::vector<Run> &runs) const {
  Coverage worst = Coverage::Good;
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Run &run : runs) {
    const Coverage one = CheckLocked(run);
    if (one == Coverage::Failed) return one;
    if (one == Coverage::NotPolled) worst = one;
  }
  return worst;
}

Coverage PollCoverage::CheckLocked(const Run &run) const {
  bool allGood = true;
  {
    qint64 at = run.first;
    const qint64 end = at + std::max(run.count, 0);
    while (at < end) {
      // The polled item holding element at, if any: its elements up to the run's end at once.
      const Item *holder = nullptr;
      for (const Item &item : items_) {
        if (item.area == run.area && at >= item.first &&
            at < item.first + static_cast<qint64>(item.states.size())) {
          holder = &item;
          break;
        }
      }
      if (holder == nullptr) {
        allGood = false;
        ++at;
        continue;
      }
      const qint64 stop =
          std::min<qint64>(end, holder->first + static_cast<qint64>(holder->states.size()));
      for (; at < stop; ++at) {
        const auto index = static_cast<std::size_t>(at - holder->first);
        const State state = holder->states[index];
        if (state == State::Failed) return Coverage::Failed;
        if (state != State::Good || holder->writing[index] > 0) allGood = false;
      }
    }
  }
  return allGood ? Coverage::Good : Coverage::NotPolled;
}

std::vector<CoverageSpan> PollCoverage::Spans(const Run &run) const {
  std::vector<CoverageSpan> spans;
  const auto add = [&](qint64 from, qint64 to, Coverage coverage) {
    if (!spans.empty() && spans.back().coverage == coverage &&
        spans.back().run.first + static_cast<qint64>(spans.back().run.count) == from) {
      spans.back().run.count += static_cast<int>(to - from);
    } else {
      spans.push_back(
          {Run{run.area, static_cast<int>(from), static_cast<int>(to - from)}, coverage});
    }
  };
  qint64 at = run.first;
  const qint64 end = at + std::max(run.count, 0);
  const std::lock_guard<std::mutex> lock(mutex_);
  while (at < end) {
    const Item *holder = nullptr;
    qint64 next = end;  // where the next polled item of the area begins, if before the end
    for (const Item &item : items_) {
      if (item.area != run.area) continue;
      if (at >= item.first && at < item.first + static_cast<qint64>(item.states.size())) {
        holder = &item;
        break;
      }
      if (item.first > at) next = std::min<qint64>(next, item.first);
    }
    if (holder == nullptr) {
      add(at, next, Coverage::NotPolled);
      at = next;
      continue;
    }
    const qint64 stop =
        std::min<qint64>(end, holder->first + static_cast<qint64>(holder->states.size()));
    for (; at < stop; ++at) {
      const auto index = static_cast<std::size_t>(at - holder->first);
      const State state = holder->states[index];
      Coverage coverage = Coverage::NotPolled;
      if (state == State::Failed) {
        coverage = Coverage::Failed;
      } else if (state == State::Good && holder->writing[index] == 0) {
        coverage = Coverage::Good;
      }
      add(at, at + 1, coverage);
    }
  }
  return spans;
}

void PollCoverage::Forget(const Run &run) {
  const qint64 first = run.first;
  const qint64 end = first + std::max(run.count, 0);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Item &item : items_) {
    if (item.area != run.area) continue;
    const qint64 from = std::max<qint64>(first, item.first);
    const qint64 to = std::min<qint64>(end, item.first + static_cast<qint64>(item.states.size()));
    for (qint64 e = from; e < to; ++e) {
      item.states[static_cast<std::size_t>(e - item.first)] = State::Unread;
    }
  }
}

void PollCoverage::Hold(const std::vector<Run> &runs) {
  AddWriting(runs, 1);
}

void PollCoverage::Release(const std::vector<Run> &runs) {
  AddWriting(runs, -1);
}

void PollCoverage::AddWriting(const std::vector<Run> &runs, int delta) {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (const Run &run : runs) {
    if (delta > 0) {
      held_.push_back(run);
    } else if (const auto at = std::find(held_.begin(), held_.end(), run); at != held_.end()) {
      held_.erase(at);
    } else {
      continue;  // never held: nothing to release
    }
    const qint64 first = run.first;
    const qint64 end = first + std::max(run.count, 0);
    for (Item &item : items_) {
      if (item.area != run.area) continue;
      const qint64 from = std::max<qint64>(first, item.first);
      const qint64 to =
          std::min<qint64>(end, item.first + static_cast<qint64>(item.writing.size()));
      for (qint64 e = from; e < to; ++e)
        item.writing[static_cast<std::size_t>(e - item.first)] += delta;
    }
  }
}

void PollCoverage::Reset() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Item &item : items_) std::fill(item.states.begin(), item.states.end(), State::Unread);
}

void PollCoverage::Replace(const std::vector<PollItem> &poll) {
  std::vector<Item> items = ItemsOf(poll);
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Item &item : items) {
    const qint64 itemEnd = item.first + static_cast<qint64>(item.states.size());
    for (const Item &old : items_) {
      if (old.area != item.area) continue;
      const qint64 from = std::max<qint64>(item.first, old.first);
      const qint64 to =
          std::min<qint64>(itemEnd, old.first + static_cast<qint64>(old.states.size()));
      for (qint64 e = from; e < to; ++e) {
        item.states[static_cast<std::size_t>(e - item.first)] =
            old.states[static_cast<std::size_t>(e - old.first)];
      }
    }
    for (const Run &run : held_) {
      if (run.area != item.area) continue;
      const qint64 from = std::max<qint64>(run.first, item.first);
      const qint64 to = std::min<qint64>(qint64{run.first} + std::max(run.count, 0), itemEnd);
      for (qint64 e = from; e < to; ++e) ++item.writing[static_cast<std::size_t>(e - item.first)];
    }
  }
  items_ = std::move(items);
}

void PollCoverage::FailAll() {
  const std::lock_guard<std::mutex> lock(mutex_);
  for (Item &item : items_) std::fill(item.states.begin(), item.states.end(), State::Failed);
}

}  // namespace vantrel::gateway
