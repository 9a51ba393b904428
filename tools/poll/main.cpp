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

using namespace vantrel::host;

using vantrel::common::kExitCannotOpen;
using vantrel::common::kExitUsage;

int Run(Output &output, std::atomic<bool> &stop) {
  const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments(), ::isatty(STDOUT_FILENO));
  if (const std::optional<int> status = AnswerInstead(parsed, output, "vantrel-poll")) {
    return *status;
  }
  const Options &options = parsed.options;

  QLibrary library;
  DriverApi api;
  QString error;
  if (!OpenDriver(options.driver, library, api, error)) {
    output.Complain(error);
    return kExitCannotOpen;
  }
  QList<Variable> variables;
  QList<WriteRequest> writes;
  if (!ResolveTargets(api, options, variables, writes, error)) {
    output.Complain(error);
    return kExitUsage;
  }
  if (options.line == LineKind::Simulated) {
    output.Complain(QStringLiteral("no line given: polling the built-in simulated controller"));
  }

  Pacer pacer;
  Poller poller(api, options.poll, OpenerFor(options, options.poll.line.timeout, &stop), variables,
                writes, output, stop, pacer);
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
  std::atomic<bool> &stop = InstallStopSignals();
  Output output(stdout, stderr, &stop);
  const int status = Run(output, stop);
  output.Flush();
  return ExitStatusAfterSignal(status);
}
