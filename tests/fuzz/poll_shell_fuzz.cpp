// vantrel-poll's interactive command lines (--interactive), as the shell takes them while
// polling goes on, with the driver checking the addresses. Promises: every line but a blank one
// is answered, once: with a message (a complaint naming the program, or a set queued), the
// help, a get's read queued, or a quit taken; a get's read lies inside its area and is named by
// its first element; after a quit no read is queued any more.
//
// The input: the station and the value type, then the lines.
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/element.h"
#include "fuzz_input.h"
#include "host/output.h"
#include "poll/command_shell.h"
#include "poll/write_queue.h"
#include "protocol/area.h"
#include "vantrel.h"

namespace {

using vantrel::fuzz::FuzzInput;

// The messages go out on the output's writer thread, which each input waits for once.
constexpr int kMaxLines = 16;

// The get command's reads, as the driver would have queued them.
std::vector<VarInfo> &QueuedReads() {
  static std::vector<VarInfo> reads;
  return reads;
}

int QueueOnceRead(VarInfo *read) {
  QueuedReads().push_back(*read);
  return 1;
}

// The driver linked in, its editor checking the addresses; the gets' reads stop here.
const vantrel::host::DriverApi &Driver() {
  static const vantrel::host::DriverApi api = [] {
    vantrel::host::DriverApi a;
    a.CheckAddrCorrect = &::CheckAddrCorrect;
    a.AddrStringToInt = &::AddrStringToInt;
    a.AddListOnceReadVar = &QueueOnceRead;
    return a;
  }();
  return api;
}

// A run of count elements from addr inside the named area.
bool InArea(const QString &area, qint64 addr, qint64 count) {
  const std::optional<vantrel::Area> found = vantrel::FindArea(area);
  return found && addr >= 0 && count >= 1 && addr + count <= vantrel::Info(*found).addresses;
}

bool NamesElement(const QString &text, const QString &area, int addr) {
  const std::optional<vantrel::common::Element> element = vantrel::common::ParseElement(text);
  return element && QLatin1String(vantrel::Info(element->area).name) == area &&
         element->address == addr;
}

// What the program writes on each stream: the shell's answers and complaints.
std::string &Written(int stream) {
  static std::string written[2];
  return written[stream];
}

ssize_t Keep(void *cookie, const char *bytes, size_t size) {
  Written(*static_cast<int *>(cookie)).append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::FILE *KeepingStream(int &which) {
  cookie_io_functions_t functions{};
  functions.write = &Keep;
  return fopencookie(&which, "w", functions);
}

// One for the process, as its writer thread is.
vantrel::host::Output &TheOutput() {
  static int out = 0;
  static int err = 1;
  static vantrel::host::Output output(KeepingStream(out), KeepingStream(err));
  return output;
}

void Shell(FuzzInput &in) {
  const int station = in.Int(0, 255);
  const auto type = static_cast<vantrel::host::ValueType>(in.Int(0, 3));
  const QList<QByteArray> lines = in.Rest().split('\n');

  vantrel::host::Output &output = TheOutput();
  Written(0).clear();
  Written(1).clear();
  std::atomic<bool> stop{false};
  vantrel::poll::WriteQueue writes(Driver(), output);
  vantrel::poll::CommandShell shell(Driver(), station, type, output, stop, writes);
  std::vector<VarInfo> &reads = QueuedReads();
  reads.clear();
  // Lines answered with a message each (a complaint, or a set queued), and help's lines.
  static const long long helpLines = [&] {
    vantrel::poll::CommandShell scratch(Driver(), 0, type, output, stop, writes);
    scratch.Execute(QStringLiteral("help"));
    output.Flush();
    return static_cast<long long>(std::count(Written(0).begin(), Written(0).end(), '\n'));
  }();
  FUZZ_REQUIRE(helpLines >= 1);
  Written(0).clear();
  long long messages = 0;
  for (int l = 0; l < lines.size() && l < kMaxLines; ++l) {
    const QString line = QString::fromUtf8(lines.at(l));
    const std::size_t queued = reads.size();
    const bool quitting = shell.Quitting();
    const bool goOn = shell.Execute(line);
    shell.FeedReads();
    const QString command = line.simplified();
    if (command.isEmpty()) {
      FUZZ_REQUIRE(goOn && reads.size() == queued && shell.Quitting() == quitting);
    } else if (command.section(QLatin1Char(' '), 0, 0) == QLatin1String("help")) {
      messages += helpLines;
    } else if (reads.size() == queued && shell.Quitting() == quitting && goOn) {
      ++messages;  // neither a get's read queued nor a quit taken
    }
    if (quitting) FUZZ_REQUIRE(reads.size() == queued);
    for (std::size_t r = queued; r < reads.size(); ++r) {
      const VarInfo &read = reads[r];
      FUZZ_REQUIRE(reads.size() == queued + 1 && command.startsWith(QLatin1String("get ")));
      FUZZ_REQUIRE(read.op == vantrel::kOpRead && read.station == station);
      FUZZ_REQUIRE(InArea(read.area, read.addr, read.count));
      FUZZ_REQUIRE(NamesElement(read.addrText, read.area, read.addr));
    }
    if (!goOn) break;
  }
  output.Flush();
  // Every message is a line; a complaint names the program.
  FUZZ_REQUIRE(std::count(Written(0).begin(), Written(0).end(), '\n') +
                   std::count(Written(1).begin(), Written(1).end(), '\n') ==
               messages);
  const QString complaints = QString::fromStdString(Written(1));
  for (const QString &complaint : complaints.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    FUZZ_REQUIRE(complaint.startsWith(QLatin1String("vantrel-poll: ")));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  FuzzInput in(data, size);
  Shell(in);
  return 0;
}
