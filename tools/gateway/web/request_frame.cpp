/*
 * Finds where one HTTP request ends by scanning for the blank line and then reading just the
 * headers that settle its body's length. FrameRequest and ClosesConnection both walk the header
 * lines through EachHeader, which skips lines without a colon. Nothing is kept between calls, so
 * while the head is incomplete the caller passes the bytes again from the request's first one,
 * with more added.
 */
#include "gateway/web/request_frame.h"

#include <cctype>
#include <optional>

namespace vantrel::gateway {

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

// Each header line after the first line of head (the blank line excluded): f(name, value),
// the value trimmed.
template <typename F>
void EachHeader(std::string_view head, F f) {
  std::size_t at = head.find('\n');
  while (at != std::string_view::npos && at + 1 < head.size()) {
    const std::size_t start = at + 1;
    at = head.find('\n', start);
    const std::string_view line =
        head.substr(start, (at == std::string_view::npos ? head.size() : at) - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    f(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
  }
}

// Decimal digits only, at most max; nothing otherwise.
std::optional<std::size_t> Length(std::string_view text, std::size_t max) {
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    // Judged before multiplying, so value cannot wrap and digit cannot exceed max in the
    // subtraction. With max 100 and value 10, a digit 0 passes (10 > 10 is false) and gives 100; a
    // digit 1 is refused, as 10 > 99 / 10 = 9.
    if (digit > max || value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

RequestFrame FrameRequest(std::string_view bytes, std::size_t maxBody) {
  // The blank line: "\r\n\r\n", or "\n\n" as lenient parsers take it.
  std::size_t head = 0;
  for (std::size_t at = bytes.find('\n'); at != std::string_view::npos;
       at = bytes.find('\n', at + 1)) {
    if (at + 1 < bytes.size() && bytes[at + 1] == '\n') {
      head = at + 2;
      break;
    }
    if (at + 2 < bytes.size() && bytes[at + 1] == '\r' && bytes[at + 2] == '\n') {
      head = at + 3;
      break;
    }
  }
  if (head == 0) return {};
  int lengths = 0;
  bool coded = false;
  std::optional<std::size_t> body;
  EachHeader(bytes.substr(0, head), [&](std::string_view name, std::string_view value) {
    name = Trimmed(name);
    if (SameLetters(name, "transfer-encoding")) coded = true;
    if (!SameLetters(name, "content-length")) return;
    ++lengths;
    body = Length(value, maxBody);
  });
  // A 40-byte head with one "Content-Length: 5" gives {40, 45, true}. Given twice, even with equal
  // numbers, it gives {40, 40, false}: no body is counted and the connection is not reused.
  const bool known = lengths == 0 || (lengths == 1 && body);
  return {head, head + (lengths == 1 && body ? *body : 0), known && !coded};
}

bool ClosesConnection(std::string_view head) {
  bool closes = false;
  EachHeader(head, [&](std::string_view name, std::string_view value) {
    if (SameLetters(Trimmed(name), "connection") && SameLetters(value, "close")) closes = true;
  });
  return closes;
}

}  // namespace vantrel::gateway
