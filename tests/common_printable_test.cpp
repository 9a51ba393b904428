// Text from outside as the logs show it: every control character a terminal acts on is '?',
// everything else (other languages' letters among it) as it came.
#include <gtest/gtest.h>

#include "common/printable.h"
#include "support/printers.h"

namespace vantrel::common {
namespace {

TEST(CommonPrintable, ControlCharactersBecomeQuestionMarks) {
  const struct {
    QString given;
    QString shown;
  } cases[] = {
      {QStringLiteral("speed"), QStringLiteral("speed")},
      {QStringLiteral("line1/speed 12.5"), QStringLiteral("line1/speed 12.5")},
      {QString::fromUtf8("Drehzahl \xC3\xBC \xE2\x82\xAC"),
       QString::fromUtf8("Drehzahl \xC3\xBC \xE2\x82\xAC")},
      {QStringLiteral("\x1b[2K\x1b[1Gdone"), QStringLiteral("?[2K?[1Gdone")},
      {QStringLiteral("a\nb\rc\td"), QStringLiteral("a?b?c?d")},
      {QString(QChar(0)) + QStringLiteral("x") + QChar(0x7F), QStringLiteral("?x?")},
      {QString(QChar(0x9B)) + QStringLiteral("2J"), QStringLiteral("?2J")},  // C1's CSI
      // Line breaks of their own: NEL (in C1), and Unicode's line and paragraph separators.
      {QStringLiteral("a") + QChar(0x85) + QStringLiteral("b") + QChar(0x2028) +
           QStringLiteral("c") + QChar(0x2029),
       QStringLiteral("a?b?c?")},
      {QString(QChar(0xA0)), QString(QChar(0xA0))},  // no control
  };
  for (const auto &c : cases) {
    EXPECT_EQ(Printable(c.given), c.shown) << c.given.toStdString();
  }
}

}  // namespace
}  // namespace vantrel::common
