// Readable test failures: byte arrays print as hex with their ASCII characters, strings as
// UTF-8.
#ifndef VANTREL_TESTS_PRINTERS_H
#define VANTREL_TESTS_PRINTERS_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <ostream>

inline void PrintTo(const QByteArray &bytes, std::ostream *os) {
  static const char kDigits[] = "0123456789ABCDEF";
  *os << "[" << bytes.size() << ":";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    *os << ' ' << kDigits[b >> 4] << kDigits[b & 0xF];
  }
  *os << " | ";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    *os << (b >= 0x20 && b < 0x7F ? c : '.');
  }
  *os << "]";
}

inline void PrintTo(const QString &text, std::ostream *os) {
  *os << '"' << text.toStdString() << '"';
}

// Bytes from a list of values, for building frames and value arrays in tests.
inline QByteArray Bytes(std::initializer_list<int> values) {
  QByteArray out;
  for (const int v : values) out.append(static_cast<char>(v));
  return out;
}

#endif  // VANTREL_TESTS_PRINTERS_H
