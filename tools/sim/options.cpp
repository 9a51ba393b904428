/*
 * Turns the command line into the settings of one run, then builds the starting fault plan and
 * memory from them. One option table feeds both the Qt parser and the help text; ParseOptions then
 * checks the parsed strings group by group and stops at the first fault, so a caller gets either
 * complete settings or one message. File paths are only stored at that stage. LoadModel has to
 * come second, with settings whose outcome was Run: it reads the files, and any reason it returns
 * means the run should not start.
 */
#include "sim/options.h"

#include <QtCore/QCommandLineParser>

#include <algorithm>
#include <optional>

namespace vantrel::sim {

namespace {

// The parser's help text puts this between the usage line and the option list, which is why
// --demo's entry can say "see above". It is read as Latin-1, so a character outside that set would
// print wrongly.
const char kDescription[] =
    "Simulates the controller on a line: answers the frame protocol's read, write and bit\n"
    "requests from a 64 KiB memory, injects faults, and paces replies at the line's rate.\n"
    "Serve with exactly one of --pty, --tcp or --serial. Once serving, prints one line,\n"
    "\"listening on pty PATH\", \"listening on tcp HOST:PORT\" or \"listening on serial DEVICE\".\n"
    "\n"
    "Commands on standard input, a line each (answers on standard output):\n"
    "  drop P, corrupt P, truncate P   fault probabilities from 0 to 1\n"
    "  delay MS[:JITTER]               wait before every reply, plus up to JITTER ms\n"
    "  split N[:GAP_MS]                replies in N pieces GAP_MS apart (0 or 1: whole)\n"
    "  noise P[:MAX]                   noise bytes before a reply, with probability P\n"
    "  echo on|off                     every request sent back before its reply\n"
    "  late P:MS                       a reply held back MS ms, with probability P\n"
    "  pull, plug                      the cable out (requests lost unread) / back in\n"
    "  deaf                            requests taken but never answered (drop 1; plug ends it)\n"
    "  clear                           no faults\n"
    "  get ADDRESS [COUNT]             the values of elements, at most to the area's end\n"
    "  set ADDRESS V[,V...]            write elements (also ADDRESS=V,...): set D100 5,6\n"
    "  stats                           the counters\n"
    "  save                            write the --save file now\n"
    "  help                            the list of commands\n"
    "End of standard input only ends the commands.\n"
    "\n"
    "Fault file (--faults): a line per request, \"N drop|corrupt|badbcc|damage|truncate|echo\"\n"
    "or \"N delay MS\", \"N split N[:GAP_MS]\", \"N noise BYTES\", \"N late MS\", N counting\n"
    "requests from 1; lines for one request add up; '#' starts a comment.\n"
    "\n"
    "Demo values (--demo), every 100 ms: D0 counts up by 1 (wrapping at 65536); a running light\n"
    "in M bits 0 to 15 (one bit on, moving one place a tick); TV0 counts 0 to 999 and wraps;\n"
    "contact T0 toggles every 10 ticks (once a second).\n"
    "\n"
    "SIGINT or SIGTERM ends the run: the --save file is written, the --link removed, and the\n"
    "counters printed on standard error. Exit status: 0 done, 1 the --save file could not be\n"
    "written at the end, 2 a bad option or file, 3 the line could not be opened.";

// One row of the option table. ParseOptions looks options up again by the same name string, so a
// renamed row needs its isSet and value calls renamed too.
struct Option {
  const char *name;
  const char *description;
  const char *value;  // null: a flag
};

// In the order --help lists them.
constexpr Option kOptions[] = {
    {"pty", "Serve a pseudo-terminal.", nullptr},
    {"link",
     "With --pty: make PATH a symbolic link to the pseudo-terminal (an existing link is "
     "replaced; removed at exit).",
     "PATH"},
    {"tcp",
     "Serve TCP on HOST:PORT (HOST defaults to 127.0.0.1; PORT 0 picks a free port). One client "
     "at a time: another connection while one is served is sent \"busy\" and closed.",
     "HOST:PORT"},
    {"serial", "Serve the serial port DEVICE.", "DEVICE"},
    {"baud",
     "Line rate (default 9600 for --serial). Given, replies are paced at it with any transport: "
     "each goes out after its transmission time.",
     "N"},
    {"parity", "Parity: none (default), even or odd.", "none|even|odd"},
    {"data-bits", "Data bits: 7 or 8 (default).", "7|8"},
    {"stop-bits", "Stop bits: 1 (default) or 2.", "1|2"},
    {"turnaround", "The controller's own delay before each reply (default 0).", "MS"},
    {"drop", "Probability (0 to 1) of no reply at all.", "P"},
    {"deaf", "Take every request but answer none (--drop 1), as the deaf command.", nullptr},
    {"corrupt", "Probability of a corrupt reply: a wrong block check or a changed character.", "P"},
    {"truncate", "Probability of a reply cut short.", "P"},
    {"delay", "Wait MS before every reply, plus up to JITTER ms at random.", "MS[:JITTER]"},
    {"split",
     "Each reply in N pieces (N from 2; a shorter reply a byte a piece), GAP_MS apart (default "
     "5), as from a USB serial adapter or a busy controller.",
     "N[:GAP_MS]"},
    {"noise", "Probability of 1 to MAX (default 8) random bytes before a reply; never ACK or NAK.",
     "P[:MAX]"},
    {"echo",
     "Send every request back before its reply (or its lack of one), as a two-wire RS-485 "
     "adapter.",
     nullptr},
    {"late", "Probability of a reply held back MS ms more, past the host's timeout.", "P:MS"},
    {"seed", "Seed of the random faults (default 1).", "N"},
    {"faults", "Fault schedule by request number.", "FILE"},
    {"memory",
     "Preset memory from a JSON object of values by element, {\"D100\": 1234, \"M12A\": 1}.",
     "FILE"},
    {"save",
     "Write the memory as presets to FILE at exit (and on \"save\"); a FILE that cannot be "
     "written is refused at the start.",
     "FILE"},
    {"demo", "Keep the demo values moving (see above).", nullptr},
    {"trace",
     "A line per request and reply on standard error: time, direction, bytes in hex, meaning.",
     nullptr},
};

// Why HOST:PORT is no listening address, when its host is a name: the simulator listens on
// an address and does not look names up (a name's address may be another machine's). Nothing
// when the port is bad or the host is no name.
std::optional<QString> HostNameGiven(const QString &text) {
  // The last colon separates the port, because an IPv6 host has colons of its own: "[::1]:80"
  // splits into "[::1]" and ":80".
  const int colon = text.lastIndexOf(QLatin1Char(':'));
  // A colon at 0 (":80") means an empty host and -1 means no colon at all; neither can be a name.
  // Port 0 passes, since the test is whether a number was parsed and not what it is.
  if (colon <= 0 || !common::ParseInt(QStringView(text).mid(colon + 1), 0, 65535)) {
    return std::nullopt;
  }
  const QString host = text.left(colon);
  // One character outside letters, digits, dots and hyphens rules a name out. The brackets of
  // "[::1]" end here, and the caller falls back to its general HOST:PORT message.
  for (const QChar c : host) {
    if (!c.isLetterOrNumber() && c != QLatin1Char('.') && c != QLatin1Char('-')) {
      return std::nullopt;
    }
  }
  if (!std::any_of(host.begin(), host.end(), [](QChar c) { return c.isLetter(); })) {
    return std::nullopt;  // "1.2.3.4.5:80": a malformed address, not a name
  }
  return QStringLiteral(
             "--tcp takes an IP address, not the host name %1: names are not resolved (give "
             "127.0.0.1, [::1], localhost or an address of this machine, as %2)")
      .arg(host, QStringLiteral("127.0.0.1") + text.mid(colon));
}

// Starts from a fresh ParsedOptions, so settings filled in before the fault was found are dropped
// and not returned half done.
ParsedOptions Refuse(const QString &message) {
  ParsedOptions parsed;
  parsed.outcome = ParsedOptions::Outcome::Usage;
  parsed.text = message;
  return parsed;
}

}  // namespace

// The order of the checks decides which answer wins: syntax first, then help, version, stray
// arguments, repeated options, and the values last. So "--version --baud x" still prints the
// version, while an unknown option is refused even beside --version.
ParsedOptions ParseOptions(const QStringList &arguments) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  // A row with a value name becomes an option that requires a value; a row with null becomes a
  // plain flag.
  for (const Option &o : kOptions) {
    parser.addOption(o.value == nullptr
                         ? QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description))
                         : QCommandLineOption(QLatin1String(o.name), QLatin1String(o.description),
                                              QLatin1String(o.value)));
  }
  const auto isSet = [&](const char *name) { return parser.isSet(QLatin1String(name)); };
  const auto value = [&](const char *name) { return parser.value(QLatin1String(name)); };
  // "--NAME takes WHAT, not VALUE"
  const auto bad = [&](const char *name, const char *what) {
    // The three-argument arg() fills all places in one pass, so a "%1" typed by the user is shown
    // as it stands and not substituted again.
    return Refuse(QStringLiteral("--%1 takes %2, not %3")
                      .arg(QLatin1String(name), QLatin1String(what), value(name)));
  };

  // parse() is used because process() would print and exit by itself; here errors and help go back
  // to the caller as text. It skips the first list element as the program's name, hence kProgram
  // in front.
  if (!parser.parse(QStringList{QString::fromLatin1(kProgram)} + arguments)) {
    return Refuse(parser.errorText());
  }
  ParsedOptions parsed;
  if (common::HelpAsked(parser, help)) {
    parsed.outcome = ParsedOptions::Outcome::Help;
    parsed.text = parser.helpText();
    return parsed;
  }
  if (parser.isSet(version)) {
    parsed.outcome = ParsedOptions::Outcome::Version;
    parsed.text = QStringLiteral("%1 %2\n").arg(QLatin1String(kProgram), QLatin1String(kVersion));
    return parsed;
  }
  if (!parser.positionalArguments().isEmpty()) {
    return Refuse(QStringLiteral("unexpected argument: ") + parser.positionalArguments().first());
  }
  // No option adds up: one given twice would silently keep its last value.
  if (const std::optional<QString> twice = common::RepeatedOption(parser)) return Refuse(*twice);

  SimSettings &s = parsed.settings;
  // Counting catches both mistakes with one test: 0 when no transport is given, 2 or 3 when
  // several are.
  const int transports =
      (isSet("pty") ? 1 : 0) + (isSet("tcp") ? 1 : 0) + (isSet("serial") ? 1 : 0);
  if (transports != 1) return Refuse(QStringLiteral("give exactly one of --pty, --tcp, --serial"));
  if (isSet("link") && !isSet("pty")) return Refuse(QStringLiteral("--link goes with --pty"));
  if (isSet("tcp")) {
    const std::optional<common::ListenAddress> address = common::ParseListenAddress(value("tcp"));
    if (!address) {
      // Asked only after the address failed to parse, so it can sharpen the message but never turn
      // away an address the parser accepts.
      if (const std::optional<QString> name = HostNameGiven(value("tcp"))) return Refuse(*name);
      return bad("tcp", "HOST:PORT");
    }
    s.transport = Transport::Tcp;
    s.tcp = *address;
  } else if (isSet("serial")) {
    s.transport = Transport::Serial;
    s.serialDevice = value("serial");
  } else {
    // The count above was exactly 1, so --pty is what remains. Without --link the value is an
    // empty string, which the pseudo-terminal link takes as no symbolic link.
    s.transport = Transport::Pty;
    s.symlink = value("link");
  }

  ServerOptions &server = s.server;
  server.trace = isSet("trace");
  // Empty stands for no save file: LoadModel then skips its check and Server::Save writes nothing.
  server.saveFile = value("save");
  // A whole number option; false when it is given and not in range.
  const auto number = [&](const char *name, int low, int high, int &into) {
    // An option not given succeeds and leaves the default in place; into is written only after the
    // text has passed the range, so a refused value never reaches the settings.
    if (!isSet(name)) return true;
    const std::optional<int> parsedNumber = common::ParseInt(value(name), low, high);
    if (parsedNumber) into = *parsedNumber;
    return parsedNumber.has_value();
  };
  if (!number("baud", 1, 100000000, server.line.baud)) return bad("baud", "a positive rate");
  // Pacing depends on --baud being given, not on its value: "--baud 9600" names the default rate
  // and still turns pacing on.
  server.paced = isSet("baud");
  if (isSet("parity")) {
    const std::optional<common::Parity> parity = common::ParseParity(value("parity"));
    if (!parity) return bad("parity", "none, even or odd");
    server.line.parity = *parity;
  }
  if (!number("data-bits", 7, 8, server.line.dataBits)) return bad("data-bits", "7 or 8");
  if (!number("stop-bits", 1, 2, server.line.stopBits)) return bad("stop-bits", "1 or 2");
  if (!number("turnaround", 0, 3600000, server.turnaroundMs)) {
    return bad("turnaround", "milliseconds from 0 to 3600000");
  }

  if (isSet("seed")) {
    bool ok = false;
    // Parsed as 64 bits to fill the whole range of the seed, which the int helper above could not
    // hold. Text that is no number, or too large, clears ok.
    s.seed = value("seed").toULongLong(&ok);
    if (!ok) return bad("seed", "a whole number");
  }
  // Each name is paired with a pointer to its field, so the three plain probabilities share one
  // check and one message.
  for (const auto &[name, p] :
       {std::pair{"drop", &s.faults.drop}, std::pair{"corrupt", &s.faults.corrupt},
        std::pair{"truncate", &s.faults.truncate}}) {
    if (isSet(name) && !ParseProbability(value(name), *p)) {
      return bad(name, "a probability from 0 to 1");
    }
  }
  // Has to follow the loop above: with "--drop 0.2 --deaf" the 1 replaces the 0.2, and no request
  // is answered.
  if (isSet("deaf")) s.faults.drop = 1;
  if (isSet("delay") && !ParseDelay(value("delay"), s.faults.delayMs, s.faults.jitterMs)) {
    return bad("delay", "MS or MS:JITTER");
  }
  // The 2 is the lowest piece count allowed here, so "--split 1" is refused; leaving the option
  // out is how replies stay whole.
  if (isSet("split") && !ParseSplit(value("split"), 2, s.faults.splitPieces, s.faults.splitGapMs)) {
    return bad("split", "N[:GAP_MS], N from 2 to 1024, GAP_MS from 0 to 3600000");
  }
  if (isSet("noise") && !ParseNoise(value("noise"), s.faults.noise, s.faults.noiseMax)) {
    return bad("noise", "P[:MAX], P from 0 to 1, MAX from 1 to 1024");
  }
  s.faults.echo = isSet("echo");
  if (isSet("late") && !ParseLate(value("late"), s.faults.late, s.faults.lateMs)) {
    return bad("late", "P:MS, P from 0 to 1, MS from 0 to 3600000");
  }
  // The guard keeps "not given" apart from "given": an unguarded assignment would store an empty
  // path, and LoadModel would then try to read it.
  if (isSet("faults")) s.faultFile = value("faults");
  if (isSet("memory")) s.memoryFile = value("memory");
  s.demo = isSet("demo");
  // The outcome starts as Usage, so settings count as a run only once every check above has
  // passed.
  parsed.outcome = ParsedOptions::Outcome::Run;
  return parsed;
}

// Stops at the first failure. By then the plan has already been replaced and the memory may hold
// presets, so neither is as it was before the call.
std::optional<QString> LoadModel(const SimSettings &settings, FaultPlan &plan, Memory &memory) {
  // Comes first because it replaces the whole plan; settings or a schedule put in earlier would be
  // lost.
  plan = FaultPlan(settings.seed);
  plan.settings() = settings.faults;
  // Reads a file whole and hands its bytes to take. A read error and a content error both come
  // back with the path in front, so the user can tell which file is meant.
  const auto load = [](const QString &path, const auto &take) -> std::optional<QString> {
    QString error;
    const std::optional<QByteArray> text = common::ReadWholeFile(path, error);
    if (!text) return path + QStringLiteral(": ") + error;
    if (const std::optional<QString> bad = take(*text)) return path + QStringLiteral(": ") + *bad;
    return std::nullopt;
  };
  if (settings.faultFile) {
    if (auto bad =
            load(*settings.faultFile, [&](const QByteArray &t) { return plan.LoadSchedule(t); })) {
      return bad;
    }
  }
  if (settings.memoryFile) {
    if (auto bad = load(*settings.memoryFile,
                        [&](const QByteArray &t) { return LoadPresets(t, memory); })) {
      return bad;
    }
  }
  // Comes after the presets are read, and the check leaves an existing file's contents alone, so
  // --memory and --save may name the same file.
  if (!settings.server.saveFile.isEmpty()) return CheckSaveFile(settings.server.saveFile);
  return std::nullopt;
}

}  // namespace vantrel::sim
