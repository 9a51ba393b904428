// The gateway's run in process: the Gateway over the fake line to the simulator's controller
// model (support/fake_line.h: faults scheduled per request, a real line's ways), with the built
// driver loaded by path as the program loads it, serving libmodbus clients on loopback. Polled
// ranges answered from the image and refused while their last read failed, reads on demand,
// writes split into several records of which one fails, read/write registers, the requests
// refused without the controller, and a line that echoes, is noisy, sends replies in pieces or
// late, as its trace tells.
#include <gtest/gtest.h>

#include <modbus.h>

#include <QtCore/QDateTime>
#include <QtCore/QFile>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/gateway.h"
#include "gateway/core/gateway_options.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/transport.h"
#include "host/variable.h"
#include "support/fake_line.h"
#include "support/loaded_driver.h"
#include "support/memory_stream.h"
#include "support/printers.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing_support::Act;
using testing_support::Driver;
using testing_support::FakeController;
using testing_support::kRealLineCases;
using testing_support::LineFaults;
using testing_support::RealLineCase;

constexpr auto kWait = 10s;  // for what is sure to come from a working gateway

// What a client got: the values read (none for a write), or libmodbus's errno.
struct Answer {
  int error = 0;  // 0: answered
  std::vector<std::uint16_t> values;
  bool operator==(const Answer &) const = default;
  friend void PrintTo(const Answer &a, std::ostream *os) {
    if (a.error != 0) {
      *os << "error " << a.error << " (" << modbus_strerror(a.error) << ")";
      return;
    }
    *os << "{";
    for (std::size_t i = 0; i < a.values.size(); ++i) *os << (i == 0 ? "" : ", ") << a.values[i];
    *os << "}";
  }
};

Answer Values(const std::vector<int> &values) {
  return {0, std::vector<std::uint16_t>(values.begin(), values.end())};
}
Answer Refused(int error) {
  return {error, {}};
}
const Answer kDone{};

// libmodbus's client on loopback, a reply awaited up to 3 s.
class Client {
 public:
  explicit Client(int port) : context_(modbus_new_tcp("127.0.0.1", port)) {
    if (context_ == nullptr) return;
    modbus_set_response_timeout(context_, 3, 0);
    connected_ = modbus_connect(context_) == 0;
  }
  ~Client() {
    if (context_ == nullptr) return;
    modbus_close(context_);
    modbus_free(context_);
  }
  Client(const Client &) = delete;
  Client &operator=(const Client &) = delete;
  bool connected() const { return connected_; }

  Answer Read(Table table, int address, int count) {
    std::vector<std::uint16_t> registers(static_cast<std::size_t>(std::max(count, 1)));
    std::vector<std::uint8_t> bits(registers.size());
    int got = -1;
    switch (table) {
      case Table::Coils:
        got = modbus_read_bits(context_, address, count, bits.data());
        break;
      case Table::DiscreteInputs:
        got = modbus_read_input_bits(context_, address, count, bits.data());
        break;
      case Table::HoldingRegisters:
        got = modbus_read_registers(context_, address, count, registers.data());
        break;
      case Table::InputRegisters:
        got = modbus_read_input_registers(context_, address, count, registers.data());
        break;
    }
    if (got < 0) return Refused(errno);
    if (IsBitTable(table)) registers.assign(bits.begin(), bits.end());
    registers.resize(static_cast<std::size_t>(got));
    return {0, std::move(registers)};
  }
  Answer ReadRegisters(int address, int count) {
    return Read(Table::HoldingRegisters, address, count);
  }
  Answer WriteRegisters(int address, const std::vector<std::uint16_t> &values) {
    return Done(
        modbus_write_registers(context_, address, static_cast<int>(values.size()), values.data()));
  }
  Answer WriteRegister(int address, std::uint16_t value) {
    return Done(modbus_write_register(context_, address, value));
  }
  Answer WriteCoils(int address, const std::vector<std::uint8_t> &bits) {
    return Done(modbus_write_bits(context_, address, static_cast<int>(bits.size()), bits.data()));
  }
  Answer WriteCoil(int address, bool on) {
    return Done(modbus_write_bit(context_, address, on ? 1 : 0));
  }
  Answer WriteAndRead(int writeAddress, const std::vector<std::uint16_t> &values, int address,
                      int count) {
    std::vector<std::uint16_t> read(static_cast<std::size_t>(count));
    const int got =
        modbus_write_and_read_registers(context_, writeAddress, static_cast<int>(values.size()),
                                        values.data(), address, count, read.data());
    if (got < 0) return Refused(errno);
    read.resize(static_cast<std::size_t>(got));
    return {0, std::move(read)};
  }
  Answer MaskWrite(int address) {
    return Done(modbus_mask_write_register(context_, address, 0x00FF, 0x0100));
  }

 private:
  static Answer Done(int result) { return result < 0 ? Refused(errno) : kDone; }

  modbus_t *context_;
  bool connected_ = false;
};

// The gateway run as the program runs it, its options as the program takes them, over the fake
// line to the controller; served on loopback from a thread of its own until the test ends. The
// gateway keeps the real clock; the line has its own, so that a lost or late reply costs no
// waiting.
class GatewayRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as the program does
  void SetUp() override { ResetDriver(); }
  void TearDown() override { Stop(); }

  void Start(QStringList arguments) {
    arguments.prepend(QStringLiteral("vantrel-gateway"));
    const ParsedGatewayOptions parsed = ParseGatewayOptions(arguments);
    ASSERT_EQ(parsed.outcome, ParsedGatewayOptions::Outcome::Run) << parsed.text.toStdString();
    gateway_ = std::make_unique<Gateway>(Driver(), parsed.options.gateway, plc_.Opener(), output_,
                                         stop_, pacer_);
    files_ = parsed.options.files;
    gateway_->SetReload(reload_, [this](ServedConfig &config, QString &why) {
      return ReadGatewayFiles(Driver(), files_, config, why);
    });
    QString error;
    ASSERT_TRUE(gateway_->Open(error)) << error.toStdString();
    ServerOptions listen;
    listen.port = 0;
    ASSERT_TRUE(gateway_->Listen(listen, error)) << error.toStdString();
    serving_ = std::thread([this] { status_ = gateway_->Serve(); });
  }

  // Ends the run; the gateway stays for its counts, and what it said is all out.
  void Halt() {
    if (gateway_ == nullptr) return;
    stop_.store(true);
    plc_.LetAllThrough();
    if (serving_.joinable()) {
      serving_.join();
      EXPECT_EQ(status_, 0) << err_.Text().toStdString();
    }
    output_.Flush();
  }
  void Stop() {
    Halt();
    gateway_.reset();
  }

  int port() const { return gateway_->port(); }
  GatewayCounts counts() const { return gateway_->Counts(); }

  // Asks for a reload, as SIGHUP does, and waits until it was taken or refused: true when taken.
  bool Reload() {
    const GatewayCounts before = counts();
    reload_.store(true);
    const auto until = std::chrono::steady_clock::now() + kWait;
    for (;;) {
      const GatewayCounts now = counts();
      if (now.reloads > before.reloads) return true;
      if (now.reloadsRefused > before.reloadsRefused) return false;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "no reload";
        return false;
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  QString File(const char *name, const QByteArray &contents) {
    const QString path = dir_.filePath(QLatin1String(name));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(contents);
    return path;
  }

  // The driver is the process's one: a run leaves its cyclic list behind, and may leave a request
  // half done. Each test starts from a driver with nothing to send.
  static void ResetDriver() {
    const host::DriverApi &api = Driver();
    ComInfo info{};
    info.blockSize = 32;
    info.maxRetries = 0;
    api.SetComInfo(&info);
    api.RegistCallBackFuncIntf(nullptr, 0);
    QList<VarConfig> none;
    api.ReCreatReadVarList(&none);
    QByteArray nothing;
    for (int idle = 0, left = 10000; idle < 2 && left > 0; --left) {
      if (api.ComCommunication() == nullptr) {
        ++idle;
        continue;
      }
      idle = 0;
      api.DataCom(&nothing);
    }
    api.SetComInfo(nullptr);
  }

  testing_support::TestPacer lineTime_;
  FakeController plc_{lineTime_};
  host::Pacer pacer_;
  testing_support::MemoryStream out_;
  testing_support::MemoryStream err_;
  std::atomic<bool> stop_{false};
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<Gateway> gateway_;
  std::thread serving_;
  int status_ = -1;
  QTemporaryDir dir_;
  GatewayFiles files_;
  std::atomic<bool> reload_{false};
};

// ---------------------------------------------------------------------------------------------
// Polled ranges

TEST_F(GatewayRun, APolledRangeIsAnsweredFromTheImageOnceScanned) {
  plc_.Set(Area::D, 100, {11, 22, 33, 44});
  plc_.HoldAfter(1);  // the first scan's read, then the line stands still
  Start({"--poll", "D100:4", "--interval", "10"});
  ASSERT_TRUE(plc_.WaitHeld());

  // With the line held, only the image can answer.
  Client client(port());
  ASSERT_TRUE(client.connected());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(client.ReadRegisters(100, 4), Values({11, 22, 33, 44}));
  }
  EXPECT_EQ(client.Read(Table::InputRegisters, 101, 2), Values({22, 33}));
  EXPECT_EQ(counts().imageReads, 4u);
  EXPECT_EQ(counts().onDemandReads, 0u);
  EXPECT_EQ(plc_.requests(), 1);
}

// A read reaching past the polled elements goes to the controller for all of them.
TEST_F(GatewayRun, APartlyPolledReadIsReadFromTheController) {
  plc_.Set(Area::D, 100, {11, 22, 33, 44});
  plc_.HoldAfter(1);
  Start({"--poll", "D100:4", "--interval", "10"});
  ASSERT_TRUE(plc_.WaitHeld());
  plc_.Set(Area::D, 104, {4404});  // never polled
  plc_.LetAllThrough();

  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadRegisters(102, 3), Values({33, 44, 4404}));
  EXPECT_EQ(counts().onDemandReads, 1u);
  EXPECT_EQ(counts().imageReads, 0u);
}

TEST_F(GatewayRun, APolledRangeWhoseReadFailedAnswers0x0BUntilReadWellAgain) {
  plc_.Set(Area::D, 100, {1, 2, 3, 4});
  plc_.HoldAfter(1);
  Start({"--poll", "D100:4", "--interval", "10", "--retries", "2"});
  ASSERT_TRUE(plc_.WaitHeld());
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ReadRegisters(100, 4), Values({1, 2, 3, 4}));

  // The next scan's read and its two retries all lost: the block is abandoned.
  plc_.Schedule({Act::Drop, Act::Drop, Act::Drop});
  plc_.HoldAfter(4);
  ASSERT_TRUE(plc_.WaitHeld());
  EXPECT_EQ(client.ReadRegisters(100, 4), Refused(EMBXGTAR));
  EXPECT_EQ(client.ReadRegisters(103, 1), Refused(EMBXGTAR));
  EXPECT_EQ(client.Read(Table::InputRegisters, 101, 1), Refused(EMBXGTAR));
  EXPECT_EQ(counts().pollFailed, 3u);
  EXPECT_EQ(counts().abandoned, 1);

  // Read well again: the image answers, with what the controller has now.
  plc_.Set(Area::D, 100, {5, 6, 7, 8});
  plc_.HoldAfter(5);
  ASSERT_TRUE(plc_.WaitHeld());
  EXPECT_EQ(client.ReadRegisters(100, 4), Values({5, 6, 7, 8}));
  EXPECT_EQ(counts().imageReads, 2u);
  EXPECT_EQ(counts().onDemandReads, 0u);
}

// Polled bits and contacts: the driver's blocks are words and bytes, the answer single elements.
TEST_F(GatewayRun, PolledBitsAndContactsAreAnsweredFromTheImage) {
  plc_.Set(Area::M, 198, {0, 1, 1, 0, 1, 0, 0, 1});  // M198 to M205, in word 12
  plc_.Set(Area::T, 5, {1, 0, 1});
  plc_.HoldAfter(2);  // a block each
  Start({"--poll", "M12A:4,T5:3", "--interval", "10"});
  ASSERT_TRUE(plc_.WaitHeld());

  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Read(Table::Coils, 10202, 4), Values({1, 0, 0, 1}));
  EXPECT_EQ(client.Read(Table::DiscreteInputs, 5, 3), Values({1, 0, 1}));
  EXPECT_EQ(counts().imageReads, 2u);
  EXPECT_EQ(plc_.requests(), 2);
}

// ---------------------------------------------------------------------------------------------
// Reads on demand

struct OnDemandCase {
  const char *name;
  Table table;
  int address;
  Area area;  // the elements the addresses stand for, from first
  int first;
  std::vector<int> values;
  int requests;  // the controller's round trips for the read
  friend void PrintTo(const OnDemandCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayOnDemandRead : public GatewayRun, public testing::WithParamInterface<OnDemandCase> {};

TEST_P(GatewayOnDemandRead, CostsItsRequestsAndAnswersTheControllersMemory) {
  const OnDemandCase &c = GetParam();
  plc_.Set(c.area, c.first, c.values);
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.Read(c.table, c.address, static_cast<int>(c.values.size())), Values(c.values));
  EXPECT_EQ(plc_.requests(), c.requests);
  EXPECT_EQ(counts().onDemandReads, 1u);
  EXPECT_EQ(counts().imageReads, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, GatewayOnDemandRead,
    testing::Values(
        OnDemandCase{"HoldingRegisters",
                     Table::HoldingRegisters,
                     200,
                     Area::D,
                     200,
                     {7, 0xFFFF, 0x8000, 0, 4321},
                     1},
        OnDemandCase{"InputRegisters", Table::InputRegisters, 10003, Area::TV, 3, {31, 41}, 1},
        OnDemandCase{"CoilsAcrossTwoWords",
                     Table::Coils,
                     10200,
                     Area::M,
                     200,
                     {1, 0, 0, 1, 1, 1, 0, 1, 0, 0, 1, 1, 0, 1, 1, 0, 1, 0, 0, 1},
                     1},
        OnDemandCase{"OneCoil", Table::Coils, 202, Area::P, 202, {1}, 1},
        OnDemandCase{"DiscreteInputs", Table::DiscreteInputs, 1005, Area::C, 5, {1, 1, 0, 1}, 1},
        OnDemandCase{"TheLastRegisters", Table::HoldingRegisters, 9998, Area::D, 9998, {1, 2}, 1}),
    [](const testing::TestParamInfo<OnDemandCase> &p) { return std::string(p.param.name); });

// D9998, D9999, TV0, TV1: two areas, a request each.
TEST_F(GatewayRun, AReadAcrossTwoAreasAnswersBoth) {
  plc_.Set(Area::D, 9998, {1, 2});
  plc_.Set(Area::TV, 0, {3, 4});
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadRegisters(9998, 4), Values({1, 2, 3, 4}));
  EXPECT_EQ(plc_.requests(), 2);
}

// A read the controller does not answer, or answers wrongly each time, is 0x0B; the next one is
// answered again. A read given up without any reply leaves the line not answering: reads are
// refused at once until the gateway's probe (it has no poll list) is answered.
TEST_F(GatewayRun, AnOnDemandReadThatFailsAnswers0x0B) {
  plc_.Set(Area::D, 300, {9, 8});
  Start({"--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  for (const auto &[act, name, silent] :
       {std::tuple{Act::Drop, "no reply", true}, std::tuple{Act::BadBcc, "bad block check", false},
        std::tuple{Act::Truncate, "truncated", false}}) {
    SCOPED_TRACE(name);
    const std::uint64_t failed = counts().readsFailed;
    plc_.Schedule({act, act, act});
    EXPECT_EQ(client.ReadRegisters(300, 2), Refused(EMBXGTAR));
    EXPECT_EQ(counts().readsFailed, failed + 1);
    if (!silent) {
      EXPECT_EQ(client.ReadRegisters(300, 2), Values({9, 8}));
      continue;
    }
    const auto requests = plc_.requests();
    Answer answer = client.ReadRegisters(300, 2);
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (answer == Refused(EMBXGTAR) && std::chrono::steady_clock::now() < until) {
      answer = client.ReadRegisters(300, 2);
    }
    EXPECT_EQ(answer, Values({9, 8}));
    // The probe (which may have gone out before the first of these reads), then the read.
    EXPECT_GE(plc_.requests(), requests + 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Writes

// A set (from MQTT or the console) whose write went out and whose replies were all refused may
// have been made: it is unconfirmed, not failed; one refused before it went out is failed.
TEST_F(GatewayRun, ASetGivenUpAfterItWentOutIsUnconfirmed) {
  Start({"--retries", "1"});
  host::Variable d500;
  QString error;
  ASSERT_TRUE(host::ParseVariable(Driver(), QStringLiteral("D500"), d500, error))
      << error.toStdString();
  struct Outcome {
    std::uint8_t failure = 0;
    QString why;
    bool unconfirmed = false;
  };
  const auto submit = [&](std::vector<std::uint16_t> values) {
    auto done = std::make_shared<std::promise<Outcome>>();
    std::future<Outcome> outcome = done->get_future();
    gateway_->SubmitWrite(d500, std::move(values),
                          [done](std::uint8_t failure, const QString &why, bool unconfirmed) {
                            done->set_value({failure, why, unconfirmed});
                          });
    EXPECT_EQ(outcome.wait_for(kWait), std::future_status::ready);
    return outcome.get();
  };
  plc_.Schedule({Act::BadBcc, Act::BadBcc});
  const Outcome refused = submit({7});
  EXPECT_EQ(refused.failure, 0x04);
  EXPECT_EQ(refused.why, QStringLiteral("bad reply"));
  EXPECT_TRUE(refused.unconfirmed);
  EXPECT_EQ(plc_.Element(Area::D, 500), 7);  // the controller took it: only its answers were bad
  const Outcome done = submit({8});
  EXPECT_EQ(done.failure, 0);
  EXPECT_FALSE(done.unconfirmed);
}

// A write that goes as three records, the middle one given up on.
struct SplitWrite {
  const char *name;
  bool coils;  // else holding registers
  int address;
  Area area;
  int first;
  int count;
  int middleFirst;  // the middle record's elements, from
  int middleCount;
  friend void PrintTo(const SplitWrite &c, std::ostream *os) { *os << c.name; }
};

struct WriteFault {
  const char *name;
  Act act;
  int error;  // what the client gets
  bool lost;  // the request never reaches the controller
  friend void PrintTo(const WriteFault &c, std::ostream *os) { *os << c.name; }
};

const SplitWrite kSplitWrites[] = {
    // 40 registers in blocks of 16: 16, 16 and 8.
    {"FortyRegisters", false, 400, Area::D, 400, 40, 416, 16},
    // A record per bit.
    {"ThreeCoils", true, 10300, Area::M, 300, 3, 301, 1},
};
const WriteFault kWriteFaults[] = {
    {"NoReply", Act::Drop, EMBXGTAR, true},
    {"RefusedReplies", Act::BadBcc, EMBXSFAIL, false},
};

// Values 1, 2, 3, ... for registers, every coil on.
std::vector<int> Written(const SplitWrite &write) {
  std::vector<int> values;
  for (int i = 0; i < write.count; ++i) values.push_back(write.coils ? 1 : i + 1);
  return values;
}

Answer Send(Client &client, const SplitWrite &write) {
  const std::vector<int> values = Written(write);
  if (write.coils) {
    return client.WriteCoils(write.address,
                             std::vector<std::uint8_t>(values.begin(), values.end()));
  }
  return client.WriteRegisters(write.address,
                               std::vector<std::uint16_t>(values.begin(), values.end()));
}

class GatewaySplitWrite : public GatewayRun,
                          public testing::WithParamInterface<std::tuple<SplitWrite, WriteFault>> {};

TEST_P(GatewaySplitWrite, AFailedMiddleRecordIsNeverAnsweredAsDone) {
  const auto &[write, fault] = GetParam();
  Start({"--block-size", "16", "--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  // The first record, then every try of the middle one.
  plc_.Schedule({Act::Answer, fault.act, fault.act, fault.act});
  EXPECT_EQ(Send(client, write), Refused(fault.error));
  EXPECT_EQ(counts().writesFailed, 1u);
  // The last record is still sent: it was in the driver's queue. (When the middle record got no
  // reply at all the line is not answering, and the write is answered before that record goes.)
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (plc_.requests() < 5 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(plc_.requests(), 5);

  std::vector<int> landed = Written(write);
  if (fault.lost) {
    std::fill_n(landed.begin() + (write.middleFirst - write.first), write.middleCount, 0);
  }
  EXPECT_EQ(plc_.Elements(write.area, write.first, write.count), landed);
}

INSTANTIATE_TEST_SUITE_P(Records, GatewaySplitWrite,
                         testing::Combine(testing::ValuesIn(kSplitWrites),
                                          testing::ValuesIn(kWriteFaults)),
                         [](const testing::TestParamInfo<std::tuple<SplitWrite, WriteFault>> &p) {
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  std::get<1>(p.param).name;
                         });

class GatewaySplitWriteLands : public GatewayRun, public testing::WithParamInterface<SplitWrite> {};

TEST_P(GatewaySplitWriteLands, WithoutFaultsAndIsAnsweredDone) {
  const SplitWrite &write = GetParam();
  Start({"--block-size", "16", "--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(Send(client, write), kDone);
  EXPECT_EQ(plc_.Elements(write.area, write.first, write.count), Written(write));
  EXPECT_EQ(plc_.requests(), 3);
  EXPECT_EQ(counts().writes, 1u);
  EXPECT_EQ(counts().writesFailed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Records, GatewaySplitWriteLands, testing::ValuesIn(kSplitWrites),
                         [](const testing::TestParamInfo<SplitWrite> &p) {
                           return std::string(p.param.name);
                         });

// A read that goes as several records, one of them given up on, is 0x0B: never the image's
// values for the part that was not read.
struct SplitRead {
  const char *name;
  Table table;
  int address;
  int count;
  const char *blockSize;
  int records;
  friend void PrintTo(const SplitRead &c, std::ostream *os) { *os << c.name; }
};

class GatewaySplitRead : public GatewayRun, public testing::WithParamInterface<SplitRead> {};

TEST_P(GatewaySplitRead, AFailedMiddleRecordAnswers0x0B) {
  const SplitRead &c = GetParam();
  Start({"--block-size", c.blockSize, "--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  plc_.Schedule({Act::Answer, Act::Drop, Act::Drop, Act::Drop});
  EXPECT_EQ(client.Read(c.table, c.address, c.count), Refused(EMBXGTAR));
  EXPECT_EQ(counts().readsFailed, 1u);
  // The middle record went without any reply: the line is not answering, and reads are refused
  // at once until it answers again (the records left in the driver's queue, or the gateway's
  // probe, find that out). Then, without faults: a request a record.
  Answer again = client.Read(c.table, c.address, c.count);
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (again == Refused(EMBXGTAR) && std::chrono::steady_clock::now() < until) {
    again = client.Read(c.table, c.address, c.count);
  }
  EXPECT_EQ(again.error, 0);
  // The middle record's three tries, the others' one each, twice.
  EXPECT_GE(plc_.requests(), 3 + 2 * c.records - 1);
}

INSTANTIATE_TEST_SUITE_P(Records, GatewaySplitRead,
                         testing::Values(
                             // 16, 16 and 8 words.
                             SplitRead{"FortyRegisters", Table::HoldingRegisters, 400, 40, "16", 3},
                             // T0 x15, T15 x8, T23 x8, T31 x8, T39 x1: two bytes at most each.
                             SplitRead{"FortyContacts", Table::DiscreteInputs, 0, 40, "2", 5}),
                         [](const testing::TestParamInfo<SplitRead> &p) {
                           return std::string(p.param.name);
                         });

TEST_F(GatewayRun, SingleWritesLand) {
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.WriteRegister(10, 0xBEEF), kDone);
  EXPECT_EQ(plc_.Element(Area::D, 10), 0xBEEF);
  EXPECT_EQ(client.WriteRegister(11005, 77), kDone);
  EXPECT_EQ(plc_.Element(Area::CV, 5), 77);
  EXPECT_EQ(client.WriteCoil(202, true), kDone);  // P12A
  EXPECT_EQ(plc_.Element(Area::P, 202), 1);
  EXPECT_EQ(client.WriteCoil(202, false), kDone);
  EXPECT_EQ(plc_.Element(Area::P, 202), 0);
  EXPECT_EQ(counts().writes, 4u);
}

// A write the controller never got must not show in the answers from the image: the driver puts
// a write into its image as it sends it.
TEST_F(GatewayRun, AFailedWriteToAPolledRangeDoesNotShowInItsAnswers) {
  plc_.Set(Area::D, 100, {1, 2, 3, 4});
  plc_.HoldAfter(0);  // the first scan's read waits at the door
  Start({"--poll", "D100:4", "--interval", "86400000", "--retries", "2"});
  ASSERT_TRUE(plc_.WaitHeld());
  // The scan's read, then the write's three tries; no scan after them.
  plc_.Schedule({Act::Answer, Act::Drop, Act::Drop, Act::Drop});
  plc_.LetAllThrough();
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.WriteRegister(101, 999), Refused(EMBXGTAR));
  ASSERT_EQ(plc_.Element(Area::D, 101), 2);
  const Answer read = client.ReadRegisters(100, 4);
  EXPECT_TRUE(read == Values({1, 2, 3, 4}) || read == Refused(EMBXGTAR))
      << testing::PrintToString(read);
}

// Waits until what the server has counted holds; false after kWait.
template <typename Holds>
bool WaitForServer(const Gateway &gateway, Holds holds) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (!holds(gateway.ServerCounts())) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Once the server has counted a request of another client, an answer the server's loop gives
// at once (a read outside the map) shows that the loop is done with that request: it takes one
// request at a time.
void AwaitHandled(Client &probe) {
  ASSERT_EQ(probe.ReadRegisters(10256, 1), Refused(EMBXILADD));
}

// A write on its way (sent, not yet acknowledged) must not show in answers from the image
// either: the driver puts it there as it sends it. A read of the range meanwhile waits for the
// write and is read from the controller.
TEST_F(GatewayRun, AWriteOnItsWayDoesNotShowInAnswersFromTheImage) {
  plc_.Set(Area::D, 100, {1, 2, 3, 4});
  plc_.HoldAfter(1);  // the scan's read passes; the write waits at the door
  Start({"--poll", "D100:4", "--interval", "86400000", "--retries", "0"});
  Client writer(port());
  Client reader(port());
  Client probe(port());
  ASSERT_TRUE(writer.connected() && reader.connected() && probe.connected());
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (counts().scans == 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(reader.ReadRegisters(100, 4), Values({1, 2, 3, 4}));  // from the image
  plc_.Schedule({Act::Drop});                                     // the write is lost
  std::future<Answer> write =
      std::async(std::launch::async, [&] { return writer.WriteRegister(101, 999); });
  ASSERT_TRUE(plc_.WaitHeld());
  std::future<Answer> read =
      std::async(std::launch::async, [&] { return reader.ReadRegisters(100, 4); });
  ASSERT_TRUE(WaitForServer(*gateway_, [](const ServerStats &s) { return s.requests[3] >= 2; }));
  AwaitHandled(probe);
  plc_.LetAllThrough();
  EXPECT_EQ(write.get(), Refused(EMBXGTAR));
  EXPECT_EQ(plc_.Element(Area::D, 101), 2);
  const Answer answer = read.get();
  EXPECT_TRUE(answer == Values({1, 2, 3, 4}) || answer == Refused(EMBXGTAR))
      << "answered while the write was on its way: " << testing::PrintToString(answer);
}

// A read in two records, and between them another client's write that is lost: the read must
// not answer the write's value from the image, which the controller never took.
TEST_F(GatewayRun, AWriteLostBetweenTheRecordsOfAReadDoesNotShowInIt) {
  plc_.Set(Area::D, 400, {7, 7, 7, 7, 7, 7, 7, 7});
  plc_.HoldAfter(0);  // the read's first record waits at the door
  Start({"--block-size", "4", "--retries", "0"});
  Client reader(port());
  Client writer(port());
  Client probe(port());
  ASSERT_TRUE(reader.connected() && writer.connected() && probe.connected());
  std::future<Answer> read =
      std::async(std::launch::async, [&] { return reader.ReadRegisters(400, 8); });
  ASSERT_TRUE(plc_.WaitHeld());  // D400 to D403
  std::future<Answer> write =
      std::async(std::launch::async, [&] { return writer.WriteRegister(401, 999); });
  ASSERT_TRUE(WaitForServer(*gateway_, [](const ServerStats &s) { return s.requests[6] >= 1; }));
  AwaitHandled(probe);                      // the write waits for the line
  plc_.Schedule({Act::Answer, Act::Drop});  // the first record answered, the write lost
  plc_.LetAllThrough();
  EXPECT_EQ(write.get(), Refused(EMBXGTAR));
  EXPECT_EQ(plc_.Element(Area::D, 401), 7);
  const Answer answer = read.get();
  EXPECT_TRUE(answer == Values({7, 7, 7, 7, 7, 7, 7, 7}) || answer == Refused(EMBXGTAR))
      << testing::PrintToString(answer);
}

// ---------------------------------------------------------------------------------------------
// Read/write registers

// Function 23 answers what its read got, also where the read and the write overlap: here the
// controller's program changes D300 between the write and the read.
TEST_F(GatewayRun, ReadWriteRegistersAnswersTheReadWhereTheRangesOverlap) {
  plc_.Set(Area::D, 299, {77, 9, 9, 9, 88});
  plc_.HoldAfter(1);  // the write passes; the read waits at the door
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  std::future<Answer> answer = std::async(std::launch::async, [&] {
    return client.WriteAndRead(300, {1, 2, 3}, 299, 5);
  });
  ASSERT_TRUE(plc_.WaitHeld());
  EXPECT_EQ(plc_.Elements(Area::D, 300, 3), (std::vector<int>{1, 2, 3}));
  plc_.Set(Area::D, 300, {555});
  plc_.LetAllThrough();
  EXPECT_EQ(answer.get(), Values({77, 555, 2, 3, 88}));
}

TEST_F(GatewayRun, ReadWriteRegistersWritesThenReadsBack) {
  plc_.Set(Area::D, 299, {77, 9, 9, 9, 88});
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.WriteAndRead(300, {1, 2, 3}, 299, 5), Values({77, 1, 2, 3, 88}));
  EXPECT_EQ(plc_.Elements(Area::D, 300, 3), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(plc_.requests(), 2);  // the write, then the read
}

TEST_F(GatewayRun, ReadWriteRegistersWhoseWriteFailedReadsNothing) {
  plc_.Set(Area::D, 299, {77, 9, 9, 9, 88});
  Start({"--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  plc_.Schedule({Act::Drop, Act::Drop, Act::Drop});
  EXPECT_EQ(client.WriteAndRead(300, {1, 2, 3}, 299, 5), Refused(EMBXGTAR));
  // The write's three tries and no read of the range; the line then is not answering, and the
  // gateway's probe (a read of D0) may follow.
  const std::vector<QString> arrivals = plc_.arrivals();
  ASSERT_GE(arrivals.size(), 3u);
  for (std::size_t i = 3; i < arrivals.size(); ++i) {
    EXPECT_FALSE(arrivals[i].contains(QLatin1String("D299"))) << arrivals[i].toStdString();
  }
  EXPECT_EQ(counts().writesFailed, 1u);
}

// ---------------------------------------------------------------------------------------------
// Refused without the controller

TEST_F(GatewayRun, RequestsOutsideTheMapOrItsFunctionsNeverReachTheController) {
  Start({});
  Client client(port());
  ASSERT_TRUE(client.connected());
  // 10256 lies between TV (10000-10255) and CV (11000-11255).
  EXPECT_EQ(client.ReadRegisters(10256, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.ReadRegisters(10255, 2), Refused(EMBXILADD));
  EXPECT_EQ(client.Read(Table::InputRegisters, 10256, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.Read(Table::Coils, 4096, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.Read(Table::DiscreteInputs, 256, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.WriteRegister(12000, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.WriteCoils(4095, {1, 1}), Refused(EMBXILADD));
  EXPECT_EQ(client.WriteCoil(44096, true), Refused(EMBXILADD));
  EXPECT_EQ(client.WriteAndRead(10256, {1}, 0, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.WriteAndRead(0, {1}, 10256, 1), Refused(EMBXILADD));
  // No function writes an input table; one the gateway does not serve is refused as such.
  EXPECT_EQ(client.MaskWrite(100), Refused(EMBXILFUN));
  EXPECT_EQ(plc_.requests(), 0);
  EXPECT_EQ(counts().writes, 0u);
  EXPECT_EQ(counts().onDemandReads, 0u);
}

// ---------------------------------------------------------------------------------------------
// A real line: replies in pieces, noise before them, the request's echo, a reply past its timeout

// Waits until the gateway has finished n scans of its poll list; false after kWait.
bool WaitForScans(const Gateway &gateway, long n) {
  const auto until = std::chrono::steady_clock::now() + kWait;
  while (gateway.Counts().scans < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class GatewayRealLine : public GatewayRun, public testing::WithParamInterface<RealLineCase> {};

// Each problem alone and all of them together: the clients get the controller's values, from
// the image for the poll list and on demand for the rest, every write reaches the controller
// exactly once, and --stats counts what was skipped.
TEST_P(GatewayRealLine, ClientsGetTheControllersValuesAndEveryWriteLandsOnce) {
  const RealLineCase &c = GetParam();
  plc_.SetLineFaults(c.faults);
  if (c.late) plc_.Schedule({Act::Late});
  plc_.Set(Area::D, 100, {1234, 65535});
  plc_.Set(Area::TV, 3, {10000});
  plc_.Set(Area::T, 5, {1});
  plc_.Set(Area::D, 300, {77, 88});
  QStringList arguments = {"--poll", "D100:2,TV3,T5", "--interval", "86400000", "--stats"};
  if (c.echoOption) arguments << QStringLiteral("--echo");
  Start(arguments);
  ASSERT_TRUE(WaitForScans(*gateway_, 1));

  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadRegisters(100, 2), Values({1234, 65535}));
  EXPECT_EQ(client.Read(Table::InputRegisters, 10003, 1), Values({10000}));
  EXPECT_EQ(client.Read(Table::DiscreteInputs, 5, 1), Values({1}));
  EXPECT_EQ(client.ReadRegisters(300, 2), Values({77, 88}));
  EXPECT_EQ(client.WriteRegister(200, 4321), kDone);
  EXPECT_EQ(client.WriteCoil(202, true), kDone);  // P12A
  EXPECT_EQ(client.ReadRegisters(200, 1), Values({4321}));
  EXPECT_EQ(plc_.Element(Area::D, 200), 4321);
  EXPECT_EQ(plc_.Element(Area::P, 202), 1);
  EXPECT_EQ(plc_.Commands('w'), 1);
  EXPECT_EQ(plc_.Commands('o'), 1);

  Halt();
  const GatewayCounts got = counts();
  EXPECT_EQ(got.imageReads, 3u);
  EXPECT_EQ(got.onDemandReads, 2u);
  // Only the late reply costs a second try.
  EXPECT_EQ(got.retries, c.late ? 1 : 0);
  EXPECT_EQ(got.abandoned, 0);
  EXPECT_EQ(got.framesSent, plc_.requests());
  const QString err = err_.Text();
  const QRegularExpressionMatch skipped =
      QRegularExpression(QStringLiteral("skipped noise (\\d+) bytes, echo (\\d+) bytes\n"))
          .match(err);
  ASSERT_TRUE(skipped.hasMatch()) << err.toStdString();
  // Noise before every reply taken; the late one was dropped while the line settled.
  EXPECT_EQ(skipped.captured(1).toLong(), c.faults.noise * got.goodReplies);
  // Every request's echo: 14 bytes a read, more for the writes.
  if (c.faults.echo) {
    EXPECT_GE(skipped.captured(2).toLong(), 14 * got.goodReplies);
  } else {
    EXPECT_EQ(skipped.captured(2).toLong(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, GatewayRealLine, testing::ValuesIn(kRealLineCases),
                         [](const testing::TestParamInfo<RealLineCase> &p) {
                           return std::string(p.param.name);
                         });

// --trace tells of the line as vantrel-poll's does, and for whom each exchange was: why a reply
// was refused, what was skipped before a reply, what was left of a late one.
struct TraceCase {
  const char *name;
  LineFaults faults;
  std::vector<Act> scan;            // for the scan's read of D0
  std::vector<Act> client;          // for a client's read of D300, after the scan
  std::vector<const char *> lines;  // trace lines after their time, in this order (patterns)
  friend void PrintTo(const TraceCase &c, std::ostream *os) { *os << c.name; }
};

const TraceCase kTraceCases[] = {
    {"BadCheck",
     {},
     {Act::BadBcc},
     {},
     {R"( -> 02 72 4D 30 30 30 30 30 30 30 32 34 31 03  \|\.rM0000000241\.\| \[poll\])",
      R"( <- 06 .* \[poll\] result 0 \(bad check\))", R"( <- 06 .* \[poll\] result 1)"}},
    {"WrongLength",
     {},
     {Act::Truncate},
     {},
     {R"( <- .* \[poll\] result 0 \(length 2, expected 9\))", R"( <- 06 .* \[poll\] result 1)"}},
    {"NoReply",
     {},
     {Act::Silent},
     {},
     {R"( <- \(no reply\) \[poll\] result 0)", R"( <- 06 .* \[poll\] result 1)"}},
    {"LateReply",
     {},
     {Act::Late},
     {},
     {R"( <- \(no reply\) \[poll\] result 0)", R"( discarded 9 bytes left on the line)",
      R"( -> 02 72 4D .* \[poll\])", R"( <- 06 .* \[poll\] result 1)"}},
    {"Noise",
     {false, 3, false},
     {},
     {},
     {R"( -> 02 72 4D .* \[poll\])", R"( skipped noise 3 bytes)",
      R"( <- 06 .* \[poll\] result 1)"}},
    {"Echo",
     {false, 0, true},
     {},
     {},
     {R"( -> 02 72 4D .* \[poll\])", R"( skipped echo 14 bytes)",
      R"( <- 06 .* \[poll\] result 1)"}},
    {"AClientsBadCheck",
     {},
     {},
     {Act::BadBcc},
     {R"( -> 02 72 4D .* \[client \d+\])", R"( <- 06 .* \[client \d+\] result 0 \(bad check\))",
      R"( <- 06 .* \[client \d+\] result 1)"}},
};

class GatewayTrace : public GatewayRun, public testing::WithParamInterface<TraceCase> {};

TEST_P(GatewayTrace, SaysWhatTheLineDidAndForWhom) {
  const TraceCase &c = GetParam();
  plc_.SetLineFaults(c.faults);
  for (const Act act : c.scan) plc_.Schedule(act);
  plc_.Set(Area::D, 300, {5});
  Start({"--poll", "D0", "--interval", "86400000", "--trace"});
  ASSERT_TRUE(WaitForScans(*gateway_, 1));
  for (const Act act : c.client) plc_.Schedule(act);
  Client client(port());
  ASSERT_TRUE(client.connected());
  EXPECT_EQ(client.ReadRegisters(300, 1), Values({5}));
  Halt();

  const QString err = err_.Text();
  const QStringList lines = err.split(QLatin1Char('\n'));
  auto line = lines.begin();
  for (const char *pattern : c.lines) {
    const QRegularExpression wanted(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3})") +
                                    QString::fromLatin1(pattern) + QLatin1Char('$'));
    line = std::find_if(line, lines.end(),
                        [&](const QString &l) { return wanted.match(l).hasMatch(); });
    ASSERT_NE(line, lines.end()) << "no line " << pattern << " in order in\n" << err.toStdString();
    ++line;
  }
}

INSTANTIATE_TEST_SUITE_P(Line, GatewayTrace, testing::ValuesIn(kTraceCases),
                         [](const testing::TestParamInfo<TraceCase> &p) {
                           return std::string(p.param.name);
                         });

// ---------------------------------------------------------------------------------------------
// A line that does not answer, or is lost

// A block of the poll list: the controller's request for it, and a client's read of it.
struct PolledBlock {
  const char *request;  // as the controller's model names it
  Table table;
  int address;
  Area area;
  int first;
  int count;
};

const PolledBlock kPolledBlocks[] = {
    {"r D0 x10", Table::HoldingRegisters, 0, Area::D, 0, 10},
    {"r D100 x10", Table::HoldingRegisters, 100, Area::D, 100, 10},
    {"r D200 x10", Table::HoldingRegisters, 200, Area::D, 200, 10},
    {"r M0 x2", Table::Coils, 10000, Area::M, 0, 16},
};

// The values a block holds in round n: words n*1000 + 1, + 2, ...; bits a pattern that moves.
std::vector<int> BlockValues(const PolledBlock &block, int round) {
  std::vector<int> values;
  for (int i = 0; i < block.count; ++i) {
    values.push_back(block.area == Area::M ? (i + round) % 3 == 0 : round * 1000 + block.first + i);
  }
  return values;
}

// The line's state in the gateway's status, and since when.
struct LineShown {
  QString state;
  QJsonValue since;
};

class GatewayLineHealth : public GatewayRun {
 protected:
  void SetBlocks(int round) {
    for (const PolledBlock &block : kPolledBlocks) {
      plc_.Set(block.area, block.first, BlockValues(block, round));
    }
  }
  // The poll list, a scan every 10 ms, each request tried three times; the console's status.
  void StartPolling() {
    Start({"--poll", "D0:10,D100:10,D200:10,M0:16", "--interval", "10", "--retries", "2", "--http",
           "127.0.0.1:0"});
  }
  Answer ReadBlock(Client &client, const PolledBlock &block) {
    return client.Read(block.table, block.address, block.count);
  }
  LineShown Shown() const {
    const QJsonObject status = QJsonDocument::fromJson(gateway_->StatusJson(false)).object();
    return {status.value(QStringLiteral("state")).toString(),
            status.value(QStringLiteral("since"))};
  }
  // Lets the line go a request at a time from the one held: each block is good again once its
  // own read has gone well, the others answer 0x0B until theirs has. passed: the requests let
  // through so far; the held one is the first the controller answers again.
  void ExpectBlocksGoodOneByOne(Client &client, long passed, int round) {
    std::set<std::string> readAgain;
    for (long through = passed + 1; readAgain.size() < std::size(kPolledBlocks); ++through) {
      ASSERT_LT(through, passed + 20) << "the blocks were not all read again";
      plc_.HoldAfter(through);
      ASSERT_TRUE(plc_.WaitHeld());
      readAgain.insert(plc_.arrivals().at(static_cast<std::size_t>(through - 1)).toStdString());
      EXPECT_EQ(Shown().state, QStringLiteral("up"));
      EXPECT_TRUE(Shown().since.isNull());
      for (const PolledBlock &block : kPolledBlocks) {
        SCOPED_TRACE(testing::Message() << block.request << " after request " << through);
        EXPECT_EQ(ReadBlock(client, block), readAgain.count(block.request) > 0
                                                ? Values(BlockValues(block, round))
                                                : Refused(EMBXGTAR));
      }
    }
  }
  // Holds the line at the second scan's first request, the first scan read well and shown.
  void ScanOnceAndHold(Client &client) {
    ASSERT_TRUE(plc_.WaitHeld());
    for (const PolledBlock &block : kPolledBlocks) {
      EXPECT_EQ(ReadBlock(client, block), Values(BlockValues(block, 1))) << block.request;
    }
    EXPECT_EQ(Shown().state, QStringLiteral("up"));
    EXPECT_TRUE(Shown().since.isNull());
    // Each block once, then the first of the next scan.
    const std::vector<QString> asked = plc_.arrivals();
    ASSERT_EQ(asked.size(), 5u);
    std::multiset<std::string> blocks;
    for (std::size_t i = 0; i < 4; ++i) blocks.insert(asked[i].toStdString());
    std::multiset<std::string> wanted;
    for (const PolledBlock &block : kPolledBlocks) wanted.insert(block.request);
    ASSERT_EQ(blocks, wanted);
  }
  // A date in the status, between two instants of the wall clock (rounded to the millisecond,
  // by clocks anchored apart).
  static void ExpectSinceBetween(const QJsonValue &since, const QDateTime &from,
                                 const QDateTime &to) {
    ASSERT_TRUE(since.isString()) << since.toVariant().toString().toStdString();
    const QDateTime at = QDateTime::fromString(since.toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(at.isValid()) << since.toString().toStdString();
    EXPECT_GE(at, from.addSecs(-1)) << since.toString().toStdString();
    EXPECT_LE(at, to.addSecs(1)) << since.toString().toStdString();
  }
};

// The controller stops answering: once the first block of the scan is given up, every polled
// element of every block answers 0x0B, while no request for another block has gone through (the
// scan's next one waits at the door); reads on demand, writes and sets are answered 0x0B without
// going on the line. When the controller answers again each block is good once read, the others
// still 0x0B.
TEST_F(GatewayLineHealth, ASilentControllerFailsEveryBlockOnceTheFirstIsGivenUp) {
  SetBlocks(1);
  plc_.Set(Area::D, 400, {44, 45});
  plc_.HoldAfter(4);
  StartPolling();
  Client client(port());
  ASSERT_TRUE(client.connected());
  ScanOnceAndHold(client);
  const QString silent = plc_.arrivals().at(4);

  const QDateTime before = QDateTime::currentDateTime();
  plc_.Schedule({Act::Silent, Act::Silent, Act::Silent});
  plc_.HoldAfter(7);  // the block's three tries; the scan's next request is held
  ASSERT_TRUE(plc_.WaitHeld());
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_EQ(plc_.requests(), 7);
  const std::vector<QString> asked = plc_.arrivals();
  ASSERT_EQ(asked.size(), 8u);
  EXPECT_EQ(asked[5], silent);
  EXPECT_EQ(asked[6], silent);
  for (const PolledBlock &block : kPolledBlocks) {
    EXPECT_EQ(ReadBlock(client, block), Refused(EMBXGTAR)) << block.request;
  }
  const LineShown shown = Shown();
  EXPECT_EQ(shown.state, QStringLiteral("not answering"));
  ExpectSinceBetween(shown.since, before, after);

  // Refused at once: none of these reaches the line.
  EXPECT_EQ(client.ReadRegisters(400, 2), Refused(EMBXGTAR));
  EXPECT_EQ(client.WriteRegister(500, 7), Refused(EMBXGTAR));
  EXPECT_EQ(client.WriteCoil(202, true), Refused(EMBXGTAR));
  EXPECT_EQ(client.WriteAndRead(500, {7}, 400, 2), Refused(EMBXGTAR));
  host::Variable d500;
  QString error;
  ASSERT_TRUE(host::ParseVariable(Driver(), QStringLiteral("D500"), d500, error))
      << error.toStdString();
  std::promise<std::pair<std::uint8_t, QString>> set;
  gateway_->SubmitWrite(d500, {7}, [&set](std::uint8_t failure, const QString &why, bool) {
    set.set_value({failure, why});
  });
  std::future<std::pair<std::uint8_t, QString>> setDone = set.get_future();
  ASSERT_EQ(setDone.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(setDone.get(), (std::pair<std::uint8_t, QString>{
                               EMBXGTAR - MODBUS_ENOBASE, QStringLiteral("line not answering")}));
  EXPECT_EQ(plc_.requests(), 7);
  EXPECT_EQ(plc_.arrivals().size(), 8u);

  // The controller answers again, with new values.
  SetBlocks(2);
  ExpectBlocksGoodOneByOne(client, 7, 2);
  Halt();
  for (const QString &request : plc_.arrivals()) {
    EXPECT_FALSE(request.startsWith(QLatin1String("w")) || request.startsWith(QLatin1String("o")) ||
                 request.contains(QLatin1String("D400")))
        << request.toStdString();
  }
  EXPECT_EQ(plc_.Element(Area::D, 500), 0);
}

// The link breaks: every polled element answers 0x0B from the break on, before the request is
// tried again on the new link; the status says lost from the break. The first good reply on the
// new link brings the line up, and the blocks come back one by one.
TEST_F(GatewayLineHealth, ABrokenLinkFailsEveryBlockAtTheBreak) {
  SetBlocks(1);
  plc_.HoldAfter(4);
  StartPolling();
  Client client(port());
  ASSERT_TRUE(client.connected());
  ScanOnceAndHold(client);

  const QDateTime before = QDateTime::currentDateTime();
  plc_.Schedule({Act::Break});
  plc_.HoldAfter(5);  // the break; the try after it, on the new link, is held
  ASSERT_TRUE(plc_.WaitHeld());
  const QDateTime after = QDateTime::currentDateTime();
  EXPECT_EQ(plc_.opens().size(), 2u);
  EXPECT_EQ(plc_.arrivals().at(5), plc_.arrivals().at(4));
  for (const PolledBlock &block : kPolledBlocks) {
    EXPECT_EQ(ReadBlock(client, block), Refused(EMBXGTAR)) << block.request;
  }
  const LineShown shown = Shown();
  EXPECT_EQ(shown.state, QStringLiteral("lost"));
  ExpectSinceBetween(shown.since, before, after);
  EXPECT_EQ(client.ReadRegisters(400, 2), Refused(EMBXGTAR));
  EXPECT_EQ(client.WriteRegister(500, 7), Refused(EMBXGTAR));
  EXPECT_EQ(plc_.requests(), 5);

  SetBlocks(2);
  ExpectBlocksGoodOneByOne(client, 5, 2);
  Halt();
  EXPECT_EQ(plc_.Commands('w'), 0);
}

// Requests waiting for the controller when it stops answering: a client's read on demand, a
// client's write and a set (as from MQTT), in the driver's queues by the held block's next try;
// then the block's three tries go unanswered, and the scan's next request is held.
class GatewayWaitingRequests : public GatewayLineHealth {
 public:
  using Done = std::pair<std::uint8_t, QString>;  // how a set ended

 protected:
  void StopAnsweringWithRequestsWaiting() {
    SetBlocks(1);
    plc_.Set(Area::D, 300, {33, 34});
    plc_.HoldAfter(4);
    StartPolling();
    reader_ = std::make_unique<Client>(port());
    writer_ = std::make_unique<Client>(port());
    probe_ = std::make_unique<Client>(port());
    ASSERT_TRUE(reader_->connected() && writer_->connected() && probe_->connected());
    ScanOnceAndHold(*probe_);

    const ServerStats served = gateway_->ServerCounts();
    read_ = std::async(std::launch::async, [this] { return reader_->ReadRegisters(300, 2); });
    write_ = std::async(std::launch::async, [this] { return writer_->WriteRegister(500, 7); });
    ASSERT_TRUE(WaitForServer(*gateway_, [&served](const ServerStats &s) {
      return s.requests[3] > served.requests[3] && s.requests[6] > served.requests[6];
    }));
    AwaitHandled(*probe_);
    host::Variable d501;
    QString error;
    ASSERT_TRUE(host::ParseVariable(Driver(), QStringLiteral("D501"), d501, error))
        << error.toStdString();
    gateway_->SubmitWrite(d501, {8}, [this](std::uint8_t failure, const QString &why, bool) {
      const std::lock_guard lock(setsMutex_);
      sets_.emplace_back(failure, why);
    });

    plc_.Schedule({Act::Silent, Act::Silent, Act::Silent});
    plc_.HoldAfter(7);
    ASSERT_TRUE(plc_.WaitHeld());
  }
  std::vector<Done> Sets() {
    const std::lock_guard lock(setsMutex_);
    return sets_;
  }

  std::unique_ptr<Client> reader_, writer_, probe_;
  std::future<Answer> read_, write_;
  std::mutex setsMutex_;
  std::vector<Done> sets_;
};

const GatewayWaitingRequests::Done kNotAnswering{EMBXGTAR - MODBUS_ENOBASE,
                                                 QStringLiteral("line not answering")};

// Answered 0x0B when the line stops answering, not after tries of their own.
TEST_F(GatewayWaitingRequests, AreAnswered0x0BWhenTheControllerStopsAnswering) {
  StopAnsweringWithRequestsWaiting();
  if (HasFatalFailure()) return;
  ASSERT_EQ(read_.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(read_.get(), Refused(EMBXGTAR));
  ASSERT_EQ(write_.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(write_.get(), Refused(EMBXGTAR));
  EXPECT_EQ(Sets(), std::vector<Done>{kNotAnswering});
  EXPECT_EQ(plc_.requests(), 7);  // the block's tries only
  const GatewayCounts counts = this->counts();
  EXPECT_EQ(counts.readsFailed, 1u);
  EXPECT_EQ(counts.writesFailed, 2u);
}

// What was answered when the line stopped answering is not answered again when the link then
// breaks: each set hears once how it ended. Disabled until ModbusRequests::LineDown passes over
// the jobs it answered before (it calls their done again and counts them failed again).
TEST_F(GatewayWaitingRequests, AreNotAnsweredAgainWhenTheLineIsThenLost) {
  StopAnsweringWithRequestsWaiting();
  if (HasFatalFailure()) return;
  ASSERT_EQ(read_.wait_for(kWait), std::future_status::ready);
  ASSERT_EQ(Sets().size(), 1u);
  plc_.Schedule({Act::Break});
  plc_.HoldAfter(8);
  ASSERT_TRUE(plc_.WaitHeld());
  EXPECT_EQ(Shown().state, QStringLiteral("lost"));
  EXPECT_EQ(Sets(), std::vector<Done>{kNotAnswering});
  const GatewayCounts counts = this->counts();
  EXPECT_EQ(counts.readsFailed, 1u);
  EXPECT_EQ(counts.writesFailed, 2u);
}

// A web console stopped as soon as it has started (a signal at the start of the run) ends: the
// server takes a stop only once it runs, and one that came first was lost, so that Stop waited
// for good. Each round has a minute, on a thread of its own, before the test calls it a hang.
TEST_F(GatewayRun, AWebConsoleStoppedAsSoonAsItStartedEnds) {
  QStringList arguments = {QStringLiteral("vantrel-gateway"), QStringLiteral("--poll"),
                           QStringLiteral("D100"), QStringLiteral("--http"),
                           QStringLiteral("127.0.0.1:0")};
  const ParsedGatewayOptions parsed = ParseGatewayOptions(arguments);
  ASSERT_EQ(parsed.outcome, ParsedGatewayOptions::Outcome::Run) << parsed.text.toStdString();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    auto ended = std::make_shared<std::promise<QString>>();
    std::future<QString> outcome = ended->get_future();
    std::thread run([&, ended] {
      QString error;
      {
        Gateway gateway(Driver(), parsed.options.gateway, plc_.Opener(), output_, stop_, pacer_);
        if (!gateway.StartWeb(error) && error.isEmpty()) error = QStringLiteral("not started");
      }  // the console stopped with the gateway
      ended->set_value(error);
    });
    if (outcome.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
      run.detach();
      FAIL() << "the console did not stop";
    }
    EXPECT_EQ(outcome.get(), QString());
    run.join();
  }
}

// ---------------------------------------------------------------------------------------------
// Reloads (SIGHUP): the map file read again between two scans

// The map before: holding registers 0-3 are D100-D103, polled.
const QByteArray kMapBefore = R"({"holding_registers": [
  {"start": 0, "area": "D", "first": 100, "count": 4}], "poll": ["D100:4"]})";
// After: 1000-1001 are D200-D201 as well, polled too.
const QByteArray kMapAdded = R"({"holding_registers": [
  {"start": 0, "area": "D", "first": 100, "count": 4},
  {"start": 1000, "area": "D", "first": 200, "count": 2}], "poll": ["D100:4", "D200:2"]})";

class GatewayReload : public GatewayRun {
 protected:
  // Started on kMapBefore with one scan a minute, its first scan done: the line is still until
  // a reload starts the next.
  void StartOnMap() {
    ASSERT_TRUE(dir_.isValid());
    plc_.Set(Area::D, 100, {11, 22, 33, 44});
    plc_.Set(Area::D, 200, {55, 66});
    map_ = File("map.json", kMapBefore);
    Start({"--map", map_, "--interval", "60000"});
    ASSERT_TRUE(WaitForScans(*gateway_, 1));
  }
  QString map_;
};

// A range added is served once the map is reloaded. Until the new poll list has read it, the
// image (which never held it) does not answer it: it is read from the controller; the ranges that
// stay are answered from the image all along, to clients connected before the reload.
TEST_F(GatewayReload, ARangeAddedIsReadFromTheControllerUntilScannedThenFromTheImage) {
  StartOnMap();
  Client early(port());
  Client other(port());
  ASSERT_TRUE(early.connected() && other.connected());
  EXPECT_EQ(early.ReadRegisters(1000, 2), Refused(EMBXILADD));
  ASSERT_EQ(early.ReadRegisters(0, 4), Values({11, 22, 33, 44}));

  File("map.json", kMapAdded);
  plc_.HoldAfter(plc_.requests());  // the reload's first scan stands at its first block
  ASSERT_TRUE(Reload());
  ASSERT_TRUE(plc_.WaitHeld());
  const GatewayCounts before = counts();
  const ServerStats seen = gateway_->ServerCounts();
  std::future<Answer> added =
      std::async(std::launch::async, [&] { return early.ReadRegisters(1000, 2); });
  // Once the server has taken that read, the other client's is handled after it.
  for (auto until = std::chrono::steady_clock::now() + kWait;
       gateway_->ServerCounts().requests[kReadHoldingRegisters] ==
           seen.requests[kReadHoldingRegisters] &&
       std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(other.ReadRegisters(0, 4), Values({11, 22, 33, 44}));
  EXPECT_EQ(counts().imageReads, before.imageReads + 1);
  plc_.LetAllThrough();
  EXPECT_EQ(added.get(), Values({55, 66}));
  EXPECT_EQ(counts().onDemandReads, before.onDemandReads + 1);
  EXPECT_EQ(counts().imageReads, before.imageReads + 1);

  ASSERT_TRUE(WaitForScans(*gateway_, 2));
  EXPECT_EQ(early.ReadRegisters(1000, 2), Values({55, 66}));
  EXPECT_EQ(counts().imageReads, before.imageReads + 2);
  EXPECT_EQ(counts().onDemandReads, before.onDemandReads + 1);
}

// A range removed answers 0x02 from the reload on, to a client connected before it; its
// elements are no longer polled.
TEST_F(GatewayReload, ARangeRemovedAnswersIllegalAddress) {
  plc_.Set(Area::D, 200, {55, 66});
  ASSERT_TRUE(dir_.isValid());
  map_ = File("map.json", kMapAdded);
  Start({"--map", map_, "--interval", "60000"});
  ASSERT_TRUE(WaitForScans(*gateway_, 1));
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ReadRegisters(1000, 2), Values({55, 66}));
  const long requests = plc_.requests();

  File("map.json", kMapBefore);
  ASSERT_TRUE(Reload());
  ASSERT_TRUE(WaitForScans(*gateway_, 2));
  EXPECT_EQ(client.ReadRegisters(1000, 2), Refused(EMBXILADD));
  EXPECT_EQ(client.ReadRegisters(1000, 1), Refused(EMBXILADD));
  EXPECT_EQ(client.ReadRegisters(0, 1), Values({0}));
  // The scan after the reload read D100:4 alone: one block.
  EXPECT_EQ(plc_.requests(), requests + 1);
}

struct RefusedFile {
  const char *name;
  QByteArray map;
  const char *said;  // in the message
  friend void PrintTo(const RefusedFile &c, std::ostream *os) { *os << c.name; }
};

const RefusedFile kRefusedFiles[] = {
    {"NotJson", "{\"holding_registers\": [\n{\"start\": 0,", ": "},
    {"Overlap",
     R"({"holding_registers": [{"start": 0, "area": "D", "first": 100, "count": 4},
     {"start": 2, "area": "D", "first": 300, "count": 4}]})",
     ": "},
    {"BadPoll", R"({"poll": ["X100"]})", ": "},
    {"Gone", {}, ": "},
};

class GatewayReloadRefused : public GatewayReload,
                             public testing::WithParamInterface<RefusedFile> {};

// A file that would be refused at the start is refused with the same message, and the map in
// force stays, to the same client, as does the poll list.
TEST_P(GatewayReloadRefused, KeepsTheMapInForce) {
  const RefusedFile &c = GetParam();
  StartOnMap();
  Client client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.ReadRegisters(0, 4), Values({11, 22, 33, 44}));

  if (c.map.isEmpty()) {
    ASSERT_TRUE(QFile::remove(map_));
  } else {
    File("map.json", c.map);
  }
  EXPECT_FALSE(Reload());
  ASSERT_TRUE(WaitForScans(*gateway_, 2));
  EXPECT_EQ(client.ReadRegisters(0, 4), Values({11, 22, 33, 44}));
  EXPECT_EQ(client.ReadRegisters(1000, 1), Refused(EMBXILADD));
  EXPECT_EQ(counts().onDemandReads, 0u);
  Halt();
  const QString said = err_.Text();
  EXPECT_TRUE(said.contains(QStringLiteral("reload refused, the map and tags in force stay: ") +
                            map_ + QLatin1String(c.said)))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("reloaded"))) << said.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Files, GatewayReloadRefused, testing::ValuesIn(kRefusedFiles),
                         [](const testing::TestParamInfo<RefusedFile> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
}  // namespace vantrel::gateway
