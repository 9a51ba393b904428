// A host program's command line once parsed: a run with its options, or the text to say instead
// (help, version, what is wrong) and how. Each program's parser fills one; its main either runs
// or answers with AnswerInstead.
#ifndef VANTREL_HOST_PARSED_COMMAND_LINE_H
#define VANTREL_HOST_PARSED_COMMAND_LINE_H

#include <QtCore/QString>

#include <optional>

#include "common/options.h"
#include "host/output.h"

namespace vantrel::host {

template <typename Options>
struct ParsedCommandLine {
  enum class Outcome {
    Run,
    Help,     // text: the help, for the output stream
    Version,  // text: the version, for the output stream
    Usage,    // text: what is wrong; said with a hint to use --help
    Refused,  // text: what is wrong with a file given ("FILE: REASON")
  };
  Outcome outcome = Outcome::Run;
  QString text;
  Options options;
};

// Says what a command line that is no run asks for, and gives the exit status; nothing for a
// run.
template <typename Options>
std::optional<int> AnswerInstead(const ParsedCommandLine<Options> &parsed, Output &output,
                                 const char *program) {
  using Outcome = typename ParsedCommandLine<Options>::Outcome;
  switch (parsed.outcome) {
    case Outcome::Run:
      return std::nullopt;
    case Outcome::Help:
    case Outcome::Version:
      output.Out(parsed.text);
      return common::kExitOk;
    case Outcome::Usage:
      output.Complain(parsed.text);
      output.Note(QStringLiteral("Try '%1 --help' for the options.").arg(QLatin1String(program)));
      return common::kExitUsage;
    case Outcome::Refused:
      output.Complain(parsed.text);
      return common::kExitUsage;
  }
  return common::kExitUsage;
}

}  // namespace vantrel::host

#endif  // VANTREL_HOST_PARSED_COMMAND_LINE_H
