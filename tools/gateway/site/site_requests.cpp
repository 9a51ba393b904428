/*
 * Spreads one Modbus port over several server loops and hands each request to the line its unit id
 * names. Listen makes the loops, Start and Stop run them, and all of them report to the same
 * OnRequest, which refuses a request, answers it from the line's image copy or forwards it to the
 * worker. Later answers come in through Reply and ReplyException, where the client id alone finds
 * the loop. Lines must be added before Start, since lines_ is read without a lock.
 */
#include "gateway/site/site_requests.h"

#include <vector>

#include "gateway/modbus/modbus_facts.h"
#include "gateway/modbus/modbus_map.h"

namespace vantrel::gateway {

SiteRequests::SiteRequests() = default;

SiteRequests::~SiteRequests() {
  Stop();
}

bool SiteRequests::Listen(const ServerOptions &options, int loops, QString &error) {
  if (!loops_.empty() || loops < 1 || loops > kMostLoops) {
    error = QStringLiteral("the site listens already, or %1 loops is not 1 to %2")
                .arg(loops)
                .arg(kMostLoops);
    return false;
  }
  ServerOptions share = options;
  // Rounded up, so the shares never add up to less than was asked: 100 clients over 3 loops give
  // (100 + 2) / 3 = 34 each, 102 in all.
  share.maxClients = (options.maxClients + loops - 1) / loops;
  for (int i = 0; i < loops; ++i) {
    auto loop = std::make_unique<ModbusServer>(*this);
    // Loop 0 opens the socket and the others share it, so it must be in loops_ before they are
    // made. Client ids start at the loop's index shifted up 48 bits, plus 1: loop 2 starts at 2 *
    // 2^48 + 1, which LoopOf shifts back to 2.
    const bool listening =
        i == 0 ? loop->Listen(share, error)
               : loop->ShareListener(*loops_.front(), static_cast<ClientId>(i) << kLoopShift | 1,
                                     error);
    if (!listening) {
      // Drops the loops made so far, so port() gives 0 and Listen can be tried again.
      loops_.clear();
      return false;
    }
    loops_.push_back(std::move(loop));
  }
  return true;
}

int SiteRequests::port() const {
  return loops_.empty() ? 0 : loops_.front()->port();
}

bool SiteRequests::Start(QString &error) {
  for (const std::unique_ptr<ModbusServer> &loop : loops_) {
    if (!loop->Start(error)) return false;
  }
  return !loops_.empty();
}

void SiteRequests::Stop() {
  for (const std::unique_ptr<ModbusServer> &loop : loops_) loop->Stop();
}

ServerStats SiteRequests::Stats() const {
  ServerStats all;
  for (const std::unique_ptr<ModbusServer> &loop : loops_) {
    const ServerStats one = loop->Stats();
    for (std::size_t i = 0; i < all.requests.size(); ++i) {
      all.requests[i] += one.requests[i];
      all.exceptions[i] += one.exceptions[i];
    }
    all.clientsConnected += one.clientsConnected;
    all.clientsTotal += one.clientsTotal;
    all.clientsRefused += one.clientsRefused;
    all.droppedGarbage += one.droppedGarbage;
    all.droppedSlow += one.droppedSlow;
    all.closedIdle += one.closedIdle;
    all.closedUnfinished += one.closedUnfinished;
    all.closedForRoom += one.closedForRoom;
    all.acceptFailures += one.acceptFailures;
    for (const auto &[key, count] : one.exceptionsByFunction)
      all.exceptionsByFunction[key] += count;
  }
  return all;
}

ModbusServer *SiteRequests::LoopOf(ClientId client) const {
  // An id whose upper bits name no loop gives null, and the answer is then dropped silently.
  const std::size_t index = static_cast<std::size_t>(client >> kLoopShift);
  return index < loops_.size() ? loops_[index].get() : nullptr;
}

void SiteRequests::Reply(ClientId client, RequestId request, std::vector<std::uint16_t> values) {
  if (ModbusServer *loop = LoopOf(client)) loop->Reply(client, request, std::move(values));
}

void SiteRequests::ReplyException(ClientId client, RequestId request, std::uint8_t code) {
  if (ModbusServer *loop = LoopOf(client)) loop->ReplyException(client, request, code);
}

bool SiteRequests::AddLine(int unit, ServedLine &line) {
  // The range is checked before the unit serves as an index. A second line for a taken unit is
  // refused and the first one stays.
  if (unit < kFirstUnit || unit > kLastUnit || lines_[static_cast<std::size_t>(unit)] != nullptr) {
    return false;
  }
  lines_[static_cast<std::size_t>(unit)] = &line;
  return true;
}

void SiteRequests::OnRequest(ClientId client, const Request &request) {
  ServedLine *line = lines_[request.unit];
  if (line == nullptr) {
    unknownUnits_.fetch_add(1, std::memory_order_relaxed);
    ReplyException(client, request.id, Code(Exception::GatewayPathUnavailable));
    return;
  }
  // Counted before any check, so requests can exceed fromImage, refused and forwarded together: a
  // bad function or extent adds to none of those three.
  line->requests.fetch_add(1, std::memory_order_relaxed);
  // Refused here as a one-line gateway refuses it before its map is asked: what the worker
  // would refuse anyway never travels, and the channel carries only requests it can take.
  const FunctionFacts *facts = FindFunction(request.function);
  std::optional<Exception> refused;
  if (facts == nullptr) {
    refused = Exception::IllegalFunction;
  } else if (facts->writes && facts->reads) {  // 23: the write's extent, then the read's
    refused =
        CheckExtent(facts->table, request.writeAddress, request.writeCount, Access::ReadWriteWrite);
    if (!refused) refused = CheckExtent(facts->table, request.address, request.count);
  } else {
    refused = CheckExtent(facts->table, request.address, request.count,
                          facts->writes ? Access::Write : Access::Read);
  }
  if (refused) {
    ReplyException(client, request.id, Code(*refused));
    return;
  }
  // Asked after the extent checks, so a malformed request gets the same exception whether or not
  // the line is serving.
  if (!line->serving.load()) {
    line->refused.fetch_add(1, std::memory_order_relaxed);
    ReplyException(client, request.id, Code(Exception::GatewayTargetFailed));
    return;
  }
  // facts is not null here, as an unknown function was refused above. Function 23 skips the image
  // although it reads, because its write has to reach the worker.
  if (facts->reads && !facts->writes) {
    std::vector<std::uint16_t> values;
    switch (line->image.Read(facts->table, request.address, request.count, values)) {
      case UnitImage::Answer::Values:
        line->fromImage.fetch_add(1, std::memory_order_relaxed);
        Reply(client, request.id, std::move(values));
        return;
      case UnitImage::Answer::Failed:
        line->refused.fetch_add(1, std::memory_order_relaxed);
        ReplyException(client, request.id, Code(Exception::GatewayTargetFailed));
        return;
      case UnitImage::Answer::Forward:
        break;
    }
  }
  line->forwarded.fetch_add(1, std::memory_order_relaxed);
  line->link.Forward(client, request);
}

}  // namespace vantrel::gateway
