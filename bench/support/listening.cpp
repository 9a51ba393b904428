#include "support/listening.h"

#include <charconv>

#include "support/fail.h"

namespace vantrel::bench {

int PortOf(const std::string &who, const std::string &line, std::string_view prefix,
           std::string_view suffix) {
  int port = 0;
  if (line.size() > prefix.size() + suffix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0) {
    const std::string_view body(line.data(), line.size() - suffix.size());
    const std::size_t colon = body.rfind(':');
    if (colon != std::string_view::npos && colon >= prefix.size()) {
      const char *first = body.data() + colon + 1;
      const char *last = body.data() + body.size();
      const auto [rest, error] = std::from_chars(first, last, port);
      if (error == std::errc() && rest == last && port >= 1 && port <= 65535) return port;
    }
  }
  Fail(who + " printed \"" + line + "\" instead of where it listens");
}

}  // namespace vantrel::bench
