// vantrel-gateway: serves the controller to Modbus TCP clients through the driver, loaded at run
// time as an HMI runtime loads it, over a serial line, TCP or the built-in simulated controller.
// Reads the command line and wires the pieces together; the work is done by the Gateway.
#include <signal.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>

#include <atomic>

#include "common/options.h"
#include "gateway/gateway.h"
#include "gateway/gateway_options.h"
#include "poll/driver_api.h"
#include "poll/line_options.h"
#include "poll/output.h"
#include "poll/pacer.h"

namespace {

using namespace vantrel::gateway;
using vantrel::common::kExitCannotOpen;
using vantrel::common::kExitOk;
using vantrel::common::kExitUsage;
namespace host = vantrel::host;

std::atomic<bool> stopFlag{false};
std::atomic<int> stopSignal{0};  // the signal that stopped the run, for the exit status
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

void OnSignal(int signal) {
  stopSignal.store(signal);
  stopFlag.store(true);
}

void InstallSignals() {
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
}

int RunGateway(host::Output &output) {
  const ParsedGatewayOptions parsed = ParseGatewayOptions(QCoreApplication::arguments());
  switch (parsed.outcome) {
    case ParsedGatewayOptions::Outcome::Run:
      break;
    case ParsedGatewayOptions::Outcome::Help:
    case ParsedGatewayOptions::Outcome::Version:
      output.Out(parsed.text);
      return kExitOk;
    case ParsedGatewayOptions::Outcome::Usage:
      output.Complain(parsed.text);
      output.Note(QStringLiteral("Try 'vantrel-gateway --help' for the options."));
      return kExitUsage;
    case ParsedGatewayOptions::Outcome::Refused:
      output.Complain(parsed.text);
      return kExitUsage;
  }
  const GatewayOptions &options = parsed.options;

  if (const std::optional<QString> why = host::CheckDriverFile(options.driver)) {
    output.Complain(*why);
    return kExitCannotOpen;
  }
  QLibrary library(options.driver.isEmpty() ? host::DefaultDriver() : options.driver);
  host::DriverApi api;
  QString error;
  if (!host::LoadDriver(library, api, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  GatewayOptions resolved = options;
  if (!ResolveGatewayTags(api, resolved, error)) {
    output.Complain(error);
    return kExitUsage;
  }
  if (options.line == host::LineKind::Simulated) {
    output.Complain(QStringLiteral("no line given: serving the built-in simulated controller"));
  }

  host::Pacer pacer;
  Gateway gateway(api, resolved.gateway,
                  host::MakeOpener(options, options.gateway.line.timeout, &stopFlag), output,
                  stopFlag, pacer);
  if (options.serveModbus && !gateway.Listen(options.listen, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (!gateway.Open(error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (!gateway.StartMqtt(error) || !gateway.StartWeb(error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  // Where clients connect, on the output stream: with port 0 the one picked.
  if (options.serveModbus) {
    const QString address = options.listen.address.contains(QLatin1Char(':'))
                                ? QStringLiteral("[%1]").arg(options.listen.address)
                                : options.listen.address;
    output.Out(QStringLiteral("listening on %1:%2\n").arg(address).arg(gateway.port()));
  }
  if (const std::optional<MqttSettings> &mqtt = options.gateway.mqtt) {
    output.Out(QStringLiteral("publishing to mqtt %1:%2 under %3\n")
                   .arg(mqtt->host)
                   .arg(mqtt->port)
                   .arg(mqtt->prefix));
  }
  if (const std::optional<WebSettings> &web = options.gateway.web) {
    const QString host = web->address.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(web->address)
                             : web->address;
    output.Out(QStringLiteral("web console on http://%1:%2/\n").arg(host).arg(gateway.webPort()));
  }
  output.Flush();
  return gateway.Serve();
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vantrel-gateway"));
  QCoreApplication::setApplicationVersion(QLatin1String(vantrel::common::kVersion));
  host::Output::SetProgram("vantrel-gateway");
  InstallSignals();
  host::Output output(stdout, stderr);
  int status = RunGateway(output);
  output.Flush();
  // Stopped by a signal: 128 + its number, as shells expect, unless something already failed.
  if (status == kExitOk && stopSignal.load() != 0) status = 128 + stopSignal.load();
  return status;
}
