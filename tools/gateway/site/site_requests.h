// A site's Modbus requests, on its one server: the unit id picks the line. An id no line has is
// refused with 0x0A (gateway path unavailable); a line whose worker is not running, or whose
// controller does not answer, with 0x0B for its own unit only. A read its image copy holds is
// answered from it on the server's thread (0x0B when one of the addresses failed in its last
// read); anything else goes to the line's worker, which answers it later through the server.
//
//   SiteRequests requests;
//   requests.AddLine(3, line);  // line.link forwards to the worker
//   requests.Listen(options, loops, error); requests.Start(error);
#ifndef VANTREL_GATEWAY_SITE_SITE_REQUESTS_H
#define VANTREL_GATEWAY_SITE_SITE_REQUESTS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "gateway/modbus/modbus_server.h"
#include "gateway/site/unit_image.h"

namespace vantrel::gateway {

// Unit ids a site's lines take; 0 and 248-255 are the broadcast and reserved ones.
inline constexpr int kFirstUnit = 1;
inline constexpr int kLastUnit = 247;

// What a site's server needs of a line's worker.
class LineLink {
 public:
  virtual ~LineLink() = default;
  // Hands a request on to the worker; its answer comes through the server later, from any
  // thread (0x0B if the worker ends first). On the server's thread.
  virtual void Forward(ClientId client, const Request &request) = 0;
};

// One line of the site, as its server sees it; it outlives the SiteRequests it is added to.
struct ServedLine {
  explicit ServedLine(LineLink &to) : link(to) {}
  LineLink &link;
  UnitImage image;
  // The worker runs and its controller answers; set by whoever hears from the worker.
  std::atomic<bool> serving{false};

  // What its requests came to, for --stats and the metrics.
  std::atomic<std::uint64_t> requests{0};
  std::atomic<std::uint64_t> fromImage{0};
  std::atomic<std::uint64_t> refused{0};  // 0x0B: not serving, or a failed address
  std::atomic<std::uint64_t> forwarded{0};
};

class SiteRequests : public RequestHandler, public Answers {
 public:
  SiteRequests();
  ~SiteRequests() override;
  SiteRequests(const SiteRequests &) = delete;
  SiteRequests &operator=(const SiteRequests &) = delete;

  // Before the server starts; unit from kFirstUnit to kLastUnit, each once (false otherwise).
  bool AddLine(int unit, ServedLine &line);

  // Opens the listening socket for loops server loops (1 to kMostLoops): the first accepts and
  // hands the connections to each loop in turn. One loop's core is all a loop's image reads can
  // take, so a site of several lines serves with several. options.maxClients is shared out
  // among them (each takes its part, rounded up).
  bool Listen(const ServerOptions &options, int loops, QString &error);
  int port() const;
  bool Start(QString &error);
  void Stop();
  // Every loop's counts together.
  ServerStats Stats() const;

  // An answer, to the loop its client is on. Thread-safe, as ModbusServer's.
  void Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) override;
  void ReplyException(ClientId client, RequestId request, std::uint8_t code) override;

  // Requests to unit ids no line has.
  std::uint64_t unknownUnits() const { return unknownUnits_.load(); }

  void OnRequest(ClientId client, const Request &request) override;

  static constexpr int kMostLoops = 16;

 private:
  // A loop's clients' ids start at its index times this.
  static constexpr int kLoopShift = 48;
  ModbusServer *LoopOf(ClientId client) const;

  std::array<ServedLine *, 256> lines_{};
  std::atomic<std::uint64_t> unknownUnits_{0};
  // Last: stopped before the lines they serve are gone. Made by Listen, before any thread.
  std::vector<std::unique_ptr<ModbusServer>> loops_;
};

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_SITE_SITE_REQUESTS_H
