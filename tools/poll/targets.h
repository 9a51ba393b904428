// What a run polls and writes, checked by the driver (its CheckAddrCorrect): the VARIABLEs, then
// the tags, and the writes.
#ifndef VANTREL_HOST_TARGETS_H
#define VANTREL_HOST_TARGETS_H

#include <QtCore/QList>
#include <QtCore/QString>

#include "poll/driver_api.h"
#include "poll/options.h"
#include "poll/variable.h"
#include "poll/write_request.h"

namespace vantrel::host {

// The VARIABLEs and tags take the run's --type and --word-order unless they give their own.
// Refused: two VARIABLEs that poll the same element ("D100:10 and D105 both poll D105"), and any
// two values shown under one name. False with the message for the user in error: "D99999:
// Address Format:dddd, range:0~9999", "tags.csv: line 2: X1: Didn't have this register! (the
// areas: ...)", "--write D1=x: ...".
bool ResolveTargets(const DriverApi &api, const Options &options, QList<Variable> &variables,
                    QList<WriteRequest> &writes, QString &error);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TARGETS_H
