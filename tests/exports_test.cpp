// The shared library as a host sees it: what it exports, and its entry points loaded by name.
#include <gtest/gtest.h>

#include <QtCore/QLibrary>
#include <QtCore/QProcess>
#include <QtCore/QSet>

#include "vantrel.h"

namespace {

const QString kLibrary = QStringLiteral(VANTREL_LIBRARY_PATH);

// The entry points, and the constructor under both of the names the compiler gives it.
const QSet<QString> kExpected = {
    QStringLiteral("SetComInfo"),
    QStringLiteral("FlashLocalRegister"),
    QStringLiteral("RegistCallBackFuncIntf"),
    QStringLiteral("ComCommunication"),
    QStringLiteral("DataCom"),
    QStringLiteral("ReCreatReadVarList"),
    QStringLiteral("AddListReadVar"),
    QStringLiteral("AddListOnceReadVar"),
    QStringLiteral("AddListWriteVar"),
    QStringLiteral("GetRegisterData"),
    QStringLiteral("SetRegisterData"),
    QStringLiteral("AddrStringToInt"),
    QStringLiteral("CheckAddrCorrect"),
    QStringLiteral("AddrMutilCopy"),
    QStringLiteral("_ZN7VantrelC1Ev"),
    QStringLiteral("_ZN7VantrelC2Ev"),
};

// Lists the names in the library's dynamic symbol table. Symbols it merely imports, such as those
// of Qt, are left out by --defined-only, and the posix format puts the name first on each line, so
// the first field is enough.
QSet<QString> DefinedDynamicSymbols() {
  QProcess nm;
  nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                  QStringLiteral("--format=posix"), kLibrary});
  // EXPECT is used because ASSERT returns without a value and does not compile in a function that
  // returns one. If nm cannot run, the set stays empty and the comparison in the test fails as
  // well.
  EXPECT_TRUE(nm.waitForFinished(30000)) << "nm did not run";
  EXPECT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  QSet<QString> symbols;
  for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    // The output ends with a newline, so the split leaves an empty last piece that must not count
    // as a symbol.
    if (!fields.isEmpty() && !fields[0].isEmpty()) symbols.insert(QString::fromLatin1(fields[0]));
  }
  return symbols;
}

// Equality works both ways: a helper that becomes visible by accident fails the test just as a
// lost entry point does.
TEST(Exports, ExactlyTheEntryPointsAndTheConstructor) {
  const QSet<QString> symbols = DefinedDynamicSymbols();
  EXPECT_EQ(symbols, kExpected)
      << "extra: " << QStringList((symbols - kExpected).values()).join(u' ').toStdString()
      << "; missing: " << QStringList((kExpected - symbols).values()).join(u' ').toStdString();
}

class LoadedDriver : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.load()) << library_.errorString().toStdString(); }

  // The cast checks nothing, so the type given must match the exported function's real signature;
  // a wrong one would still resolve and misbehave when called. A missing name yields null, which
  // the tests assert on before calling.
  template <typename Function>
  Function Resolve(const char *name) {
    auto function = reinterpret_cast<Function>(library_.resolve(name));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  // Destroying a QLibrary does not unload the library, so its state lasts from one test to the
  // next within the process.
  QLibrary library_{kLibrary};
};

TEST_F(LoadedDriver, SetupEntryPointsWorkOnTheOneInstance) {
  auto setComInfo = Resolve<void (*)(ComInfo *)>("SetComInfo");
  auto flash = Resolve<void (*)(int, int, int)>("FlashLocalRegister");
  auto regist = Resolve<void (*)(DriverCallback, int)>("RegistCallBackFuncIntf");
  ASSERT_TRUE(setComInfo && flash && regist);
  ComInfo info{};
  // Non-zero values make the clearing visible, and blockSize serves as the field that must survive
  // it.
  info.unused11 = 11;
  info.unused14 = 14;
  info.blockSize = 8;
  setComInfo(&info);
  EXPECT_EQ(info.unused11, 0);
  EXPECT_EQ(info.unused14, 0);
  EXPECT_EQ(info.blockSize, 8);
  flash(1, 2, 3);
  regist(nullptr, 0);
  setComInfo(nullptr);  // the library must not keep a pointer to this test's record
}

// No record is set here, so the three functions have to work from their arguments alone.
TEST_F(LoadedDriver, EditorFunctionsNeedNoComInfo) {
  auto parse = Resolve<int (*)(const QString &, const QString &)>("AddrStringToInt");
  auto check = Resolve<QString (*)(const QString &, const QString &, int *, int, int, int)>(
      "CheckAddrCorrect");
  auto copy =
      Resolve<QString (*)(const QString &, int, int, int, QList<QString> &, QVector<int> &, int)>(
          "AddrMutilCopy");
  ASSERT_TRUE(parse && check && copy);
  EXPECT_EQ(parse(QStringLiteral("P"), QStringLiteral("12A")), 202);
  int value = 0;
  // 10000 is one past the last data word; the address is refused, yet value receives it.
  EXPECT_EQ(check(QStringLiteral("D"), QStringLiteral("10000"), &value, 0, 1, 1),
            QStringLiteral("Address Format:dddd, range:0~9999"));
  EXPECT_EQ(value, 10000);
  QList<QString> texts;
  QVector<int> values;
  // 202 + 16 = 218 = 13 x 16 + 10, which reads 13A and lies within the area, so no question is
  // returned.
  EXPECT_EQ(copy(QStringLiteral("P"), 202, 1, 16, texts, values, 1), QString());
  EXPECT_EQ(texts, QList<QString>{QStringLiteral("13A")});
}

}  // namespace
