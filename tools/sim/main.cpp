// vantrel-sim: the controller simulator program. Wires the parsed settings, the model, the link
// and the server together, and serves until SIGINT or SIGTERM.
#include <QtCore/QCoreApplication>

#include <cstdio>
#include <memory>

#include <unistd.h>

#include "common/options.h"
#include "sim/descriptors.h"
#include "sim/link.h"
#include "sim/options.h"
#include "sim/serve_loop.h"
#include "sim/server.h"

namespace {

using namespace vantrel;
using namespace vantrel::sim;

std::unique_ptr<Link> OpenLink(const SimSettings &settings, QString &error) {
  switch (settings.transport) {
    case Transport::Pty:
      return OpenPtyLink(settings.symlink, error);
    case Transport::Tcp:
      return OpenTcpLink(settings.tcp, error);
    case Transport::Serial:
      return OpenSerialLink(settings.serialDevice, settings.server.line, error);
  }
  return nullptr;
}

void PrintText(std::FILE *stream, const QString &text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stream);
  std::fflush(stream);
}

}  // namespace

int main(int argc, char *argv[]) {
  OpenMissingStandardDescriptors();
  // Before any thread can start, so that every thread keeps the stop signals blocked and only
  // the loop's wait takes them.
  StopSignals stop;
  if (const auto bad = stop.Install()) {
    return common::Failure(kProgram, common::kExitCannotOpen, *bad);
  }
  // For the help text and QSerialPort; its event loop never runs (Serve waits by itself).
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kProgram));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kVersion));

  const ParsedOptions parsed = ParseOptions(QCoreApplication::arguments().mid(1));
  switch (parsed.outcome) {
    case ParsedOptions::Outcome::Help:
    case ParsedOptions::Outcome::Version:
      PrintText(stdout, parsed.text);
      return common::kExitOk;
    case ParsedOptions::Outcome::Usage:
      return common::UsageError(kProgram, parsed.text);
    case ParsedOptions::Outcome::Run:
      break;
  }
  const SimSettings &settings = parsed.settings;

  FaultPlan plan;
  auto memory = std::make_unique<Memory>();
  if (const auto bad = LoadModel(settings, plan, *memory)) {
    return common::Failure(kProgram, common::kExitUsage, *bad);
  }

  QString error;
  std::unique_ptr<Link> link = OpenLink(settings, error);
  if (!link) return common::Failure(kProgram, common::kExitCannotOpen, error);

  Server server(*memory, plan, settings.server, link.get());
  if (settings.demo) server.StartDemo();
  common::PrintLine(stdout, QStringLiteral("listening on ") + link->Where());

  Serve(server, *link, StopWhen{&stop}, IsOpen(STDIN_FILENO) ? STDIN_FILENO : -1);
  const int status = server.Finish();
  link.reset();  // removes the --link
  return status;
}
