#include "gateway/site/site_requests.h"

#include <vector>

#include "gateway/modbus/modbus_facts.h"
#include "gateway/modbus/modbus_map.h"

namespace vantrel::gateway {

SiteRequests::SiteRequests() : server_(*this) {}

SiteRequests::~SiteRequests() {
  server_.Stop();
}

bool SiteRequests::AddLine(int unit, ServedLine &line) {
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
    server_.ReplyException(client, request.id, Code(Exception::GatewayPathUnavailable));
    return;
  }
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
    server_.ReplyException(client, request.id, Code(*refused));
    return;
  }
  if (!line->serving.load()) {
    line->refused.fetch_add(1, std::memory_order_relaxed);
    server_.ReplyException(client, request.id, Code(Exception::GatewayTargetFailed));
    return;
  }
  if (facts->reads && !facts->writes) {
    std::vector<std::uint16_t> values;
    switch (line->image.Read(facts->table, request.address, request.count, values)) {
      case UnitImage::Answer::Values:
        line->fromImage.fetch_add(1, std::memory_order_relaxed);
        server_.Reply(client, request.id, std::move(values));
        return;
      case UnitImage::Answer::Failed:
        line->refused.fetch_add(1, std::memory_order_relaxed);
        server_.ReplyException(client, request.id, Code(Exception::GatewayTargetFailed));
        return;
      case UnitImage::Answer::Forward:
        break;
    }
  }
  line->forwarded.fetch_add(1, std::memory_order_relaxed);
  line->link.Forward(client, request);
}

}  // namespace vantrel::gateway
