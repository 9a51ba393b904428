// A text file a program reads whole (tag files, map files), bounded so that a wrong path to a
// huge file is refused rather than read into memory.
#ifndef VANTREL_TOOLS_COMMON_TEXT_FILE_H
#define VANTREL_TOOLS_COMMON_TEXT_FILE_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

namespace vantrel::common {

inline constexpr qint64 kMaxTextFileSize = 16 * 1024 * 1024;

// The file's contents; false with the reason when it cannot be read or is larger than
// kMaxTextFileSize.
bool ReadTextFile(const QString &path, QByteArray &contents, QString &error);

}  // namespace vantrel::common

#endif  // VANTREL_TOOLS_COMMON_TEXT_FILE_H
