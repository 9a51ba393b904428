// vantrel-gateway as a program, in front of vantrel-sim, with real Modbus TCP clients: mbpoll
// run as a process and libmodbus's own client. Values read through every section of the default
// map, polled and on demand; writes landing in the controller's memory; 0x0B while the line is
// silent; many clients at once sharing the one half-duplex line; a controller that went away
// and came back; and the command line. Each test has processes of its own.
#include <gtest/gtest.h>
#include <modbus.h>
#include <poll.h>
#include <sys/socket.h>

#include <QtCore/QDateTime>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QFile>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>
#include <QtCore/QThread>
#include <QtNetwork/QHostAddress>
#include <QtNetwork/QTcpSocket>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/gateway_process.h"
#include "support/program_run.h"

namespace vantrel {
namespace {

using testing_support::FindOutage;
using testing_support::kProgramWaitMs;
using testing_support::MsAfter;
using testing_support::OutageTrace;
using testing_support::ProgramRun;
using testing_support::ServingProcess;
using testing_support::Show;
using testing_support::TimeOfDayMs;

const QString kGatewayBanner = QStringLiteral("listening on ");

// Elements set in every section of the default map, away from the places where the
// controller's bit areas share memory (P words 128 up are M's lower half, L's upper half is K's
// lower half, K words 128 to 143 are the T contacts), so that each reads back under its own name.
const QByteArray kPresets = R"({
  "D99": 9, "D100": 1234, "D101": 7, "D102": 32767, "D103": 65535, "D104": 8,
  "D9998": 4242, "D9999": 1,
  "TV0": 3, "TV3": 10000, "TV255": 77, "CV0": 5, "CV250": 9,
  "P12A": 1, "P12F": 1, "P130": 1,
  "M2003": 1, "M2011": 1, "M255F": 1,
  "K200A": 1, "L105": 1, "F100F": 1,
  "T5": 1, "T255": 1, "C200": 1
})";

QString Mbpoll() {
  return QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
}

// What mbpoll read: "[100]: \t1234", "[103]: \t65535 (-1)", "[103]: \t0xFFFF".
struct Polled {
  ProgramRun run;
  std::map<int, long> values;  // by Modbus address
};

// One mbpoll run against the gateway: a read of count addresses of table (mbpoll's -t), or a
// write of values. mbpoll waits 5 s for an answer: longer than the gateway takes to give up on a
// silent controller (its read and a cyclic one before it, a second each).
Polled RunMbpoll(int port, const QString &table, int address, int count,
                 const QStringList &values = {}) {
  QStringList arguments = {QStringLiteral("-m"),  QStringLiteral("tcp"),   QStringLiteral("-p"),
                           QString::number(port), QStringLiteral("-a"),    QStringLiteral("1"),
                           QStringLiteral("-0"),  QStringLiteral("-1"),    QStringLiteral("-o"),
                           QStringLiteral("5"),   QStringLiteral("-t"),    table,
                           QStringLiteral("-r"),  QString::number(address)};
  if (values.isEmpty()) arguments << QStringLiteral("-c") << QString::number(count);
  arguments << QStringLiteral("127.0.0.1") << values;
  Polled polled;
  polled.run = testing_support::RunProgram(Mbpoll(), arguments);
  static const QRegularExpression kValue(QStringLiteral(R"(^\[(\d+)\]:\s*(\S+))"),
                                         QRegularExpression::MultilineOption);
  for (auto it = kValue.globalMatch(polled.run.out); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    bool ok = false;
    const long value = m.captured(2).toLong(&ok, 0);
    if (ok) polled.values[m.captured(1).toInt()] = value;
  }
  return polled;
}

// The name the gateway's trace gives a read of mbpoll's table.
QString ReadName(const QString &table) {
  if (table == QLatin1String("0")) return QStringLiteral("read coils");
  if (table == QLatin1String("1")) return QStringLiteral("read discrete inputs");
  if (table == QLatin1String("3")) return QStringLiteral("read input registers");
  return QStringLiteral("read holding registers");
}

// How the gateway's trace names a request: "read coils 200 count 10".
QString RequestText(const QString &function, int address, int count) {
  QString text = QStringLiteral("%1 %2").arg(function).arg(address);
  if (count != 1) text += QStringLiteral(" count %1").arg(count);
  return text;
}

// libmodbus's client on a connection of its own; errors keep errno as libmodbus set it.
class ModbusClient {
 public:
  explicit ModbusClient(int port, const char *host = "127.0.0.1")
      : context_(modbus_new_tcp(host, port)) {
    if (context_ == nullptr) return;
    // The line is shared with every other client: the answer may wait for their requests.
    modbus_set_response_timeout(context_, 5, 0);
    connected_ = modbus_connect(context_) == 0;
  }
  ~ModbusClient() {
    if (context_ == nullptr) return;
    modbus_close(context_);
    modbus_free(context_);
  }
  ModbusClient(const ModbusClient &) = delete;
  ModbusClient &operator=(const ModbusClient &) = delete;

  bool connected() const { return connected_; }
  modbus_t *get() { return context_; }

  // The registers read, or nothing with errno set.
  std::optional<std::vector<std::uint16_t>> Read(int address, int count) {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    if (modbus_read_registers(context_, address, count, values.data()) != count) {
      return std::nullopt;
    }
    return values;
  }

 private:
  modbus_t *context_;
  bool connected_ = false;
};

// How a libmodbus call failed, for messages.
std::string Why() {
  return std::string(modbus_strerror(errno)) + " (errno " + std::to_string(errno) + ")";
}

// The registers, once the gateway takes reads for the controller again: while its line is not
// up they are refused at once with 0x0B, and every other answer ends the wait.
std::optional<std::vector<std::uint16_t>> ReadOnceAnswering(ModbusClient &client, int address,
                                                            int count) {
  const QDeadlineTimer deadline(kProgramWaitMs);
  for (;;) {
    errno = 0;
    std::optional<std::vector<std::uint16_t>> values = client.Read(address, count);
    if (values || errno != EMBXGTAR || deadline.hasExpired()) return values;
    QThread::msleep(20);
  }
}

class GatewayEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_FALSE(Mbpoll().isEmpty()) << "mbpoll is not installed (scripts/bootstrap installs it)";
  }

  QString File(const char *name, const QByteArray &contents) {
    return testing_support::WriteFile(QDir(dir_.path()), name, contents);
  }
  QString Path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

  // Both programs end as asked, without a fault the sanitizers found on the way out.
  void TearDown() override {
    if (gateway_) {
      EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
    }
    if (sim_) {
      EXPECT_EQ(sim_->Stop(), 0) << sim_->Err().toStdString();
    }
  }

  // The simulator on TCP at where (a free loopback port by default); false when it does not
  // serve.
  bool StartSim(const QStringList &arguments,
                const QString &where = QStringLiteral("127.0.0.1:0")) {
    sim_ = std::make_unique<ServingProcess>(QStringLiteral(VANTREL_SIM_PATH),
                                            arguments + QStringList{QStringLiteral("--tcp"), where},
                                            QStringLiteral("listening on tcp "));
    line_ = QStringList{QStringLiteral("--tcp"), sim_->Where()};
    return !line_.last().isEmpty();
  }
  bool StartSimOnPty(const QStringList &arguments) {
    sim_ = std::make_unique<ServingProcess>(QStringLiteral(VANTREL_SIM_PATH),
                                            arguments + QStringList{QStringLiteral("--pty")},
                                            QStringLiteral("listening on pty "));
    line_ = QStringList{QStringLiteral("--serial"), sim_->Where()};
    return !line_.last().isEmpty();
  }

  // The gateway in front of the simulator, on a free loopback port (port_).
  bool StartGateway(const QStringList &arguments) {
    gateway_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        line_ + QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")} + arguments,
        kGatewayBanner);
    port_ = gateway_->Port();
    return port_ > 0;
  }

  // The simulator's memory as it saves it, by element name.
  QJsonObject Saved(const QString &path) {
    const QString answer = sim_->Command(QStringLiteral("save"));
    EXPECT_EQ(answer, QStringLiteral("saved ") + path);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return QJsonDocument::fromJson(file.readAll()).object();
  }

  // Waits until the gateway has read its poll list of blocks cyclic blocks well, and then a
  // block more: each read's outcome is noted just after its trace, so once the next one is traced
  // the whole list is answered from the image.
  bool WaitForAGoodScan(int blocks = 1) {
    return gateway_->WaitForErr(QStringLiteral("[poll] result 1"), kProgramWaitMs, blocks + 1);
  }

  QTemporaryDir dir_;
  std::unique_ptr<ServingProcess> sim_;
  std::unique_ptr<ServingProcess> gateway_;
  QStringList line_;  // the gateway's options that reach the simulator
  int port_ = 0;
};

// --- Reads through every section of the map ---------------------------------------------------

struct ReadCase {
  const char *name;
  const char *table;  // mbpoll's -t: 0 coils, 1 discrete inputs, 3 input, 4 holding registers
  int address;
  std::vector<long> expected;  // from address on
  const char *poll;            // the same elements, as --poll takes them
  friend void PrintTo(const ReadCase &c, std::ostream *os) { *os << c.name; }
};

const ReadCase kReadCases[] = {
    {"HoldingD", "4", 99, {9, 1234, 7, 32767, 65535, 8}, "D99:6"},
    {"HoldingDHex", "4:hex", 103, {0xFFFF}, "D103"},
    {"HoldingDEnd", "4", 9998, {4242, 1}, "D9998:2"},
    // D's last addresses and TV's first are next to each other: one request reads both.
    {"HoldingDIntoTV", "4", 9998, {4242, 1, 3, 0}, "D9998:2,TV0:2"},
    {"HoldingTV", "4", 10002, {0, 10000, 0}, "TV2:3"},
    {"HoldingTVEnd", "4", 10254, {0, 77}, "TV254:2"},
    {"HoldingCV", "4", 11000, {5}, "CV0"},
    {"HoldingCVInside", "4", 11249, {0, 9, 0}, "CV249:3"},
    {"InputD", "3", 100, {1234, 7, 32767}, "D100:3"},
    {"InputTV", "3", 10003, {10000}, "TV3"},
    {"InputCV", "3", 11250, {9}, "CV250"},
    // Coil word x 16 + bit: 202 is P12A; 208, across the word, P130.
    {"CoilsP", "0", 200, {0, 0, 1, 0, 0, 0, 0, 1, 1, 0}, "P128:10"},
    {"CoilsM", "0", 13200, {0, 0, 0, 1, 0, 0}, "M2000:6"},
    {"CoilsMEnd", "0", 14094, {0, 1}, "M255E:2"},
    {"CoilsK", "0", 23208, {0, 0, 1, 0}, "K2008:4"},
    {"CoilsL", "0", 30164, {0, 1, 0}, "L104:3"},
    {"CoilsF", "0", 41614, {0, 1}, "F100E:2"},
    {"DiscreteT", "1", 0, {0, 0, 0, 0, 0, 1, 0, 0}, "T0:8"},
    {"DiscreteTEnd", "1", 250, {0, 0, 0, 0, 0, 1}, "T250:6"},
    {"DiscreteC", "1", 1199, {0, 1, 0}, "C199:3"},
};

class GatewayReads : public GatewayEndToEnd,
                     public testing::WithParamInterface<std::tuple<ReadCase, bool>> {};

TEST_P(GatewayReads, EqualTheControllersMemory) {
  const auto &[c, polled] = GetParam();
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), File("presets.json", kPresets)}));
  QStringList options = {QStringLiteral("--trace"), QStringLiteral("--interval"),
                         QStringLiteral("100")};
  if (polled) options << QStringLiteral("--poll") << QString::fromLatin1(c.poll);
  ASSERT_TRUE(StartGateway(options));
  if (polled) {
    ASSERT_TRUE(WaitForAGoodScan(static_cast<int>(QString::fromLatin1(c.poll).count(u',')) + 1))
        << gateway_->Err().toStdString();
  }

  const QString table = QString::fromLatin1(c.table);
  const int count = static_cast<int>(c.expected.size());
  const Polled read = RunMbpoll(port_, table, c.address, count);
  ASSERT_EQ(read.run.exitCode, 0) << Show(read.run);
  const bool words = table.startsWith(u'3') || table.startsWith(u'4');
  for (int i = 0; i < count; ++i) {
    const auto value = read.values.find(c.address + i);
    ASSERT_NE(value, read.values.end()) << "address " << c.address + i << "\n" << Show(read.run);
    // mbpoll shows a register in decimal as its unsigned value.
    EXPECT_EQ(words ? value->second & 0xFFFF : value->second, c.expected[i])
        << "address " << c.address + i;
  }
  EXPECT_EQ(read.values.size(), c.expected.size()) << Show(read.run);
  // Served as promised: a polled element from the image, any other by a round trip of its own.
  const QString how =
      polled ? QStringLiteral(": from the image") : QStringLiteral(": read from the controller");
  EXPECT_TRUE(
      gateway_->WaitForErr(RequestText(ReadName(table), c.address, count) + how, kProgramWaitMs))
      << gateway_->Err().toStdString();
}

INSTANTIATE_TEST_SUITE_P(DefaultMap, GatewayReads,
                         testing::Combine(testing::ValuesIn(kReadCases), testing::Bool()),
                         [](const auto &p) {
                           return std::string(std::get<0>(p.param).name) +
                                  (std::get<1>(p.param) ? "Polled" : "OnDemand");
                         });

// --- Writes ------------------------------------------------------------------------------------

struct WriteCase {
  const char *name;
  const char *table;  // mbpoll's -t: 0 coils, 4 holding registers
  int address;
  QStringList values;
  const char *function;  // as the gateway's trace names it: mbpoll writes one value with 5 or 6
  // The elements written, as the simulator saves them (0: not saved at all).
  std::vector<std::pair<const char *, int>> saved;
};

TEST_F(GatewayEndToEnd, WritesLandInTheControllersMemoryAndReadBack) {
  const QString save = Path("saved.json");
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), File("presets.json", kPresets),
                        QStringLiteral("--save"), save}));
  // Some writes go to polled elements: the image must show them at once, not after a scan.
  ASSERT_TRUE(StartGateway(
      {QStringLiteral("--trace"), QStringLiteral("--poll"), QStringLiteral("D100:4,F00:4")}));
  ASSERT_TRUE(WaitForAGoodScan(2)) << gateway_->Err().toStdString();

  const std::vector<WriteCase> cases = {
      {"D single", "4", 200, {QStringLiteral("555")}, "write single register", {{"D200", 555}}},
      {"D multiple",
       "4",
       210,
       {QStringLiteral("555"), QStringLiteral("666"), QStringLiteral("65535")},
       "write multiple registers",
       {{"D210", 555}, {"D211", 666}, {"D212", 65535}}},
      {"D polled", "4", 101, {QStringLiteral("4321")}, "write single register", {{"D101", 4321}}},
      {"TV multiple",
       "4",
       10010,
       {QStringLiteral("11"), QStringLiteral("12")},
       "write multiple registers",
       {{"TV10", 11}, {"TV11", 12}}},
      {"CV single", "4", 11005, {QStringLiteral("99")}, "write single register", {{"CV5", 99}}},
      {"P set", "0", 300, {QStringLiteral("1")}, "write single coil", {{"P18C", 1}}},
      {"P cleared", "0", 202, {QStringLiteral("0")}, "write single coil", {{"P12A", 0}}},
      {"M multiple",
       "0",
       13216,
       {QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("1")},
       "write multiple coils",
       {{"M2010", 1}, {"M2011", 0}, {"M2012", 1}}},
      {"K across a word",
       "0",
       23214,
       {QStringLiteral("1"), QStringLiteral("1"), QStringLiteral("1")},
       "write multiple coils",
       {{"K200E", 1}, {"K200F", 1}, {"K2010", 1}}},
      {"F polled",
       "0",
       40001,
       {QStringLiteral("1"), QStringLiteral("1")},
       "write multiple coils",
       {{"F01", 1}, {"F02", 1}}},
  };
  for (const WriteCase &c : cases) {
    SCOPED_TRACE(c.name);
    const QString table = QString::fromLatin1(c.table);
    const int count = static_cast<int>(c.values.size());
    const Polled write = RunMbpoll(port_, table, c.address, count, c.values);
    ASSERT_EQ(write.run.exitCode, 0) << Show(write.run);
    EXPECT_TRUE(write.run.out.contains(QStringLiteral("Written %1 references").arg(count)))
        << Show(write.run);
    EXPECT_TRUE(
        gateway_->WaitForErr(RequestText(QString::fromLatin1(c.function), c.address, count) +
                                 QStringLiteral(": to the controller"),
                             kProgramWaitMs))
        << gateway_->Err().toStdString();
    const Polled read = RunMbpoll(port_, table, c.address, count);
    ASSERT_EQ(read.run.exitCode, 0) << Show(read.run);
    for (int i = 0; i < count; ++i) {
      const auto value = read.values.find(c.address + i);
      ASSERT_NE(value, read.values.end()) << Show(read.run);
      EXPECT_EQ(value->second & 0xFFFF, c.values[i].toLong()) << "address " << c.address + i;
    }
  }

  // Function 23: the write goes first, and the read after it sees it.
  {
    ModbusClient client(port_);
    ASSERT_TRUE(client.connected()) << Why();
    const std::uint16_t written[] = {1, 2, 3};
    std::uint16_t read[6] = {};
    ASSERT_EQ(modbus_write_and_read_registers(client.get(), 300, 3, written, 299, 5, read), 5)
        << Why();
    EXPECT_EQ(std::vector<std::uint16_t>(read, read + 5),
              (std::vector<std::uint16_t>{0, 1, 2, 3, 0}));
    // Into a polled range, whose read is answered after the write.
    const std::uint16_t polled[] = {41, 42};
    ASSERT_EQ(modbus_write_and_read_registers(client.get(), 102, 2, polled, 99, 6, read), 6)
        << Why();
    EXPECT_EQ(std::vector<std::uint16_t>(read, read + 6),
              (std::vector<std::uint16_t>{9, 1234, 4321, 41, 42, 8}));
  }

  const QJsonObject memory = Saved(save);
  for (const WriteCase &c : cases) {
    for (const auto &[element, value] : c.saved) {
      const QString key = QString::fromLatin1(element);
      if (value == 0) {
        EXPECT_FALSE(memory.contains(key)) << element;
      } else {
        EXPECT_EQ(memory.value(key).toInt(-1), value) << element;
      }
    }
  }
  for (const auto &[element, value] :
       {std::pair{"D300", 1}, std::pair{"D301", 2}, std::pair{"D302", 3}, std::pair{"D102", 41},
        std::pair{"D103", 42}}) {
    EXPECT_EQ(memory.value(QString::fromLatin1(element)).toInt(-1), value) << element;
  }
  // Nothing written beside the writes.
  EXPECT_EQ(memory.value(QStringLiteral("D209")).toInt(-1), -1);
  EXPECT_EQ(memory.value(QStringLiteral("D213")).toInt(-1), -1);
  EXPECT_EQ(memory.value(QStringLiteral("D304")).toInt(-1), -1);
  EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM) << gateway_->Err().toStdString();
}

// Over a serial line: the simulator's pseudo-terminal.
TEST_F(GatewayEndToEnd, ServesOverAPseudoTerminal) {
  const QString save = Path("saved.json");
  ASSERT_TRUE(StartSimOnPty({QStringLiteral("--memory"), File("presets.json", kPresets),
                             QStringLiteral("--save"), save}));
  ASSERT_TRUE(StartGateway({QStringLiteral("--poll"), QStringLiteral("TV2:3")}));
  const Polled write =
      RunMbpoll(port_, QStringLiteral("4"), 500, 2, {QStringLiteral("17"), QStringLiteral("18")});
  ASSERT_EQ(write.run.exitCode, 0) << Show(write.run);
  const Polled read = RunMbpoll(port_, QStringLiteral("4"), 499, 4);
  ASSERT_EQ(read.run.exitCode, 0) << Show(read.run);
  EXPECT_EQ(read.values, (std::map<int, long>{{499, 0}, {500, 17}, {501, 18}, {502, 0}}));
  const Polled polled = RunMbpoll(port_, QStringLiteral("4"), 10002, 3);
  ASSERT_EQ(polled.run.exitCode, 0) << Show(polled.run);
  EXPECT_EQ(polled.values, (std::map<int, long>{{10002, 0}, {10003, 10000}, {10004, 0}}));
  const QJsonObject memory = Saved(save);
  EXPECT_EQ(memory.value(QStringLiteral("D500")).toInt(), 17);
  EXPECT_EQ(memory.value(QStringLiteral("D501")).toInt(), 18);
}

// --- A silent line -----------------------------------------------------------------------------

// While the controller answers nothing, a polled read is refused with 0x0B once its cyclic read
// has failed, and an on-demand one once its own read has; after the cable is back, both are
// answered again.
TEST_F(GatewayEndToEnd, ASilentControllerGivesExceptionGatewayTargetUntilItAnswersAgain) {
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), File("presets.json", kPresets)}));
  ASSERT_TRUE(StartGateway(
      {QStringLiteral("--trace"), QStringLiteral("--poll"), QStringLiteral("D100:4"),
       QStringLiteral("--interval"), QStringLiteral("100"), QStringLiteral("--timeout"),
       QStringLiteral("1000"), QStringLiteral("--retries"), QStringLiteral("0")}));
  ASSERT_TRUE(WaitForAGoodScan()) << gateway_->Err().toStdString();
  ModbusClient client(port_);
  ASSERT_TRUE(client.connected()) << Why();
  const std::vector<std::uint16_t> polled = {1234, 7, 32767, 65535};
  const std::vector<std::uint16_t> onDemand = {4242, 1};
  ASSERT_EQ(client.Read(100, 4), polled) << Why();

  ASSERT_EQ(sim_->Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  // The cyclic read's failure is noted just after its trace: read until the image is refused.
  const QDeadlineTimer deadline(kProgramWaitMs);
  int error = 0;
  while (!deadline.hasExpired()) {
    const std::optional<std::vector<std::uint16_t>> values = client.Read(100, 4);
    error = values ? 0 : errno;
    if (error != 0) break;
    EXPECT_EQ(*values, polled);
    gateway_->WaitForMoreErr(200);
  }
  EXPECT_EQ(error, EMBXGTAR) << Why() << "\n" << gateway_->Err().toStdString();
  errno = 0;
  EXPECT_EQ(client.Read(9998, 2), std::nullopt);
  EXPECT_EQ(errno, EMBXGTAR) << Why();
  // mbpoll says so as libmodbus words it, and fails.
  const Polled refused = RunMbpoll(port_, QStringLiteral("4"), 9998, 2);
  EXPECT_NE(refused.run.exitCode, 0) << Show(refused.run);
  EXPECT_TRUE(refused.run.err.contains(QStringLiteral("Target device failed to respond")))
      << Show(refused.run);
  // A write is not acknowledged either.
  const std::uint16_t one = 1;
  errno = 0;
  EXPECT_EQ(modbus_write_registers(client.get(), 600, 1, &one), -1);
  EXPECT_EQ(errno, EMBXGTAR) << Why();

  ASSERT_EQ(sim_->Command(QStringLiteral("plug")), QStringLiteral("cable plugged: replying again"));
  // Reads on demand are refused at once until the line answers again (its next cyclic read).
  EXPECT_EQ(ReadOnceAnswering(client, 9998, 2), onDemand) << Why();
  const QDeadlineTimer back(kProgramWaitMs);
  std::optional<std::vector<std::uint16_t>> values;
  while (!back.hasExpired()) {
    values = client.Read(100, 4);
    if (values) break;
    EXPECT_EQ(errno, EMBXGTAR) << Why();
    gateway_->WaitForMoreErr(200);
  }
  EXPECT_EQ(values, polled) << Why();
}

// --- Many clients, one line --------------------------------------------------------------------

// 32 clients at once, each on its own connection: each writes registers of its own and reads
// them back, and reads a polled range. Every answer is right, and the line carries one request
// at a time: in the simulator's trace every request received ("<-") is followed by its reply
// ("->") before the next request comes, its replies held back a little to widen the window.
TEST_F(GatewayEndToEnd, ManyClientsAtOnceShareTheLineOneRequestAtATime) {
  constexpr int kClients = 32;
  constexpr int kRounds = 5;
  ASSERT_TRUE(
      StartSim({QStringLiteral("--memory"), File("presets.json", kPresets),
                QStringLiteral("--trace"), QStringLiteral("--delay"), QStringLiteral("2")}));
  ASSERT_TRUE(
      StartGateway({QStringLiteral("--stats"), QStringLiteral("--poll"), QStringLiteral("D100:4"),
                    QStringLiteral("--interval"), QStringLiteral("20"), QStringLiteral("--timeout"),
                    QStringLiteral("3000")}));
  const std::vector<std::uint16_t> polled = {1234, 7, 32767, 65535};

  std::vector<std::string> failures(kClients);
  std::atomic<int> done{0};
  std::latch ready(kClients);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      std::string &failure = failures[static_cast<std::size_t>(i)];
      ModbusClient client(port_);
      ready.arrive_and_wait();
      if (!client.connected()) failure = "connect: " + Why();
      const int base = 2000 + i * 8;
      for (int round = 0; round < kRounds && failure.empty(); ++round) {
        std::vector<std::uint16_t> mine(4);
        for (int k = 0; k < 4; ++k) {
          mine[static_cast<std::size_t>(k)] = static_cast<std::uint16_t>(i * 1000 + round * 10 + k);
        }
        if (modbus_write_registers(client.get(), base, 4, mine.data()) != 4) {
          failure = "write: " + Why();
        } else if (const auto back = client.Read(base, 4); back != mine) {
          failure = back ? "read back other values" : "read back: " + Why();
        } else if (const auto image = client.Read(100, 4); image != polled) {
          failure = image ? "polled range: other values" : "polled range: " + Why();
        }
      }
      done.fetch_add(1);
    });
  }
  // Both programs' traces are read while the clients run, so that neither waits on a full pipe.
  const QDeadlineTimer deadline(120000);
  while (done.load() < kClients && !deadline.hasExpired()) {
    sim_->WaitForMoreErr(50);
    gateway_->WaitForMoreErr(0);
  }
  for (std::thread &thread : threads) thread.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_EQ(failures[static_cast<std::size_t>(i)], "") << "client " << i;
  }

  // The gateway stopped first, and gone from the simulator's line, so that both count the
  // same frames; a request cut short by the stop is counted as sent, with no reply.
  EXPECT_EQ(gateway_->Stop(), 128 + SIGTERM);
  ASSERT_TRUE(sim_->WaitForErr(QStringLiteral(" gone"), kProgramWaitMs))
      << sim_->Err().toStdString();
  const QString stats = gateway_->Err();
  EXPECT_TRUE(stats.contains(QStringLiteral("writes %1 (failed 0)").arg(kClients * kRounds)))
      << stats.toStdString();
  EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(read on demand \d+ \(failed 0\))"))
                  .match(stats)
                  .hasMatch())
      << stats.toStdString();
  EXPECT_TRUE(stats.contains(QStringLiteral("%1 in all, 0 refused").arg(kClients)))
      << stats.toStdString();
  const QRegularExpressionMatch sent =
      QRegularExpression(QStringLiteral(R"(frames sent (\d+), good replies (\d+), retries 0)"))
          .match(stats);
  ASSERT_TRUE(sent.hasMatch()) << stats.toStdString();

  // Every frame the gateway sent came to the simulator as one whole request, and each was
  // answered.
  const QString counters = sim_->Command(QStringLiteral("stats"));
  const QRegularExpressionMatch received =
      QRegularExpression(QStringLiteral(R"(^requests (\d+), replies (\d+), malformed 0)"))
          .match(counters);
  ASSERT_TRUE(received.hasMatch()) << counters.toStdString();
  const long requests = received.captured(1).toLong();
  const long replies = received.captured(2).toLong();
  EXPECT_GE(replies, requests - 1) << counters.toStdString();
  EXPECT_GE(sent.captured(1).toLong(), requests - 1) << stats.toStdString();
  EXPECT_LE(sent.captured(1).toLong(), requests) << stats.toStdString();
  EXPECT_LE(sent.captured(2).toLong(), sent.captured(1).toLong()) << stats.toStdString();
  EXPECT_GE(sent.captured(2).toLong(), sent.captured(1).toLong() - 1) << stats.toStdString();

  const QStringList trace = sim_->Err().split(u'\n');
  static const QRegularExpression kExchange(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} (<-|->) )"));
  long traced = 0;
  bool awaitingReply = false;
  for (const QString &line : trace) {
    const QRegularExpressionMatch exchange = kExchange.match(line);
    if (!exchange.hasMatch()) continue;
    const bool request = exchange.captured(1) == QLatin1String("<-");
    if (request) {
      ++traced;
      ASSERT_FALSE(awaitingReply) << "a second request before the reply: " << line.toStdString();
    } else {
      ASSERT_TRUE(awaitingReply) << "a reply to no request: " << line.toStdString();
    }
    awaitingReply = request;
  }
  EXPECT_EQ(traced, requests);
  // Every write and every read back went on the line.
  EXPECT_GE(requests, 2 * kClients * kRounds);
}

// --- A controller that went away ---------------------------------------------------------------

// The simulator killed outright and started again on its port: the gateway finds the line gone,
// reconnects, and answers again, on demand at once and polled after its next good scan.
TEST_F(GatewayEndToEnd, ReconnectsToAControllerKilledAndStartedAgain) {
  const QString presets = File("presets.json", kPresets);
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), presets}));
  const QString where = line_.last();
  ASSERT_TRUE(StartGateway({QStringLiteral("--poll"), QStringLiteral("D100:4"),
                            QStringLiteral("--interval"), QStringLiteral("100"),
                            QStringLiteral("--timeout"), QStringLiteral("1000"),
                            QStringLiteral("--retries"), QStringLiteral("0")}));
  ModbusClient client(port_);
  ASSERT_TRUE(client.connected()) << Why();
  const std::vector<std::uint16_t> polled = {1234, 7, 32767, 65535};
  const std::vector<std::uint16_t> onDemand = {4242, 1};
  ASSERT_EQ(client.Read(9998, 2), onDemand) << Why();

  sim_->Stop(SIGKILL);
  ASSERT_TRUE(
      gateway_->WaitForErr(QStringLiteral("line lost: reconnecting to ") + where, kProgramWaitMs))
      << gateway_->Err().toStdString();
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), presets}, where));
  ASSERT_EQ(line_.last(), where);
  // The attempts back off to one every two seconds at most.
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("reconnected to ") + where, kProgramWaitMs))
      << gateway_->Err().toStdString();
  EXPECT_EQ(ReadOnceAnswering(client, 9998, 2), onDemand) << Why();
  const QDeadlineTimer deadline(kProgramWaitMs);
  std::optional<std::vector<std::uint16_t>> values;
  while (!deadline.hasExpired()) {
    values = client.Read(100, 4);
    if (values) break;
    EXPECT_EQ(errno, EMBXGTAR) << Why();
    gateway_->WaitForMoreErr(100);
  }
  EXPECT_EQ(values, polled) << Why();
}

// --- The line as a whole down ------------------------------------------------------------------

// Entries of several areas, each with values of its own, so that an answer from another entry's
// or an old image would show.
const QByteArray kOutagePresets = R"({
  "D3": 33, "D9": 99, "D100": 1234, "D105": 5, "D200": 200, "D209": 209, "D301": 301,
  "M03": 1, "M0F": 1, "T5": 1
})";

struct PolledEntry {
  const char *name;  // as --poll takes it
  enum Table { kHolding, kCoils, kDiscrete } table;
  int address;
  std::vector<int> expected;  // from address on, as kOutagePresets sets them
};

const std::vector<PolledEntry> &OutageEntries() {
  static const std::vector<PolledEntry> entries = {
      {"D0:10", PolledEntry::kHolding, 0, {0, 0, 0, 33, 0, 0, 0, 0, 0, 99}},
      {"D100:10", PolledEntry::kHolding, 100, {1234, 0, 0, 0, 0, 5, 0, 0, 0, 0}},
      {"D200:10", PolledEntry::kHolding, 200, {200, 0, 0, 0, 0, 0, 0, 0, 0, 209}},
      {"D300:10", PolledEntry::kHolding, 300, {0, 301, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"M0:16", PolledEntry::kCoils, 10000, {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"T0:8", PolledEntry::kDiscrete, 0, {0, 0, 0, 0, 0, 1, 0, 0}},
  };
  return entries;
}

QString OutagePollList() {
  QStringList names;
  for (const PolledEntry &entry : OutageEntries()) names << QString::fromLatin1(entry.name);
  return names.join(u',');
}

// The entry as the gateway answers it, or nothing with errno set.
std::optional<std::vector<int>> ReadEntry(ModbusClient &client, const PolledEntry &entry) {
  const int count = static_cast<int>(entry.expected.size());
  std::vector<int> values;
  if (entry.table == PolledEntry::kHolding) {
    const std::optional<std::vector<std::uint16_t>> words = client.Read(entry.address, count);
    if (!words) return std::nullopt;
    values.assign(words->begin(), words->end());
    return values;
  }
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(count));
  const int read = entry.table == PolledEntry::kCoils
                       ? modbus_read_bits(client.get(), entry.address, count, bits.data())
                       : modbus_read_input_bits(client.get(), entry.address, count, bits.data());
  if (read != count) return std::nullopt;
  values.assign(bits.begin(), bits.end());
  return values;
}

// A GET of the gateway's web console: the JSON object it answered with; an empty one, with the
// failure added, when it answered otherwise.
QJsonObject GetJson(int port, const char *path) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(kProgramWaitMs)) {
    ADD_FAILURE() << "the console does not take a connection: " << path;
    return {};
  }
  socket.write(QByteArray("GET ") + path +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray response;
  const QDeadlineTimer deadline(kProgramWaitMs);
  while (socket.state() == QAbstractSocket::ConnectedState && !deadline.hasExpired()) {
    socket.waitForReadyRead(100);
    response += socket.readAll();
  }
  response += socket.readAll();
  const qsizetype body = response.indexOf("\r\n\r\n");
  QJsonParseError error{};
  const QJsonDocument document =
      QJsonDocument::fromJson(body < 0 ? QByteArray() : response.mid(body + 4), &error);
  if (!response.startsWith("HTTP/1.1 200") || !document.isObject()) {
    ADD_FAILURE() << "GET " << path << ": " << response.left(500).toStdString();
    return {};
  }
  return document.object();
}

// Waits until every tag the console shows has quality (and reason): each tag's quality, reason
// and name as last seen.
std::vector<std::tuple<QString, QString, QString>> AwaitConsoleTags(int port, const char *quality,
                                                                    const char *reason) {
  std::vector<std::tuple<QString, QString, QString>> tags;
  const QDeadlineTimer deadline(kProgramWaitMs);
  for (;;) {
    tags.clear();
    bool all = true;
    for (const QJsonValue &tag :
         GetJson(port, "/api/tags").value(QStringLiteral("tags")).toArray()) {
      const QJsonObject t = tag.toObject();
      tags.emplace_back(t.value(QStringLiteral("name")).toString(),
                        t.value(QStringLiteral("quality")).toString(),
                        t.value(QStringLiteral("reason")).toString());
      all = all && std::get<1>(tags.back()) == QLatin1String(quality) &&
            std::get<2>(tags.back()) == QLatin1String(reason);
    }
    if ((all && !tags.empty()) || deadline.hasExpired()) return tags;
    QThread::msleep(50);
  }
}

// The console's /api/line once its state is state (or the wait has ended).
QJsonObject AwaitConsoleLine(int port, const char *state) {
  const QDeadlineTimer deadline(kProgramWaitMs);
  for (;;) {
    const QJsonObject line = GetJson(port, "/api/line");
    if (line.value(QStringLiteral("state")).toString() == QLatin1String(state) ||
        deadline.hasExpired()) {
      return line;
    }
    QThread::msleep(50);
  }
}

struct Outage {
  const char *name;
  bool killed;         // the simulator killed and started again, not its cable pulled
  const char *state;   // as the console's /api/line says it
  const char *reason;  // as the console's tags and the trace say it
  friend void PrintTo(const Outage &c, std::ostream *os) { *os << c.name; }
};

class GatewayOutage : public GatewayEndToEnd, public testing::WithParamInterface<Outage> {};

// The line down: once any polled entry is refused 0x0B, every other one is too, at once, none
// answered from the image of before; reads on demand and writes are refused without a frame
// sent for them. The console says the line's state since the outage's start, every tag bad with
// its reason. With the line back, every entry answers the controller's values again, and the
// console says up.
TEST_P(GatewayOutage, EveryPolledEntryIsRefusedAtOnceUntilTheLineAnswersAgain) {
  const Outage &c = GetParam();
  const QString presets = File("presets.json", kOutagePresets);
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), presets}));
  const QString where = line_.last();
  // Two tries a request: an outage dated from the first unanswered one is a second before the
  // request is given up.
  ASSERT_TRUE(StartGateway({QStringLiteral("--trace"), QStringLiteral("--poll"), OutagePollList(),
                            QStringLiteral("--interval"), QStringLiteral("100"),
                            QStringLiteral("--timeout"), QStringLiteral("1000"),
                            QStringLiteral("--retries"), QStringLiteral("1"),
                            QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}));
  const QString console = gateway_->NextLine(kProgramWaitMs);
  const QRegularExpressionMatch web =
      QRegularExpression(QStringLiteral(R"(^web console on http://127\.0\.0\.1:(\d+)/$)"))
          .match(console);
  ASSERT_TRUE(web.hasMatch()) << console.toStdString();
  const int http = web.captured(1).toInt();

  ModbusClient client(port_);
  ASSERT_TRUE(client.connected()) << Why();
  for (const PolledEntry &entry : OutageEntries()) {
    const QDeadlineTimer deadline(kProgramWaitMs);
    std::optional<std::vector<int>> values;
    while (!(values = ReadEntry(client, entry)) && errno == EMBXGTAR && !deadline.hasExpired()) {
      gateway_->WaitForMoreErr(50);
    }
    ASSERT_EQ(values, entry.expected) << entry.name << ": " << Why();
  }
  EXPECT_EQ(AwaitConsoleLine(http, "up").value(QStringLiteral("state")), QStringLiteral("up"));

  if (c.killed) {
    sim_->Stop(SIGKILL);
    sim_.reset();
  } else {
    ASSERT_EQ(sim_->Command(QStringLiteral("pull")), QStringLiteral("cable pulled: no replies"));
  }
  // Each entry in turn, as the image answers it, until the first is refused.
  const QDeadlineTimer deadline(kProgramWaitMs);
  int error = 0;
  std::size_t first = 0;
  while (error == 0 && !deadline.hasExpired()) {
    for (first = 0; first < OutageEntries().size(); ++first) {
      const PolledEntry &entry = OutageEntries()[first];
      errno = 0;
      const std::optional<std::vector<int>> values = ReadEntry(client, entry);
      error = values ? 0 : errno;
      if (error != 0) break;
      EXPECT_EQ(*values, entry.expected) << entry.name;
    }
    gateway_->WaitForMoreErr(0);
  }
  ASSERT_EQ(error, EMBXGTAR) << Why() << "\n" << gateway_->Err().toStdString();
  // Every other entry at once, in turn from the next: none waits for its own block's failure.
  for (std::size_t i = 1; i <= OutageEntries().size(); ++i) {
    const PolledEntry &entry = OutageEntries()[(first + i) % OutageEntries().size()];
    errno = 0;
    EXPECT_EQ(ReadEntry(client, entry), std::nullopt) << entry.name;
    EXPECT_EQ(errno, EMBXGTAR) << entry.name << ": " << Why();
  }
  // A read on demand and a write, on a connection of their own to find them in the trace.
  QString asker;
  {
    ModbusClient other(port_);
    ASSERT_TRUE(other.connected()) << Why();
    errno = 0;
    EXPECT_EQ(other.Read(5000, 2), std::nullopt);
    EXPECT_EQ(errno, EMBXGTAR) << Why();
    errno = 0;
    EXPECT_EQ(modbus_write_register(other.get(), 600, 7), -1);
    EXPECT_EQ(errno, EMBXGTAR) << Why();
    const QString said = QStringLiteral(": write single register 600: ") + QLatin1String(c.reason);
    ASSERT_TRUE(gateway_->WaitForErr(said, kProgramWaitMs)) << gateway_->Err().toStdString();
    const QRegularExpressionMatch who =
        QRegularExpression(
            QStringLiteral(R"(client (\d+): read holding registers 5000 count 2: )") +
            QLatin1String(c.reason))
            .match(gateway_->Err());
    ASSERT_TRUE(who.hasMatch()) << gateway_->Err().toStdString();
    asker = QStringLiteral("[client %1]").arg(who.captured(1));
    EXPECT_TRUE(gateway_->Err().contains(QStringLiteral("client %1").arg(who.captured(1)) + said))
        << gateway_->Err().toStdString();
  }

  // The console: the line's state since the outage's start, and every tag bad with its reason.
  const QJsonObject down = AwaitConsoleLine(http, c.state);
  EXPECT_EQ(down.value(QStringLiteral("state")).toString(), QLatin1String(c.state));
  const QString since = down.value(QStringLiteral("since")).toString();
  const QDateTime sinceTime = QDateTime::fromString(since, Qt::ISODateWithMs);
  ASSERT_TRUE(sinceTime.isValid()) << since.toStdString();
  const auto bad = AwaitConsoleTags(http, "bad", c.reason);
  ASSERT_FALSE(bad.empty());
  for (const auto &[name, quality, reason] : bad) {
    EXPECT_EQ(quality, QStringLiteral("bad")) << name.toStdString();
    EXPECT_EQ(reason, QLatin1String(c.reason)) << name.toStdString();
  }
  // Dated from the first request that failed, not from the one given up a timeout (a second)
  // later. The console's clock and the trace's are set apart, to a few milliseconds.
  const QString marker = c.killed ? QStringLiteral("line lost: reconnecting to ") + where
                                  : QStringLiteral("line not answering since ");
  ASSERT_TRUE(gateway_->WaitForErr(marker, kProgramWaitMs)) << gateway_->Err().toStdString();
  const OutageTrace outage = FindOutage(gateway_->Err().split(u'\n'), marker);
  ASSERT_GE(outage.firstFailed, 0) << gateway_->Err().toStdString();
  const qint64 sinceMs = TimeOfDayMs(since.mid(11));
  EXPECT_LE(std::abs(MsAfter(outage.firstFailed, sinceMs)), 500) << since.toStdString() << "\n"
                                                                 << gateway_->Err().toStdString();

  if (c.killed) {
    ASSERT_TRUE(StartSim({QStringLiteral("--memory"), presets}, where));
    ASSERT_EQ(line_.last(), where);
    ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("reconnected to ") + where, kProgramWaitMs))
        << gateway_->Err().toStdString();
  } else {
    ASSERT_EQ(sim_->Command(QStringLiteral("plug")),
              QStringLiteral("cable plugged: replying again"));
    ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("line answering again"), kProgramWaitMs))
        << gateway_->Err().toStdString();
  }
  // Each entry good once its block is read well again: refused until then, never another value.
  for (const PolledEntry &entry : OutageEntries()) {
    const QDeadlineTimer back(kProgramWaitMs);
    std::optional<std::vector<int>> values;
    while (!(values = ReadEntry(client, entry)) && errno == EMBXGTAR && !back.hasExpired()) {
      gateway_->WaitForMoreErr(50);
    }
    EXPECT_EQ(values, entry.expected) << entry.name << ": " << Why();
  }
  EXPECT_EQ(ReadOnceAnswering(client, 5000, 2), (std::vector<std::uint16_t>{0, 0})) << Why();
  const QJsonObject up = AwaitConsoleLine(http, "up");
  EXPECT_EQ(up.value(QStringLiteral("state")).toString(), QStringLiteral("up"));
  EXPECT_TRUE(up.value(QStringLiteral("since")).isNull())
      << up.value(QStringLiteral("since")).toString().toStdString();
  for (const auto &[name, quality, reason] : AwaitConsoleTags(http, "good", "")) {
    EXPECT_EQ(quality, QStringLiteral("good")) << name.toStdString();
  }
  // The refused write was never sent: neither then nor once the line was back.
  EXPECT_EQ(sim_->Command(QStringLiteral("get D600")), QStringLiteral("D600=0"));
  for (const QString &line : gateway_->Err().split(u'\n')) {
    EXPECT_FALSE(line.contains(QStringLiteral(" -> ")) && line.endsWith(asker))
        << line.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Line, GatewayOutage,
                         testing::Values(Outage{"CablePulled", false, "not answering",
                                                "line not answering"},
                                         Outage{"SimulatorKilled", true, "lost", "line lost"}),
                         [](const auto &p) { return std::string(p.param.name); });

// --- Idle clients ------------------------------------------------------------------------------

// --client-idle: a client that has sent no request for that long is closed by the gateway, and
// one connecting after it is served.
// SIGHUP: the map and tag files rewritten take over in the running program, on the connection
// the client had before, in the console's tags too; a map file that is refused leaves the one in
// force.
TEST_F(GatewayEndToEnd, SighupServesTheRewrittenMapOnTheSameConnection) {
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), File("presets.json", kPresets)}));
  const QString map = File("map.json", R"({"holding_registers": [
      {"start": 0, "area": "D", "first": 100, "count": 4}], "poll": ["D100:4"]})");
  const QString tags = File("tags.json", R"([{"name": "speed", "address": "D100"},
                                             {"name": "old", "address": "D102"}])");
  ASSERT_TRUE(StartGateway({QStringLiteral("--map"), map, QStringLiteral("--tags"), tags,
                            QStringLiteral("--interval"), QStringLiteral("50"),
                            QStringLiteral("--http"), QStringLiteral("127.0.0.1:0")}));
  const QRegularExpressionMatch web =
      QRegularExpression(QStringLiteral(R"(^web console on http://127\.0\.0\.1:(\d+)/$)"))
          .match(gateway_->NextLine(kProgramWaitMs));
  ASSERT_TRUE(web.hasMatch()) << gateway_->Out().toStdString();
  const int http = web.captured(1).toInt();
  const auto consoleTags = [&] {
    QStringList names;
    for (const QJsonValue &tag :
         GetJson(http, "/api/tags").value(QStringLiteral("tags")).toArray()) {
      names << tag.toObject().value(QStringLiteral("name")).toString();
    }
    return names.join(u' ').toStdString();
  };
  EXPECT_EQ(consoleTags(), "D100 D101 D102 D103 speed old");
  ModbusClient client(port_);
  ASSERT_TRUE(client.connected()) << Why();
  ASSERT_EQ(ReadOnceAnswering(client, 0, 4), (std::vector<std::uint16_t>{1234, 7, 32767, 65535}));
  errno = 0;
  EXPECT_FALSE(client.Read(1000, 2));
  EXPECT_EQ(errno, EMBXILADD) << Why();

  File("map.json", R"({"holding_registers": [
      {"start": 0, "area": "D", "first": 100, "count": 4},
      {"start": 1000, "area": "D", "first": 9998, "count": 2}], "poll": ["D100:4", "D9998:2"]})");
  File("tags.json", R"([{"name": "speed", "address": "D100"},
                        {"name": "new", "address": "D9999"}])");
  gateway_->Signal(SIGHUP);
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("reloaded: map 1 -> 2 ranges, poll list 3 -> 4 "
                                                  "entries, 8 tags (3 added, 1 removed)"),
                                   kProgramWaitMs))
      << gateway_->Err().toStdString();
  const QDeadlineTimer deadline(kProgramWaitMs);
  std::optional<std::vector<std::uint16_t>> added;
  while (!(added = client.Read(1000, 2)) && !deadline.hasExpired()) QThread::msleep(20);
  EXPECT_EQ(added, (std::vector<std::uint16_t>{4242, 1})) << Why();
  EXPECT_EQ(client.Read(0, 4), (std::vector<std::uint16_t>{1234, 7, 32767, 65535})) << Why();
  EXPECT_EQ(consoleTags(), "D100 D101 D102 D103 speed D9998 D9999 new");

  // A broken file: said with where it is broken, and the map in force stays.
  File("map.json", "{\"holding_registers\": [{\"start\": 0, \"area\": \"D\",\n \"count\": -1}]}");
  gateway_->Signal(SIGHUP);
  ASSERT_TRUE(gateway_->WaitForErr(QStringLiteral("reload refused"), kProgramWaitMs))
      << gateway_->Err().toStdString();
  EXPECT_TRUE(
      gateway_->Err().contains(QStringLiteral("reload refused, the map and tags in force stay: ") +
                               map + QStringLiteral(": entry 1 of holding_registers, line 2: ")))
      << gateway_->Err().toStdString();
  EXPECT_EQ(client.Read(1000, 2), (std::vector<std::uint16_t>{4242, 1})) << Why();
  EXPECT_EQ(client.Read(0, 4), (std::vector<std::uint16_t>{1234, 7, 32767, 65535})) << Why();
  EXPECT_EQ(consoleTags(), "D100 D101 D102 D103 speed D9998 D9999 new");
}

TEST_F(GatewayEndToEnd, AClientSilentForClientIdleSecondsIsClosed) {
  ASSERT_TRUE(StartSim({QStringLiteral("--memory"), File("presets.json", kPresets)}));
  ASSERT_TRUE(StartGateway({QStringLiteral("--client-idle"), QStringLiteral("1")}));
  ModbusClient idle(port_);
  ASSERT_TRUE(idle.connected()) << Why();
  EXPECT_EQ(idle.Read(9998, 2), (std::vector<std::uint16_t>{4242, 1})) << Why();
  const int fd = modbus_get_socket(idle.get());
  pollfd end{fd, POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, kProgramWaitMs), 1);
  char byte = 0;
  EXPECT_EQ(::recv(fd, &byte, 1, 0), 0);  // the gateway's end, with nothing before it
  ModbusClient next(port_);
  ASSERT_TRUE(next.connected()) << Why();
  EXPECT_EQ(next.Read(9998, 2), (std::vector<std::uint16_t>{4242, 1})) << Why();
}

// --- The command line --------------------------------------------------------------------------

struct BadOptions {
  const char *name;
  QStringList arguments;
  const char *said;
  friend void PrintTo(const BadOptions &c, std::ostream *os) { *os << c.name; }
};

class GatewayBadOptions : public testing::TestWithParam<BadOptions> {};

TEST_P(GatewayBadOptions, AreRefusedWithStatusTwo) {
  const BadOptions &c = GetParam();
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_GATEWAY_PATH), c.arguments);
  EXPECT_EQ(run.exitCode, 2) << Show(run);
  EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.said))) << Show(run);
  EXPECT_TRUE(run.out.isEmpty()) << Show(run);
}

INSTANTIATE_TEST_SUITE_P(
    Refused, GatewayBadOptions,
    testing::Values(
        BadOptions{"UnknownOption", {QStringLiteral("--bogus")}, "Unknown option 'bogus'"},
        BadOptions{"ListenGarbage",
                   {QStringLiteral("--listen"), QStringLiteral("garbage")},
                   "--listen takes HOST:PORT, :PORT or PORT with an IP address, not garbage"},
        BadOptions{"ListenPortTooLarge",
                   {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:65536")},
                   "not 127.0.0.1:65536"},
        BadOptions{"PollNoSuchArea",
                   {QStringLiteral("--poll"), QStringLiteral("D0,X5")},
                   "--poll: X5: Didn't have this register!"},
        BadOptions{"PollPastTheArea",
                   {QStringLiteral("--poll"), QStringLiteral("D9999:2")},
                   "--poll: D9999:2"},
        BadOptions{"MapMissing",
                   {QStringLiteral("--map"), QStringLiteral("/nonexistent/map.json")},
                   "/nonexistent/map.json"},
        BadOptions{"ClientIdleNegative",
                   {QStringLiteral("--client-idle=-1")},
                   "--client-idle takes seconds from 0 to 86400, not -1"},
        BadOptions{"ClientIdlePastADay",
                   {QStringLiteral("--client-idle"), QStringLiteral("86401")},
                   "--client-idle takes seconds from 0 to 86400, not 86401"},
        BadOptions{"ClientIdleNoNumber",
                   {QStringLiteral("--client-idle"), QStringLiteral("1.5")},
                   "--client-idle takes seconds from 0 to 86400, not 1.5"}),
    [](const auto &p) { return std::string(p.param.name); });

// Every interface only when asked for: 0.0.0.0 takes a connection to any loopback address
// (127.0.0.2 too), a listen without a host only 127.0.0.1. The built-in controller serves.
TEST(GatewayListen, EveryInterfaceOnlyAsGiven) {
  struct Case {
    const char *listen;
    const char *said;
    bool otherAddress;  // 127.0.0.2 is served
  };
  for (const Case &c : {Case{"0.0.0.0:0", "0.0.0.0", true}, Case{":0", "127.0.0.1", false}}) {
    SCOPED_TRACE(c.listen);
    ServingProcess gateway(QStringLiteral(VANTREL_GATEWAY_PATH),
                           {QStringLiteral("--listen"), QString::fromLatin1(c.listen)},
                           kGatewayBanner);
    const QString where = gateway.Where();
    ASSERT_TRUE(where.startsWith(QString::fromLatin1(c.said) + u':')) << where.toStdString();
    const int port = gateway.Port();
    ASSERT_GT(port, 0);
    ModbusClient loopback(port);
    ASSERT_TRUE(loopback.connected()) << Why();
    EXPECT_TRUE(loopback.Read(10000, 1)) << Why();
    ModbusClient other(port, "127.0.0.2");
    EXPECT_EQ(other.connected(), c.otherAddress) << Why();
    if (c.otherAddress) {
      EXPECT_TRUE(other.Read(10000, 1)) << Why();
    }
    EXPECT_EQ(gateway.Stop(SIGINT), 128 + SIGINT) << gateway.Err().toStdString();
  }
}

TEST(GatewayHelp, ListsTheDefaultMap) {
  const ProgramRun run =
      testing_support::RunProgram(QStringLiteral(VANTREL_GATEWAY_PATH), {QStringLiteral("--help")});
  ASSERT_EQ(run.exitCode, 0) << Show(run);
  for (const char *row : {
           R"(holding registers\s+0-9999\s+D0-D9999)",
           R"(holding registers\s+10000-10255\s+TV0-TV255)",
           R"(holding registers\s+11000-11255\s+CV0-CV255)",
           R"(input registers\s+as the holding registers, read-only)",
           R"(coils\s+0-4095\s+P00-P255F)",
           R"(coils\s+10000-14095\s+M00-M255F)",
           R"(coils\s+20000-24095\s+K00-K255F)",
           R"(coils\s+30000-34095\s+L00-L255F)",
           R"(coils\s+40000-44095\s+F00-F255F)",
           R"(discrete inputs\s+0-255\s+T0-T255)",
           R"(discrete inputs\s+1000-1255\s+C0-C255)",
       }) {
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^") + QString::fromLatin1(row) + QStringLiteral("$"),
                           QRegularExpression::MultilineOption)
            .match(run.out)
            .hasMatch())
        << row << "\n"
        << run.out.toStdString();
  }
}

}  // namespace
}  // namespace vantrel
