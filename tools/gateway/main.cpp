// vantrel-gateway: serves the controller to Modbus TCP clients through the driver, loaded at run
// time as an HMI runtime loads it, over a serial line, TCP or the built-in simulated controller.
// Reads the command line and wires the pieces together; the work is done by the Gateway.

#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>

#include <atomic>

#include "common/options.h"
#include "gateway/core/gateway.h"
#include "gateway/core/gateway_options.h"
#include "gateway/site/site_file.h"
#include "gateway/site/site_supervisor.h"
#include "host/driver_api.h"
#include "host/line_options.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/parsed_command_line.h"
#include "host/sim_transport.h"
#include "host/stop_signals.h"

namespace {

using namespace vantrel::gateway;
using vantrel::common::kExitCannotOpen;
using vantrel::common::kExitUsage;
namespace host = vantrel::host;

// A site: the lines of the site file, each served by a worker process of its own, this program
// again; this process holds the one Modbus server.
int RunSite(const GatewayOptions &options, host::Output &output, std::atomic<bool> &stop) {
  Site site;
  QString error;
  if (!LoadSiteFile(options.siteFile, site, error)) {
    output.Complain(error);
    return kExitUsage;
  }
  const std::optional<MqttSettings> &mqtt = options.gateway.mqtt;
  if (mqtt) {
    if (const std::optional<QString> clash = SiteTopicClash(site, mqtt->prefix)) {
      output.Complain(*clash);
      return kExitUsage;
    }
  }
  QStringList shared;
  if (!options.driver.isEmpty()) shared << QStringLiteral("--driver") << options.driver;
  // The site's --spin is its workers' too.
  shared << QStringLiteral("--spin") << QString::number(options.gateway.line.spin.count());
  SiteSupervisor supervisor(site, QCoreApplication::applicationFilePath(), shared, output, stop,
                            mqtt);
  if (!supervisor.Listen(options.listen, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (!supervisor.StartMqtt(error) ||
      (options.gateway.metrics && !supervisor.StartMetrics(*options.gateway.metrics, error))) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  output.Out(QStringLiteral("listening on %1:%2\n")
                 .arg(options.gateway.listenAddress)
                 .arg(supervisor.port()));
  if (mqtt) {
    output.Out(QStringLiteral("publishing to mqtt %1:%2, the site's status under %3\n")
                   .arg(mqtt->host)
                   .arg(mqtt->port)
                   .arg(mqtt->prefix));
  }
  if (const std::optional<MetricsSettings> &metrics = options.gateway.metrics) {
    output.Out(QStringLiteral("metrics on http://%1:%2/metrics\n")
                   .arg(vantrel::common::HostBeforePort(metrics->address))
                   .arg(supervisor.metricsPort()));
  }
  output.Flush();
  return supervisor.Serve(options.gateway.line.stats);
}

int RunGateway(host::Output &output, std::atomic<bool> &stop, std::atomic<bool> &reload) {
  const ParsedGatewayOptions parsed = ParseGatewayOptions(QCoreApplication::arguments());
  if (const std::optional<int> status = host::AnswerInstead(parsed, output, "vantrel-gateway")) {
    return *status;
  }
  const GatewayOptions &options = parsed.options;
  if (!options.siteFile.isEmpty()) return RunSite(options, output, stop);
  // A site's workers share its standard error: each says which line it speaks of.
  static QByteArray workerName;
  if (options.siteWorker) {
    workerName = "vantrel-gateway: line " + options.siteWorker->line.toLatin1();
    host::Output::SetProgram(workerName.constData());
  }

  QLibrary library;
  host::DriverApi api;
  QString error;
  if (!host::OpenDriver(options.driver, library, api, error)) {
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
                  host::OpenerFor(options, options.gateway.line.timeout, &stop), output, stop,
                  pacer);
  // SIGHUP: the same files again, from where they were found at the start.
  gateway.SetReload(reload, [&api, files = resolved.files](ServedConfig &config, QString &why) {
    return ReadGatewayFiles(api, files, config, why);
  });
  if (options.serveModbus && !gateway.Listen(options.listen, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (!gateway.Open(error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (options.siteWorker && !gateway.StartSiteWorker(*options.siteWorker, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  if (!gateway.StartMqtt(error) || !gateway.StartWeb(error) || !gateway.StartMetrics(error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  // Where clients connect, on the output stream: with port 0 the one picked.
  if (options.serveModbus) {
    output.Out(QStringLiteral("listening on %1:%2\n")
                   .arg(options.gateway.listenAddress)
                   .arg(gateway.port()));
  }
  if (const std::optional<MqttSettings> &mqtt = options.gateway.mqtt) {
    output.Out(QStringLiteral("publishing to mqtt %1:%2 under %3\n")
                   .arg(mqtt->host)
                   .arg(mqtt->port)
                   .arg(mqtt->prefix));
  }
  if (const std::optional<WebSettings> &web = options.gateway.web) {
    output.Out(QStringLiteral("web console on %1://%2:%3/\n")
                   .arg(web->certificate.isEmpty() ? QLatin1String("http") : QLatin1String("https"))
                   .arg(vantrel::common::HostBeforePort(web->address))
                   .arg(gateway.webPort()));
  }
  if (const std::optional<MetricsSettings> &metrics = options.gateway.metrics) {
    output.Out(QStringLiteral("metrics on http://%1:%2/metrics\n")
                   .arg(vantrel::common::HostBeforePort(metrics->address))
                   .arg(gateway.metricsPort()));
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
  std::atomic<bool> &stop = host::InstallStopSignals();
  std::atomic<bool> &reload = host::InstallReloadSignal();
  host::Output output(stdout, stderr);
  const int status = RunGateway(output, stop, reload);
  output.Flush();
  return host::ExitStatusAfterSignal(status);
}
