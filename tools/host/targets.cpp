#include "host/targets.h"

#include <QtCore/QHash>

#include <algorithm>
#include <numeric>
#include <vector>

namespace vantrel::host {

namespace {

// Two VARIABLEs that poll the same element would give it two columns: refused, naming both and
// the first element they share.
bool RefuseOverlaps(const QStringList &given, const QList<Variable> &variables, QString &error) {
  std::vector<int> order(static_cast<std::size_t>(variables.size()));
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int l, int r) {
    const Variable &a = variables[l];
    const Variable &b = variables[r];
    return a.area != b.area ? a.area < b.area : a.addr != b.addr ? a.addr < b.addr : l < r;
  });
  int reach = -1;  // of the variables of this area so far, the one that reaches furthest
  for (const int i : order) {
    const Variable &v = variables[i];
    if (reach >= 0 && variables[reach].area == v.area &&
        v.addr < qint64{variables[reach].addr} + variables[reach].count) {
      const int first = std::min(reach, i);
      const int second = std::max(reach, i);
      error = given[first] == given[second]
                  ? QStringLiteral("%1: given twice").arg(given[first])
                  : QStringLiteral("%1 and %2 both poll %3")
                        .arg(given[first], given[second], v.ElementText());
      return false;
    }
    if (reach < 0 || variables[reach].area != v.area ||
        qint64{v.addr} + v.count > qint64{variables[reach].addr} + variables[reach].count) {
      reach = i;
    }
  }
  return true;
}

}  // namespace

bool ResolveTargets(const DriverApi &api, const TargetTexts &options, QList<Variable> &variables,
                    QList<WriteRequest> &writes, QString &error) {
  variables.clear();
  writes.clear();
  QStringList sources;  // what each variable came from, for messages
  for (const QString &given : options.variables) {
    Variable variable;
    if (!ParseVariable(api, given, options.types, variable, error)) return false;
    variables.append(variable);
    sources.append(given);
  }
  if (!RefuseOverlaps(options.variables, variables, error)) return false;
  for (const Tag &tag : options.tags) {
    Variable variable;
    variable.label = tag.name;
    QString why;
    if (!CheckTypedElement(api, tag.address, tag.count, tag.type, options.types, tag.scale,
                           variable, why)) {
      error = QStringLiteral("%1: %2: %3: %4").arg(options.tagFile, tag.where, tag.address, why);
      return false;
    }
    variables.append(variable);
    sources.append(tag.where);
  }
  // Every value is shown under its own name: a CSV header or a JSON object with a name twice
  // could not be read back.
  QHash<QString, int> columns;
  for (int i = 0; i < variables.size(); ++i) {
    const Variable &variable = variables[i];
    for (int v = 0; v < variable.Values(); ++v) {
      const QString name = variable.ValueName(v);
      const auto found = columns.constFind(name);
      if (found == columns.constEnd()) {
        columns.insert(name, i);
        continue;
      }
      // Both named, so that the one to rename or drop can be found: "tags.json: entry 1 and
      // entry 2 both give the column D1".
      const int vars = static_cast<int>(options.variables.size());
      const QString first = sources[*found];
      if (*found >= vars) {
        error = QStringLiteral("%1: %2 and %3 both give the column %4")
                    .arg(options.tagFile, first, sources[i], name);
      } else if (i >= vars) {
        error = QStringLiteral("%1 and %2: %3 both give the column %4")
                    .arg(first, options.tagFile, sources[i], name);
      } else {
        error = QStringLiteral("%1 and %2 both give the column %3").arg(first, sources[i], name);
      }
      return false;
    }
  }
  // A write names an element or a tag, and takes the run's word order as the reads do.
  const WriteContext context{options.types, options.tags};
  for (const QString &text : options.writes) {
    WriteRequest request;
    QString why;
    if (!ParseWrite(api, text, context, request, why)) {
      error = QStringLiteral("--write %1: %2").arg(text, why);
      return false;
    }
    writes.append(request);
  }
  return true;
}

}  // namespace vantrel::host
