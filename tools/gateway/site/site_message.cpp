/*
 * Looks up a frame's type byte, less one, in a single table; outside 1 to kLastType it answers
 * false and "message".
 */
#include "gateway/site/site_message.h"

#include <array>

namespace vantrel::gateway::site {

namespace {

// A Message alternative without its row here would have a null name, which ANamed cannot copy.
struct TypeFacts {
  const char *name;
  bool fromWorker;
};

// In the order of Message.
constexpr std::array<TypeFacts, kLastType> kTypes = {{
    {"Hello", true},
    {"LineState", true},
    {"Image", true},
    {"Request", false},
    {"Reply", true},
    {"Sample", true},
    {"Set", false},
    {"SetResult", true},
    {"MetricsAsk", false},
    {"Metrics", true},
}};

}  // namespace

bool FromWorker(std::uint8_t type) {
  return type >= 1 && type <= kLastType && kTypes[type - 1u].fromWorker;
}

const char *TypeName(std::uint8_t type) {
  return type >= 1 && type <= kLastType ? kTypes[type - 1u].name : "message";
}

// The vowel test sees capitals only, so the fallback gives "a message".
std::string ANamed(std::uint8_t type) {
  const std::string name = TypeName(type);
  const bool vowel = name.find_first_of("AEIOU") == 0;
  return (vowel ? "an " : "a ") + name;
}

}  // namespace vantrel::gateway::site
