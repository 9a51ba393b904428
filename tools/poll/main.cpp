// vantrel-poll: polls the controller through the driver, loaded at run time as an HMI runtime
// loads it, over a serial line, TCP or the built-in simulated controller. Reads the command line
// and wires the pieces together; the work is done by the Poller.
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>

#include <atomic>
#include <cstdio>

#include "common/options.h"
#include "host/driver_api.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/parsed_command_line.h"
#include "host/sim_transport.h"
#include "host/stop_signals.h"
#include "host/targets.h"
#include "poll/options.h"
#include "poll/poller.h"

namespace {

using namespace vantrel::poll;
namespace host = vantrel::host;

using vantrel::common::kExitCannotOpen;
using vantrel::common::kExitUsage;

int Run(host::Output &output, std::atomic<bool> &stop) {
  const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments(), ::isatty(STDOUT_FILENO));
  if (const std::optional<int> status = host::AnswerInstead(parsed, output, "vantrel-poll")) {
    return *status;
  }
  const Options &options = parsed.options;

  QLibrary library;
  host::DriverApi api;
  QString error;
  if (!host::OpenDriver(options.driver, library, api, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  QList<host::Variable> variables;
  QList<host::WriteRequest> writes;
  if (!host::ResolveTargets(api, options, variables, writes, error)) {
    output.Complain(error);
    return kExitUsage;
  }
  if (options.line == host::LineKind::Simulated) {
    output.Complain(QStringLiteral("no line given: polling the built-in simulated controller"));
  }

  host::Pacer pacer;
  Poller poller(api, options.poll, host::OpenerFor(options, options.poll.line.timeout, &stop),
                variables, writes, output, stop, pacer);
  if (!poller.Open(error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  return poller.Run();
}

}  // namespace

int main(int argc, char *argv[]) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("vantrel-poll"));
  QCoreApplication::setApplicationVersion(QLatin1String(vantrel::common::kVersion));
  std::atomic<bool> &stop = vantrel::host::InstallStopSignals();
  vantrel::host::Output output(stdout, stderr, &stop);
  const int status = Run(output, stop);
  output.Flush();
  return vantrel::host::ExitStatusAfterSignal(status);
}
