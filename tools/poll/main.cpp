// vantrel-poll: polls the controller through the driver, loaded at run time as an HMI runtime
// loads it, over a serial line, TCP or the built-in simulated controller. Reads the command line
// and wires the pieces together; the work is done by the Poller.
#include <signal.h>
#include <unistd.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QLibrary>

#include <atomic>
#include <cstdio>

#include "common/options.h"
#include "poll/driver_api.h"
#include "poll/options.h"
#include "poll/output.h"
#include "poll/pacer.h"
#include "poll/poller.h"
#include "poll/targets.h"
#include "poll/transport.h"

namespace {

using namespace vantrel::host;

using vantrel::common::kExitCannotOpen;
using vantrel::common::kExitOk;
using vantrel::common::kExitUsage;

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

int Run(Output &output) {
  const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments(), ::isatty(STDOUT_FILENO));
  switch (parsed.outcome) {
    case ParsedOptions::Outcome::Run:
      break;
    case ParsedOptions::Outcome::Help:
    case ParsedOptions::Outcome::Version:
      output.Out(parsed.text);
      return kExitOk;
    case ParsedOptions::Outcome::Usage:
      output.Complain(parsed.text);
      output.Note(QStringLiteral("Try 'vantrel-poll --help' for the options."));
      return kExitUsage;
    case ParsedOptions::Outcome::Refused:
      output.Complain(parsed.text);
      return kExitUsage;
  }
  const Options &options = parsed.options;

  if (const std::optional<QString> why = CheckDriverFile(options.driver)) {
    output.Complain(*why);
    return kExitCannotOpen;
  }
  QLibrary library(options.driver.isEmpty() ? DefaultDriver() : options.driver);
  DriverApi api;
  QString error;
  if (!LoadDriver(library, api, error)) {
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
  Poller poller(api, options.poll, MakeOpener(options, options.poll.timeout, &stopFlag), variables,
                writes, output, stopFlag, pacer);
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
  InstallSignals();
  Output output(stdout, stderr, &stopFlag);
  int status = Run(output);
  output.Flush();
  // Stopped by a signal: 128 + its number, as shells expect, unless something already failed.
  if (status == kExitOk && stopSignal.load() != 0) status = 128 + stopSignal.load();
  return status;
}
