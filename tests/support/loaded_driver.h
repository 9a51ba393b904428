// The built driver, loaded once by path as vantrel-poll loads it, for the tests of the host's
// pieces (VANTREL_LIBRARY_PATH names it).
#ifndef VANTREL_TESTS_LOADED_DRIVER_H
#define VANTREL_TESTS_LOADED_DRIVER_H

#include <gtest/gtest.h>

#include <QtCore/QLibrary>

#include "host/driver_api.h"

namespace vantrel::testing_support {

inline const host::DriverApi &Driver() {
  static QLibrary library(QStringLiteral(VANTREL_LIBRARY_PATH));
  static host::DriverApi api;
  static const bool loaded = [] {
    QString error;
    const bool ok = host::LoadDriver(library, api, error);
    if (!ok) ADD_FAILURE() << error.toStdString();
    return ok;
  }();
  EXPECT_TRUE(loaded);
  return api;
}

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_LOADED_DRIVER_H
