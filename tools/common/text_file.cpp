/*
 * Reads a whole file of limited size, or says why it cannot.
 */
#include "common/text_file.h"

#include <QtCore/QFile>

namespace vantrel::common {

bool ReadTextFile(const QString &path, QByteArray &contents, QString &error) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    error = file.errorString();
    return false;
  }
  // One byte past the limit is asked for, so a larger file shows in the size.
  contents = file.read(kMaxTextFileSize + 1);
  if (contents.size() > kMaxTextFileSize) {
    error = QStringLiteral("larger than 16 MiB");
    return false;
  }
  if (file.error() != QFileDevice::NoError) {
    error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace vantrel::common
