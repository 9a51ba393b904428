#include "gateway/metrics/metrics_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>

#include "common/bind_probe.h"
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
  // The address is reused once free (a restart), but never shared: cpp-httplib's default also
  // lets a second gateway bind the same port (SO_REUSEPORT), and scrapes would then go to
  // either of them.
  server_->set_socket_options([](socket_t fd) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  });
  // A scrape carries no body.
  server_->set_payload_max_length(1024);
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
  const std::string host = settings_.address.toStdString();
  if (settings_.port == 0) {
    port_ = server_->bind_to_any_port(host);
  } else {
    port_ = server_->bind_to_port(host, settings_.port) ? settings_.port : -1;
  }
  if (port_ <= 0) {
    const QString why = common::WhyNotBound(host, settings_.port);
    error = QStringLiteral("cannot listen on %1:%2 for metrics%3")
                .arg(settings_.address)
                .arg(settings_.port)
                .arg(why.isEmpty() ? QString() : QStringLiteral(": ") + why);
    return false;
  }
  auto ended = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::thread([this, ended] {
    server_->listen_after_bind();
    ended->store(true);
  });
  // The server takes no stop until it runs: a stop that came first would be lost.
  while (!server_->is_running() && !ended->load()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (ended->load()) {
    thread_.join();
    error = QStringLiteral("the metrics server on %1:%2 did not start")
                .arg(settings_.address)
                .arg(port_);
    return false;
  }
  return true;
}

void MetricsServer::Stop() {
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vantrel::gateway
