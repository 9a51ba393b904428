// The gateway's run in process: the Gateway over a scripted line to the simulator's controller
// model (faults scheduled per request), with the built driver loaded by path as the program
// loads it, serving libmodbus clients on loopback. Polled ranges answered from the image and
// refused while their last read failed, reads on demand, writes split into several records of
// which one fails, read/write registers, and the requests refused without the controller.
#include <gtest/gtest.h>

#include <modbus.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gateway/core/gateway.h"
#include "gateway/core/gateway_options.h"
#include "host/output.h"
#include "host/pacer.h"
#include "host/transport.h"
#include "support/loaded_driver.h"
#include "support/memory_stream.h"
#include "support/printers.h"
#include "support/test_controller.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using testing_support::Driver;
using testing_support::Fault;
using testing_support::TestController;

constexpr auto kWait = 10s;  // for what is sure to come from a working gateway

// An element of the controller's memory in the host's addressing: a word's value, or a bit's
// (bit n of a bit area and contact n alike lie in byte base + n / 8).
int ElementOf(const TestController &c, Area area, int n) {
  const AreaInfo &info = Info(area);
  if (info.kind == AreaKind::Word) return c.Word(info.base + 2 * n);
  return (c.Byte(info.base + n / 8) >> (n % 8)) & 1;
}

void SetElement(TestController &c, Area area, int n, int value) {
  const AreaInfo &info = Info(area);
  if (info.kind == AreaKind::Word) {
    c.SetWord(info.base + 2 * n, static_cast<std::uint16_t>(value));
    return;
  }
  const int at = info.base + n / 8;
  const int mask = 1 << (n % 8);
  c.SetByte(at, static_cast<std::uint8_t>(value != 0 ? c.Byte(at) | mask : c.Byte(at) & ~mask));
}

// The controller at the end of the line, shared by the gateway's communication thread and the
// test. The line can be held at a request: that request waits at the door, and everything the
// gateway did with the replies before it is done, while the test looks.
class Plc {
 public:
  QByteArray Answer(const QByteArray &request) {
    std::unique_lock lock(mutex_);
    const long number = ++arrived_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_ || number <= passing_; });
    return controller_.Answer(request);
  }

  // Requests after the first n (counted from the start) wait until let through.
  void HoldAfter(long n) {
    const std::lock_guard lock(mutex_);
    passing_ = n;
    changed_.notify_all();
  }
  // Waits until a request is held; false after kWait.
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return arrived_ > passing_; });
  }
  // Lets every request through, for good.
  void Open() {
    const std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

  void Schedule(std::initializer_list<Fault> faults) {
    const std::lock_guard lock(mutex_);
    controller_.Schedule(faults);
  }
  // Requests the controller has seen (a request lost on the line too).
  int requests() {
    const std::lock_guard lock(mutex_);
    return controller_.requests();
  }
  int Element(Area area, int n) {
    const std::lock_guard lock(mutex_);
    return ElementOf(controller_, area, n);
  }
  std::vector<int> Elements(Area area, int first, int count) {
    const std::lock_guard lock(mutex_);
    std::vector<int> values;
    for (int n = first; n < first + count; ++n) values.push_back(ElementOf(controller_, area, n));
    return values;
  }
  void Set(Area area, int first, const std::vector<int> &values) {
    const std::lock_guard lock(mutex_);
    for (std::size_t i = 0; i < values.size(); ++i) {
      SetElement(controller_, area, first + static_cast<int>(i), values[i]);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  TestController controller_;
  long arrived_ = 0;
  long passing_ = LONG_MAX;
  bool open_ = false;
};

// The line to the Plc: each reply is there at once, whole, cut short or not at all, so a lost
// reply costs no waiting.
class ScriptedLine : public host::Transport {
 public:
  explicit ScriptedLine(Plc &plc) : plc_(plc) {}

  bool Send(const QByteArray &request) override {
    reply_ = plc_.Answer(request);
    return true;
  }
  QByteArray Collect(int expected, milliseconds timeout) override {
    QByteArray got;
    CollectMore(got, expected, timeout, 0ms);
    return got;
  }
  void CollectMore(QByteArray &into, int most, milliseconds, milliseconds) override {
    const qsizetype take = most < 0 ? reply_.size() : std::min<qsizetype>(most, reply_.size());
    into += reply_.left(take);
    reply_.remove(0, take);
  }
  qsizetype Flush() override {
    const qsizetype dropped = reply_.size();
    reply_.clear();
    return dropped;
  }
  qsizetype Settle(milliseconds, milliseconds) override { return Flush(); }
  bool Broken() const override { return false; }
  QString Describe() const override { return QStringLiteral("the scripted line"); }

 private:
  Plc &plc_;
  QByteArray reply_;
};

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

// The gateway run as the program runs it, its options as the program takes them, over the line
// to the Plc; served on loopback from a thread of its own until the test ends.
class GatewayRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }  // as the program does
  void SetUp() override { ResetDriver(); }
  void TearDown() override { Stop(); }

  void Start(QStringList arguments) {
    arguments.prepend(QStringLiteral("vantrel-gateway"));
    const ParsedGatewayOptions parsed = ParseGatewayOptions(arguments);
    ASSERT_EQ(parsed.outcome, ParsedGatewayOptions::Outcome::Run) << parsed.text.toStdString();
    gateway_ = std::make_unique<Gateway>(
        Driver(), parsed.options.gateway,
        [this](QString &) -> std::unique_ptr<host::Transport> {
          return std::make_unique<ScriptedLine>(plc_);
        },
        output_, stop_, pacer_);
    QString error;
    ASSERT_TRUE(gateway_->Open(error)) << error.toStdString();
    ServerOptions listen;
    listen.port = 0;
    ASSERT_TRUE(gateway_->Listen(listen, error)) << error.toStdString();
    serving_ = std::thread([this] { status_ = gateway_->Serve(); });
  }

  void Stop() {
    if (gateway_ == nullptr) return;
    stop_.store(true);
    plc_.Open();
    if (serving_.joinable()) {
      serving_.join();
      EXPECT_EQ(status_, 0) << err_.Text().toStdString();
    }
    gateway_.reset();
  }

  int port() const { return gateway_->port(); }
  GatewayCounts counts() const { return gateway_->Counts(); }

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

  Plc plc_;
  host::Pacer pacer_;
  testing_support::MemoryStream out_;
  testing_support::MemoryStream err_;
  std::atomic<bool> stop_{false};
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<Gateway> gateway_;
  std::thread serving_;
  int status_ = -1;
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
  plc_.Open();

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
  plc_.Schedule({Fault::Drop, Fault::Drop, Fault::Drop});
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
// answered again.
TEST_F(GatewayRun, AnOnDemandReadThatFailsAnswers0x0B) {
  plc_.Set(Area::D, 300, {9, 8});
  Start({"--retries", "2"});
  Client client(port());
  ASSERT_TRUE(client.connected());
  std::uint64_t failed = 0;
  for (const Fault fault : {Fault::Drop, Fault::BadBcc, Fault::Truncate}) {
    SCOPED_TRACE(sim::FaultName(fault).toStdString());
    plc_.Schedule({fault, fault, fault});
    EXPECT_EQ(client.ReadRegisters(300, 2), Refused(EMBXGTAR));
    EXPECT_EQ(counts().readsFailed, ++failed);
    EXPECT_EQ(client.ReadRegisters(300, 2), Values({9, 8}));
  }
}

// ---------------------------------------------------------------------------------------------
// Writes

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
  Fault fault;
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
    {"NoReply", Fault::Drop, EMBXGTAR, true},
    {"RefusedReplies", Fault::BadBcc, EMBXSFAIL, false},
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
  plc_.Schedule({Fault::None, fault.fault, fault.fault, fault.fault});
  EXPECT_EQ(Send(client, write), Refused(fault.error));
  EXPECT_EQ(counts().writesFailed, 1u);
  EXPECT_EQ(plc_.requests(), 5);  // the last record was still sent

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
  plc_.Schedule({Fault::None, Fault::Drop, Fault::Drop, Fault::Drop});
  EXPECT_EQ(client.Read(c.table, c.address, c.count), Refused(EMBXGTAR));
  EXPECT_EQ(plc_.requests(), 3 + c.records - 1);  // the middle record's three tries
  EXPECT_EQ(counts().readsFailed, 1u);
  // Without faults: a request a record.
  EXPECT_EQ(client.Read(c.table, c.address, c.count).error, 0);
  EXPECT_EQ(plc_.requests(), 3 + 2 * c.records - 1);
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
  plc_.Schedule({Fault::None, Fault::Drop, Fault::Drop, Fault::Drop});
  plc_.Open();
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
  plc_.Schedule({Fault::Drop});                                   // the write is lost
  std::future<Answer> write =
      std::async(std::launch::async, [&] { return writer.WriteRegister(101, 999); });
  ASSERT_TRUE(plc_.WaitHeld());
  std::future<Answer> read =
      std::async(std::launch::async, [&] { return reader.ReadRegisters(100, 4); });
  ASSERT_TRUE(WaitForServer(*gateway_, [](const ServerStats &s) { return s.requests[3] >= 2; }));
  AwaitHandled(probe);
  plc_.Open();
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
  AwaitHandled(probe);                        // the write waits for the line
  plc_.Schedule({Fault::None, Fault::Drop});  // the first record answered, the write lost
  plc_.Open();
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
  plc_.Open();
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
  plc_.Schedule({Fault::Drop, Fault::Drop, Fault::Drop});
  EXPECT_EQ(client.WriteAndRead(300, {1, 2, 3}, 299, 5), Refused(EMBXGTAR));
  EXPECT_EQ(plc_.requests(), 3);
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
        Gateway gateway(
            Driver(), parsed.options.gateway,
            [this](QString &) -> std::unique_ptr<host::Transport> {
              return std::make_unique<ScriptedLine>(plc_);
            },
            output_, stop_, pacer_);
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

}  // namespace
}  // namespace vantrel::gateway
