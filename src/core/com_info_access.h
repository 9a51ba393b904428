// ComInfo is the host's record, read and written by the driver from the communication thread
// while host threads may read it too. Every access of the driver goes through these, so that
// concurrent use never races.
#ifndef VANTREL_CORE_COM_INFO_ACCESS_H
#define VANTREL_CORE_COM_INFO_ACCESS_H

#include <atomic>

#include "vantrel.h"

namespace vantrel {

inline qint32 Load(const qint32 &field) {
  return std::atomic_ref<qint32>(const_cast<qint32 &>(field)).load(std::memory_order_relaxed);
}

inline void Store(qint32 &field, qint32 value) {
  std::atomic_ref<qint32>(field).store(value, std::memory_order_relaxed);
}

// Adds one, wrapping instead of overflowing; returns the new value.
inline qint32 Increment(qint32 &field) {
  const qint32 old = std::atomic_ref<qint32>(field).fetch_add(1, std::memory_order_relaxed);
  return static_cast<qint32>(static_cast<quint32>(old) + 1u);
}

}  // namespace vantrel

#endif  // VANTREL_CORE_COM_INFO_ACCESS_H
