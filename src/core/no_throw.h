// Nothing is thrown across the library's boundary: an exception inside an entry point (in
// practice only an allocation failure in Qt) ends that call with its neutral result.
#ifndef VANTREL_CORE_NO_THROW_H
#define VANTREL_CORE_NO_THROW_H

#include <utility>

namespace vantrel {

template <typename Result, typename Body>
Result NoThrow(Result fallback, Body &&body) noexcept {
  try {
    return std::forward<Body>(body)();
  } catch (...) {
    return fallback;
  }
}

template <typename Body>
void NoThrow(Body &&body) noexcept {
  try {
    std::forward<Body>(body)();
  } catch (...) {
  }
}

}  // namespace vantrel

#endif  // VANTREL_CORE_NO_THROW_H
