// What a run polls and writes, checked by the driver (its CheckAddrCorrect): the VARIABLEs, then
// the tags, and the writes.
#ifndef VANTREL_HOST_TARGETS_H
#define VANTREL_HOST_TARGETS_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include "host/driver_api.h"
#include "host/tags.h"
#include "host/variable.h"
#include "host/write_request.h"

namespace vantrel::host {

// What a run is asked to poll and write, as the user gave it.
struct TargetTexts {
  QStringList variables;  // as given: "D100:10", "D100:4@int32"
  QString tagFile;        // --tags, for messages
  QList<Tag> tags;        // as the file gives them
  QStringList writes;     // as given: "D100=1,2"
  TypeDefaults types;     // --type and --word-order, for the variables and tags that do not say
};

// The VARIABLEs and tags take the run's --type and --word-order unless they give their own.
// Refused: two VARIABLEs that poll the same element ("D100:10 and D105 both poll D105"), and any
// two values shown under one name ("tags.json: entry 1 and entry 2 both give the column D1"). False
// with the message for the user in error: "D99999: Address Format:dddd, range:0~9999", "tags.csv:
// line 2: X1: Didn't have this register! (the areas: ...)", "--write D1=x: ...".
bool ResolveTargets(const DriverApi &api, const TargetTexts &options, QList<Variable> &variables,
                    QList<WriteRequest> &writes, QString &error);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TARGETS_H
