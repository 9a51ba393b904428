// The messages between a site's supervisor and its line workers (docs/site-protocol.md), one
// struct each, and Message, the one of them a frame carries. A frame's type is the message's
// index in Message plus one.
//
// Texts and byte fields are std::string holding the bytes as the frame carries them (texts
// UTF-8): the codec is then plain bytes in, plain bytes out, with nothing of Qt's sharing or
// conversions in the way, and a worker's or supervisor's edge makes its QString tag name or
// QByteArray payload with one fromStdString/toStdString where it hands the value on; it would
// copy once there either way, as the frame is a buffer of its own.
#ifndef VANTREL_GATEWAY_SITE_MESSAGE_H
#define VANTREL_GATEWAY_SITE_MESSAGE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "gateway/modbus/modbus_facts.h"

namespace vantrel::gateway::site {

inline constexpr std::uint16_t kVersion = 1;
// A frame's length field counts the type byte and the body: 1 to this.
inline constexpr std::uint32_t kMaxFrameLength = 4u * 1024 * 1024;
// The length field's bytes before each frame.
inline constexpr std::size_t kLengthBytes = 4;

// W>S, first and once.
struct Hello {
  std::uint16_t version = kVersion;
  std::uint8_t unit = 0;  // the line's Modbus unit id
  std::string line;       // the line's name
  bool operator==(const Hello &) const = default;
};

enum class LineHealth : std::uint8_t { Up = 0, NotAnswering = 1, Lost = 2 };

// W>S: the line's health changed.
struct LineState {
  LineHealth state = LineHealth::Up;
  std::int64_t since = 0;  // ms since the epoch; 0 while up
  std::string reason;
  bool operator==(const LineState &) const = default;
};

// One run of addresses of a table the worker's poll list reads; the count is values.size().
struct ImageBlock {
  Table table = Table::HoldingRegisters;
  std::uint16_t first = 0;
  bool failed = false;                // its last read failed
  std::vector<std::uint16_t> values;  // 0 or 1 each in a bit table
  bool operator==(const ImageBlock &) const = default;
};

// W>S after each scan: the whole image the supervisor answers reads from.
struct Image {
  std::vector<ImageBlock> blocks;
  bool operator==(const Image &) const = default;
};

// S>W: a Modbus client's request, laid out as the gateway's server parses it. Reads: the range
// read; writes: the range written; 23: the range read, and writeAddress/writeCount the range
// written. values: what is written (bits as 0 or 1).
struct Request {
  std::uint32_t id = 0;
  std::uint8_t function = 0;
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  std::uint16_t writeAddress = 0;
  std::uint16_t writeCount = 0;
  std::vector<std::uint16_t> values;
  bool operator==(const Request &) const = default;
};

// W>S: the answer to the Request of that id; an exception carries no values.
struct Reply {
  std::uint32_t id = 0;
  std::uint8_t exception = 0;  // 0: none
  std::vector<std::uint16_t> values;
  bool operator==(const Reply &) const = default;
};

// W>S: one tag's MQTT sample, for PREFIX/NAME.
struct Sample {
  std::uint32_t tag = 0;  // the tag's index
  std::string name;
  std::string payload;
  bool operator==(const Sample &) const = default;
};

// S>W: a set taken from PREFIX/NAME/set.
struct Set {
  std::uint32_t id = 0;
  std::string name;
  std::string payload;
  bool operator==(const Set &) const = default;
};

// W>S: what goes to PREFIX/NAME/set/result for the Set of that id.
struct SetResult {
  std::uint32_t id = 0;
  std::string name;
  std::string payload;
  bool operator==(const SetResult &) const = default;
};

// S>W: the worker's metrics, please.
struct MetricsAsk {
  std::uint32_t id = 0;
  bool operator==(const MetricsAsk &) const = default;
};

// W>S: the answer to the MetricsAsk of that id, in Prometheus' text format.
struct Metrics {
  std::uint32_t id = 0;
  std::string text;
  bool operator==(const Metrics &) const = default;
};

using Message = std::variant<Hello, LineState, Image, Request, Reply, Sample, Set, SetResult,
                             MetricsAsk, Metrics>;

// The frame's type byte of a message, and the last one there is.
inline std::uint8_t TypeOf(const Message &message) {
  return static_cast<std::uint8_t>(message.index() + 1);
}
inline constexpr std::uint8_t kLastType = std::variant_size_v<Message>;

// Whether the worker sends it (else the supervisor does).
bool FromWorker(std::uint8_t type);

// "Sample"; "message" for a type not listed.
const char *TypeName(std::uint8_t type);
// "a Sample", "an Image": how the errors name a message.
std::string ANamed(std::uint8_t type);

}  // namespace vantrel::gateway::site

#endif  // VANTREL_GATEWAY_SITE_MESSAGE_H
