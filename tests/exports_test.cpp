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
    QStringLiteral("_ZN7VantrelC1Ev"),
    QStringLiteral("_ZN7VantrelC2Ev"),
};

QSet<QString> DefinedDynamicSymbols() {
  QProcess nm;
  nm.start(QStringLiteral("nm"), {QStringLiteral("-D"), QStringLiteral("--defined-only"),
                                  QStringLiteral("--format=posix"), kLibrary});
  EXPECT_TRUE(nm.waitForFinished(30000)) << "nm did not run";
  EXPECT_EQ(nm.exitCode(), 0) << nm.readAllStandardError().toStdString();
  QSet<QString> symbols;
  for (const QByteArray &line : nm.readAllStandardOutput().split('\n')) {
    const QList<QByteArray> fields = line.split(' ');
    if (!fields.isEmpty() && !fields[0].isEmpty()) symbols.insert(QString::fromLatin1(fields[0]));
  }
  return symbols;
}

TEST(Exports, ExactlyTheEntryPointsAndTheConstructor) {
  const QSet<QString> symbols = DefinedDynamicSymbols();
  EXPECT_EQ(symbols, kExpected)
      << "extra: " << QStringList((symbols - kExpected).values()).join(u' ').toStdString()
      << "; missing: " << QStringList((kExpected - symbols).values()).join(u' ').toStdString();
}

class LoadedDriver : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library_.load()) << library_.errorString().toStdString(); }

  template <typename Function>
  Function Resolve(const char *name) {
    auto function = reinterpret_cast<Function>(library_.resolve(name));
    EXPECT_NE(function, nullptr) << name;
    return function;
  }

  QLibrary library_{kLibrary};
};

TEST_F(LoadedDriver, SetupEntryPointsWorkOnTheOneInstance) {
  auto setComInfo = Resolve<void (*)(ComInfo *)>("SetComInfo");
  auto flash = Resolve<void (*)(int, int, int)>("FlashLocalRegister");
  auto regist = Resolve<void (*)(DriverCallback, int)>("RegistCallBackFuncIntf");
  ASSERT_TRUE(setComInfo && flash && regist);
  ComInfo info{};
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

}  // namespace
