/*
 * Turns the run's options into variables to poll and writes to make, passing each through the
 * driver's checks: variables, then tags, then writes, in the order given. The first refusal ends
 * it, with the lists holding what was accepted so far.
 */
#include "poll/targets.h"

namespace vantrel::host {

bool ResolveTargets(const DriverApi &api, const Options &options, QList<Variable> &variables,
                    QList<WriteRequest> &writes, QString &error) {
  variables.clear();
  writes.clear();
  for (const QString &given : options.variables) {
    Variable variable;
    if (!ParseVariable(api, given, variable, error)) return false;
    variables.append(variable);
  }
  for (const Tag &tag : options.tags) {
    Variable variable;
    variable.label = tag.name;
    QString why;
    if (!CheckElement(api, tag.address, tag.count, variable, why)) {
      // One call fills all four places, so a "%1" inside a file name or an address is not itself
      // replaced.
      error = QStringLiteral("%1: %2: %3: %4").arg(options.tagFile, tag.where, tag.address, why);
      return false;
    }
    variables.append(variable);
  }
  for (const QString &text : options.writes) {
    WriteRequest request;
    QString why;
    if (!ParseWrite(api, text, request, why)) {
      error = QStringLiteral("--write %1: %2").arg(text, why);
      return false;
    }
    writes.append(request);
  }
  return true;
}

}  // namespace vantrel::host
