// The addresses of copies of a variable, for the configuration editor.
#ifndef VANTREL_EDITOR_ADDRESS_COPY_H
#define VANTREL_EDITOR_ADDRESS_COPY_H

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVector>

namespace vantrel {

// No call produces more copies than this, ten times the largest area's number of addresses:
// past an area's end every copy is its last address anyway.
inline constexpr int kMaxCopies = 100000;

// Fills texts and values with the addresses start + i x step for i = 1 .. copies (at most
// kMaxCopies), as editor texts ("12A" for P 202, "100" for D 100) and integers. An address past
// the area's last one becomes the last one, and one below 0 becomes 0; then the result is the
// question whether to go on copying (language 0 Chinese, 1 English, otherwise empty). An area
// name outside the ten gives nothing.
QString AddrMutilCopy(const QString &area, int start, int copies, int step, QList<QString> &texts,
                      QVector<int> &values, int language);

}  // namespace vantrel

#endif  // VANTREL_EDITOR_ADDRESS_COPY_H
