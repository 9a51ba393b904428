/*
 * Turns the command line into the run's Options, or into an outcome and a text for the caller to
 * print instead of running. The options are declared first, since the parser must know them before
 * it parses; then help and version are answered, and after them the values are checked one by one.
 * The first problem found returns at once, so a user sees one complaint at a time. The settings
 * for types and tags are filled in before the end, where both are copied into the context that
 * interactive writes use.
 */
#include "poll/options.h"

#include <QtCore/QCommandLineParser>

#include "common/options.h"

namespace vantrel::poll {

namespace {

using Outcome = ParsedOptions::Outcome;

// Shown as part of the help text. It is read as Latin-1, so a character outside ASCII typed here
// in a UTF-8 source would come out garbled. The defaults, type names and exit statuses in it are
// plain text and have to be kept in step with the code by hand.
const char kDescription[] =
    "Polls the controller through the driver (libvantrel.so, loaded at run time) and prints the\n"
    "values of each scan; writes values. A VARIABLE is an element in the editor's form with an\n"
    "optional count: D100, D100:10, M12A:16, T5:8, TV3. A word area's VARIABLE may end in a type\n"
    "for itself, @int16, @uint16, @hex, @bits, @int32, @uint32 or @float32, and its count then\n"
    "counts values of that type: D100@float32 is D100 and D101, D100:4@int32 eight words.\n"
    "\n"
    "The line: --serial DEVICE or --tcp HOST:PORT; with neither, the built-in simulated\n"
    "controller with moving demo values (D0, M bits 0 to 15, TV0, contact T0).\n"
    "\n"
    "Tag files: JSON, [{\"name\": \"speed\", \"address\": \"D100\", \"count\": 2, "
    "\"type\": \"float32\"}],\n"
    "or CSV lines name,address[,count[,type[,scale]]]; a first line naming the columns, as\n"
    "address,name,scale, may reorder them, and a field may be quoted (\"a,b\"). A scale shows\n"
    "value x scale. Lines starting with # are comments; names must be unique.\n"
    "\n"
    "Interactive commands (--interactive), a line each on standard input:\n"
    "  get NAME [COUNT]    read the values from the controller\n"
    "  set NAME V[,V...]   write values to the controller (also NAME=V[,V...])\n"
    "  quit                end the run once the queued sets are done (as does the end of\n"
    "                      input); a second quit ends it at once\n"
    "\n"
    "Exit status: 0 every request ended well and every write was done; 1 a request was\n"
    "abandoned or a write failed or was not sent; 2 a bad option, variable, value or tag file;\n"
    "3 the driver or the line could not be opened; 130 or 143 stopped by SIGINT or SIGTERM.";

// Without a value name the option is a plain flag; with one, the parser demands an argument after
// it, and the name stands for that argument in the help.
QCommandLineOption Option(const char *name, const char *description, const char *value = nullptr) {
  return value == nullptr ? QCommandLineOption(QLatin1String(name), QLatin1String(description))
                          : QCommandLineOption(QLatin1String(name), QLatin1String(description),
                                               QLatin1String(value));
}

}  // namespace

// Works in a fixed order: declare, parse, answer help or version, check values, read the line's
// options, load tags, and last make sure there is something to do.
ParsedOptions ParseOptions(const QStringList &arguments, bool terminal) {
  QCommandLineParser parser;
  parser.setApplicationDescription(QString::fromLatin1(kDescription));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  const host::LineOptions lineOptions = host::AddLineOptions(parser, "Poll");
  const QCommandLineOption tags =
      Option("tags", "Named variables from a JSON or CSV tag file.", "FILE");
  const QCommandLineOption write =
      Option("write",
             "Write values before the first scan, as D100=1234, M12A=1 or D200=1,2,3 (repeatable).",
             "NAME=V[,V...]");
  const QCommandLineOption interval =
      Option("interval", "From one scan to the next (default 1000).", "MS");
  const QCommandLineOption count =
      Option("count", "Stop after N scans (default: run until stopped).", "N");
  const QCommandLineOption once = Option("once", "One scan (--count 1).");
  const QCommandLineOption format =
      Option("format", "Output: table (default on a terminal), csv (default otherwise) or json.",
             "table|csv|json");
  const QCommandLineOption type =
      Option("type",
             "Words shown as int16, uint16 (default), hex or bits, or two words a value as "
             "int32, uint32 or float32 (then a VARIABLE's count counts values). A VARIABLE's own "
             "@TYPE and a tag's type come first; bits and contacts are always 0 or 1.",
             "TYPE");
  const QCommandLineOption wordOrder =
      Option("word-order",
             "Of the two words of a 32-bit value: low-first (default; the low half at the lower "
             "address, D100 below D101, as the driver's arrays keep the low byte first) or "
             "high-first.",
             "ORDER");
  const QCommandLineOption interactive =
      Option("interactive", "Read get, set and quit commands from standard input while polling.");
  const QCommandLineOption trace =
      Option("trace", "Every frame sent and received on standard error.");
  const QCommandLineOption stats = Option("stats", "The counters on standard error at the end.");
  parser.addOptions(
      {tags, write, interval, count, once, format, type, wordOrder, interactive, trace, stats});
  // This only feeds the help text: the parser accepts any number of positional arguments, and
  // whether there are enough is checked at the end.
  parser.addPositionalArgument(QStringLiteral("VARIABLE"),
                               QStringLiteral("Elements to poll: D100, D100:10, M12A:16, TV3."),
                               QStringLiteral("[VARIABLE...]"));

  ParsedOptions parsed;
  // Returns a copy of parsed, so a refusal also carries whatever options were filled in before it.
  const auto refuse = [&](Outcome outcome, const QString &text) {
    parsed.outcome = outcome;
    parsed.text = text;
    return parsed;
  };
  const auto usage = [&](const QString &text) { return refuse(Outcome::Usage, text); };
  // parse() reports a bad option by returning false, where process() would end the program itself.
  // It comes before the help check, so --help beside an unknown option is a usage error.
  if (!parser.parse(arguments)) return usage(parser.errorText());
  // Help comes before version and before any value is checked, so a bad --interval does not keep
  // the help from being shown.
  if (common::HelpAsked(parser, help)) return refuse(Outcome::Help, parser.helpText());
  if (parser.isSet(version))
    return refuse(Outcome::Version,
                  QStringLiteral("vantrel-poll %1\n").arg(QLatin1String(common::kVersion)));
  // Only --write adds up; any other option given twice would silently keep its last value.
  if (const std::optional<QString> twice = common::RepeatedOption(parser, write.names())) {
    return usage(*twice);
  }

  // References into parsed, so what is set through them is what the final return hands back.
  Options &options = parsed.options;
  PollSettings &settings = options.poll;
  // An option not given counts as success and leaves value alone, so the caller's default stands;
  // false means only that a given text was not accepted.
  const auto number = [&](const QCommandLineOption &o, int low, int high, int &value) {
    if (!parser.isSet(o)) return true;
    const std::optional<int> given = common::ParseInt(parser.value(o), low, high);
    if (given) value = *given;
    return given.has_value();
  };
  // For --count 0 this reads "--count takes a number from 1 to 2147483647, not 0". The three texts
  // go in with one arg() call, so a value that itself contains %1 is shown as typed.
  const auto bad = [&](const QCommandLineOption &o, const char *what) {
    return usage(QStringLiteral("--%1 takes %2, not %3")
                     .arg(o.names().first(), QLatin1String(what), parser.value(o)));
  };
  // The default is repeated in the option's help text above; change both together.
  int intervalMs = 1000;
  if (!number(interval, 0, 86400000, intervalMs)) {
    return bad(interval, "milliseconds from 0 to 86400000");
  }
  // Zero is refused because scans == 0 means "until stopped" to the Poller; leaving the option out
  // is the way to ask for that.
  if (!number(count, 1, 2147483647, settings.scans)) {
    return bad(count, "a number from 1 to 2147483647");
  }
  if (parser.isSet(once)) {
    // --once with --count 1 says the same thing twice and passes; --once with --count 5 is
    // refused.
    if (parser.isSet(count) && settings.scans != 1) {
      return usage(QStringLiteral("--once and --count disagree"));
    }
    settings.scans = 1;
  }
  settings.interval = std::chrono::milliseconds(intervalMs);
  if (parser.isSet(format)) {
    const auto given = ParseFormat(parser.value(format));
    if (!given) return bad(format, "table, csv or json");
    settings.format = *given;
  } else {
    settings.format = terminal ? OutputFormat::Table : OutputFormat::Csv;
  }
  if (parser.isSet(type)) {
    const std::optional<host::DataType> given = host::ParseDataType(parser.value(type));
    if (!given) return bad(type, host::DataTypeNames());
    // The run's default, for both 16-bit and 32-bit types. With float32, settings.type below keeps
    // its own default.
    options.types.type = *given;
    // The printer's own type is for 16-bit words; a 32-bit type travels with each variable.
    if (const auto word = host::ParseValueType(parser.value(type))) settings.type = *word;
  }
  if (parser.isSet(wordOrder)) {
    const std::optional<host::WordOrder> given = host::ParseWordOrder(parser.value(wordOrder));
    if (!given) return bad(wordOrder, "low-first or high-first");
    // For 65538, which is 1 x 65536 + 2, at D100: low-first has 2 in D100 and 1 in D101,
    // high-first the reverse.
    options.types.order = *given;
  }
  // Set whatever the format or mode; the Poller itself turns drawing in place off for an
  // interactive run.
  settings.redraw = terminal;
  settings.interactive = parser.isSet(interactive);
  settings.line.trace = parser.isSet(trace);
  settings.line.stats = parser.isSet(stats);

  // The line.
  if (const std::optional<host::LineRefusal> no =
          host::ReadLineOptions(parser, lineOptions, options, settings.line)) {
    return refuse(no->refused ? Outcome::Refused : Outcome::Usage, no->text);
  }

  // What to poll.
  if (parser.isSet(tags)) {
    options.tagFile = parser.value(tags);
    QString why;
    if (!host::LoadTags(options.tagFile, options.tags, why)) {
      // The file's name is put in front, as the reason alone would not say which file it concerns.
      return refuse(Outcome::Refused, options.tagFile + QStringLiteral(": ") + why);
    }
  }
  options.variables = parser.positionalArguments();
  options.writes = parser.values(write);
  // Writes alone are a run of their own: it writes, reports and ends. Interactive, commands
  // may be all there is.
  if (options.variables.isEmpty() && options.tags.isEmpty() && options.writes.isEmpty() &&
      !options.poll.interactive) {
    // The test looks at the tags loaded, not at whether --tags was given, so a tag file that
    // yields no tags does not count as something to poll.
    return usage(QStringLiteral(
        "nothing to poll: give VARIABLEs, --tags FILE, --write NAME=V or --interactive"));
  }
  // The interactive set writes tags and typed values as --write does.
  options.poll.writes = host::WriteContext{options.types, options.tags};
  // No refusal was made on this path, so the outcome is still the one parsed started with.
  return parsed;
}

}  // namespace vantrel::poll
