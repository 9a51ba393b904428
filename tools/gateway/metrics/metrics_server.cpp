/*
 * Serves the metrics text over HTTP from a small thread pool. Start sets the limits and handlers
 * before StartHttp binds and begins serving, and Stop ends the server and then its thread.
 */
#include "gateway/metrics/metrics_server.h"

#include <httplib.h>

#include "gateway/http/http_start.h"
#include "gateway/metrics/metrics_text.h"

namespace vantrel::gateway {

namespace {

// A scrape or two at once (Prometheus servers in a pair); more wait in the queue.
constexpr int kThreads = 2;

}  // namespace

MetricsServer::MetricsServer(MetricsSettings settings, Text text)
    : settings_(std::move(settings)), text_(std::move(text)) {}

MetricsServer::~MetricsServer() {
  Stop();
}

bool MetricsServer::Start(QString &error) {
  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  NeverShared(*server_);
  // A scrape carries no body.
  server_->set_payload_max_length(1024);
  // Runs before the routes are looked up, so other methods get 405 on any path. HEAD passes
  // because httplib answers it with the GET handler.
  server_->set_pre_routing_handler(
      [](const httplib::Request &request, httplib::Response &response) {
        if (request.method == "GET" || request.method == "HEAD") {
          return httplib::Server::HandlerResponse::Unhandled;
        }
        response.status = 405;
        response.set_header("Allow", "GET, HEAD");
        return httplib::Server::HandlerResponse::Handled;
      });
  server_->Get("/metrics", [this](const httplib::Request &, httplib::Response &response) {
    response.set_content(text_(), kMetricsContentType);
  });
  port_ = StartHttp(*server_, settings_.address, settings_.port, {"metrics", "the metrics server"},
                    thread_, error);
  return port_ > 0;
}

void MetricsServer::Stop() {
  // The stop must come before the join, which would otherwise wait on a server still listening.
  // Without an earlier Start both steps are skipped.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrel::gateway
