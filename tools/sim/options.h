// vantrel-sim's command line: the settings of a run, or why there is none. Its page in docs/
// and --help document every option.
#ifndef VANTREL_SIM_OPTIONS_H
#define VANTREL_SIM_OPTIONS_H

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <optional>

#include "common/options.h"
#include "sim/model/faults.h"
#include "sim/model/memory.h"
#include "sim/server.h"

namespace vantrel::sim {

inline constexpr char kProgram[] = "vantrel-sim";
using common::kVersion;

enum class Transport { Pty, Tcp, Serial };

struct SimSettings {
  Transport transport = Transport::Pty;
  QString symlink;            // --link, with --pty
  common::ListenAddress tcp;  // --tcp
  QString serialDevice;       // --serial
  ServerOptions server;       // the line (9600 8N1 unless given), pacing, turnaround, trace, save
  std::uint64_t seed = 1;     // --seed
  FaultSettings faults;       // the fault options, --drop to --late
  std::optional<QString> faultFile;   // --faults
  std::optional<QString> memoryFile;  // --memory
  bool demo = false;                  // --demo
};

struct ParsedOptions {
  enum class Outcome {
    Run,      // settings hold the run
    Help,     // text is the help, for standard output, status 0
    Version,  // text is the version line, for standard output, status 0
    Usage,    // text says what is wrong (common::UsageError), status 2
  };
  Outcome outcome = Outcome::Usage;
  SimSettings settings;
  QString text;
};

// Parses the arguments after the program's name. The help text needs the QCoreApplication.
ParsedOptions ParseOptions(const QStringList &arguments);

// The model a run starts from: the fault plan with its seed, settings and --faults schedule,
// and the memory with its --memory presets; and the --save file checked, so that a run is not
// served only to find at its end that its memory cannot be kept. "FILE: REASON" when a file
// does not load or the save file cannot be written (exit status 2, common::Failure), or
// nothing.
std::optional<QString> LoadModel(const SimSettings &settings, FaultPlan &plan, Memory &memory);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_OPTIONS_H
