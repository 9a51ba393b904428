// The gateway's Modbus TCP server on loopback, driven by libmodbus's own client and by mbpoll
// run as a process, against a scripted handler: the values of each function code, exceptions,
// answers given later from another thread, many clients at once, clients that send garbage,
// never read, stop half-way or reset their connection with requests unanswered, idle
// connections, the client limit, the listening address and the stop.
#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QStringList>

#include <arpa/inet.h>
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "gateway/modbus/modbus_server.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 10s;  // for an event that is sure to come on a working server

// The scripted controller: register a of unit u holds u * 1000 + a, bit a is set when a + u is
// odd. Reads at 900 + c are refused with exception c (950: a code no client knows; 960: the
// handler gives the wrong number of values). Requests of the units in `held` are kept for the
// test to answer.
std::uint16_t RegisterValue(int unit, int address) {
  return static_cast<std::uint16_t>(unit * 1000 + address);
}
std::uint16_t BitValue(int unit, int address) {
  return (address + unit) % 2;
}

class ScriptedHandler : public RequestHandler {
 public:
  struct Seen {
    ClientId client;
    Request request;
  };

  void OnRequest(ClientId client, const Request &request) override {
    std::unique_lock lock(mutex_);
    seen_.push_back(Seen{client, request});
    const bool hold = held_.count(request.unit) != 0;
    if (hold) pending_.push_back(Seen{client, request});
    changed_.notify_all();
    lock.unlock();
    if (!hold) Answer(client, request);
  }
  void OnClientGone(ClientId client) override {
    std::lock_guard lock(mutex_);
    gone_.push_back(client);
    changed_.notify_all();
  }

  // The script's answer, through the server.
  void Answer(ClientId client, const Request &request) {
    const int exception = request.address - 900;
    if (exception > 0 && exception < 100 && exception != 60) {
      server->ReplyException(client, request.id, static_cast<std::uint8_t>(exception));
      return;
    }
    std::vector<std::uint16_t> values;
    const bool read =
        request.function <= kReadInputRegisters || request.function == kReadWriteRegisters;
    for (int i = 0; read && i < request.count; ++i) {
      const int address = request.address + i;
      values.push_back(request.function <= kReadDiscreteInputs
                           ? BitValue(request.unit, address)
                           : RegisterValue(request.unit, address));
    }
    if (exception == 60) values.push_back(0);
    server->Reply(client, request.id, std::move(values));
  }

  void Hold(std::set<int> units) {
    std::lock_guard lock(mutex_);
    held_ = std::move(units);
  }
  // Waits until pred holds over what was seen; false after kWait.
  bool WaitFor(const std::function<bool()> &pred) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, pred);
  }
  std::vector<Seen> Pending() {
    std::lock_guard lock(mutex_);
    return pending_;
  }
  std::vector<Seen> TakePending() {
    std::lock_guard lock(mutex_);
    std::vector<Seen> taken;
    taken.swap(pending_);
    return taken;
  }
  std::vector<Seen> SeenRequests() {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  ModbusServer *server = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Seen> seen_;
  std::vector<Seen> pending_;
  std::vector<ClientId> gone_;
  std::set<int> held_;
};

// libmodbus's client, connected to the server on loopback.
class Client {
 public:
  Client(int port, int unit) : context_(modbus_new_tcp("127.0.0.1", port)) {
    modbus_set_slave(context_, unit);
    modbus_set_response_timeout(context_, 5, 0);
    connected_ = modbus_connect(context_) == 0;
  }
  ~Client() {
    modbus_close(context_);
    modbus_free(context_);
  }
  bool connected() const { return connected_; }
  modbus_t *get() const { return context_; }
  void Close() { modbus_close(context_); }

  // Registers read with function 3, or nothing (with errno from libmodbus).
  std::vector<std::uint16_t> Read(int address, int count) {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(count));
    if (modbus_read_registers(context_, address, count, values.data()) != count) return {};
    return values;
  }

 private:
  modbus_t *context_;
  bool connected_ = false;
};

std::vector<std::uint16_t> Expected(int unit, int address, int count) {
  std::vector<std::uint16_t> values;
  for (int i = 0; i < count; ++i) values.push_back(RegisterValue(unit, address + i));
  return values;
}

// A plain socket to the server, for what libmodbus's client would never send.
class RawSocket {
 public:
  explicit RawSocket(int port, int receiveBuffer = 0) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  }
  ~RawSocket() { ::close(fd_); }
  int fd() const { return fd_; }
  bool connected() const { return connected_; }
  bool Send(const std::vector<std::uint8_t> &bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Up to size bytes, waiting for each part at most kWait.
  std::vector<std::uint8_t> Receive(std::size_t size) {
    std::vector<std::uint8_t> got;
    std::uint8_t buffer[512];
    while (got.size() < size) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) break;
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, size - got.size()), 0);
      if (n <= 0) break;
      got.insert(got.end(), buffer, buffer + n);
    }
    return got;
  }
  // Whether the server closes the connection (within kWait), whatever it sent before.
  bool ClosedByPeer() {
    std::uint8_t buffer[512];
    for (;;) {
      pollfd pfd{fd_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(std::chrono::milliseconds(kWait).count())) <= 0) {
        return false;
      }
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n == 0 || (n < 0 && errno == ECONNRESET)) return true;
      if (n < 0) return false;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

// An MBAP frame: transaction, protocol 0, the length, the unit, then the PDU.
std::vector<std::uint8_t> Frame(int transaction, int unit, const std::vector<std::uint8_t> &pdu) {
  const std::size_t length = pdu.size() + 1;
  std::vector<std::uint8_t> frame = {static_cast<std::uint8_t>(transaction >> 8),
                                     static_cast<std::uint8_t>(transaction),
                                     0,
                                     0,
                                     static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length),
                                     static_cast<std::uint8_t>(unit)};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}
std::vector<std::uint8_t> ReadRequest(int transaction, int unit, int address, int count) {
  return Frame(transaction, unit,
               {kReadHoldingRegisters, static_cast<std::uint8_t>(address >> 8),
                static_cast<std::uint8_t>(address), static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count)});
}

// The n-th of a run of writes: each function that writes in turn, function 23's write and every
// other's at address 100 + n.
std::vector<std::uint8_t> WriteRequest(int n, int unit) {
  const auto high = [](int v) { return static_cast<std::uint8_t>(v >> 8); };
  const auto low = [](int v) { return static_cast<std::uint8_t>(v); };
  const int address = 100 + n;
  std::vector<std::uint8_t> pdu;
  switch (n % 5) {
    case 0:
      pdu = {kWriteSingleCoil, high(address), low(address), 0xFF, 0x00};
      break;
    case 1:
      pdu = {kWriteSingleRegister, high(address), low(address), high(n), low(n)};
      break;
    case 2:
      pdu = {kWriteMultipleCoils, high(address), low(address), 0, 10, 2, 0x55, 0x01};
      break;
    case 3:
      pdu = {kWriteMultipleRegisters, high(address), low(address), 0, 20, 40};
      for (int i = 0; i < 20; ++i) pdu.insert(pdu.end(), {high(n + i), low(n + i)});
      break;
    default:
      pdu = {
          kReadWriteRegisters, 0, 0, 0, 2, high(address), low(address), 0, 3, 6, 0, 1, 0, 2, 0, 3};
  }
  return Frame(n, unit, pdu);
}

class GatewayServer : public testing::Test {
 protected:
  GatewayServer() { handler_.server = &server_; }

  void Serve(ServerOptions options = {}) {
    options.port = 0;
    QString error;
    ASSERT_TRUE(server_.Listen(options, error)) << error.toStdString();
    ASSERT_TRUE(server_.Start(error)) << error.toStdString();
    port_ = server_.port();
  }
  bool WaitForGone(std::size_t count) {
    return handler_.WaitFor([&] { return handler_.gone_.size() >= count; });
  }
  // Waits until pred holds over the server's counters; false after kWait.
  bool WaitForStats(const std::function<bool(const ServerStats &)> &pred) {
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!pred(server_.Stats())) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  ScriptedHandler handler_;
  ModbusServer server_{handler_};
  int port_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Each function code: the request the handler sees, and the values that come back.

TEST_F(GatewayServer, EachFunctionCodeReachesTheHandlerAndItsValuesComeBack) {
  Serve();
  constexpr int kUnit = 7;
  Client client(port_, kUnit);
  ASSERT_TRUE(client.connected());
  struct Case {
    const char *name;
    std::function<std::vector<std::uint16_t>(modbus_t *)> call;  // the values read; {} fails
    Request expected;                                            // id and raw not compared
    std::vector<std::uint16_t> read;
  };
  const auto bits = [](int address, int count) {
    std::vector<std::uint16_t> values;
    for (int i = 0; i < count; ++i) values.push_back(BitValue(kUnit, address + i));
    return values;
  };
  const auto request =
      [](std::uint8_t function, int address, int count, std::vector<std::uint8_t> bitsWritten = {},
         std::vector<std::uint16_t> registers = {}, int writeAddress = 0, int writeCount = 0) {
        Request r;
        r.unit = kUnit;
        r.function = function;
        r.address = static_cast<std::uint16_t>(address);
        r.count = static_cast<std::uint16_t>(count);
        r.writeAddress = static_cast<std::uint16_t>(writeAddress);
        r.writeCount = static_cast<std::uint16_t>(writeCount);
        r.bits = std::move(bitsWritten);
        r.registers = std::move(registers);
        return r;
      };
  const std::vector<Case> cases = {
      {"read coils across bytes",
       [](modbus_t *c) {
         std::vector<std::uint8_t> got(13);
         if (modbus_read_bits(c, 10, 13, got.data()) != 13) return std::vector<std::uint16_t>{};
         return std::vector<std::uint16_t>(got.begin(), got.end());
       },
       request(kReadCoils, 10, 13), bits(10, 13)},
      {"read the most discrete inputs",
       [](modbus_t *c) {
         std::vector<std::uint8_t> got(2000);
         if (modbus_read_input_bits(c, 1, 2000, got.data()) != 2000) {
           return std::vector<std::uint16_t>{};
         }
         return std::vector<std::uint16_t>(got.begin(), got.end());
       },
       request(kReadDiscreteInputs, 1, 2000), bits(1, 2000)},
      {"read the most holding registers",
       [](modbus_t *c) {
         std::vector<std::uint16_t> got(125);
         if (modbus_read_registers(c, 100, 125, got.data()) != 125)
           return std::vector<std::uint16_t>{};
         return got;
       },
       request(kReadHoldingRegisters, 100, 125), Expected(kUnit, 100, 125)},
      {"read the last input register",
       [](modbus_t *c) {
         std::vector<std::uint16_t> got(1);
         if (modbus_read_input_registers(c, 65535, 1, got.data()) != 1)
           return std::vector<std::uint16_t>{};
         return got;
       },
       request(kReadInputRegisters, 65535, 1), Expected(kUnit, 65535, 1)},
      {"write a coil",
       [](modbus_t *c) {
         return modbus_write_bit(c, 7, 1) == 1 ? std::vector<std::uint16_t>{1}
                                               : std::vector<std::uint16_t>{};
       },
       request(kWriteSingleCoil, 7, 1, {1}),
       {1}},
      {"write a register",
       [](modbus_t *c) {
         return modbus_write_register(c, 8, 0xBEEF) == 1 ? std::vector<std::uint16_t>{1}
                                                         : std::vector<std::uint16_t>{};
       },
       request(kWriteSingleRegister, 8, 1, {}, {0xBEEF}),
       {1}},
      {"write coils across bytes",
       [](modbus_t *c) {
         const std::uint8_t values[] = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0};
         return modbus_write_bits(c, 20, 10, values) == 10 ? std::vector<std::uint16_t>{1}
                                                           : std::vector<std::uint16_t>{};
       },
       request(kWriteMultipleCoils, 20, 10, {1, 0, 1, 1, 0, 0, 0, 1, 1, 0}),
       {1}},
      {"write registers",
       [](modbus_t *c) {
         const std::uint16_t values[] = {1, 2, 0xFFFF};
         return modbus_write_registers(c, 30, 3, values) == 3 ? std::vector<std::uint16_t>{1}
                                                              : std::vector<std::uint16_t>{};
       },
       request(kWriteMultipleRegisters, 30, 3, {}, {1, 2, 0xFFFF}),
       {1}},
      {"write and read registers",
       [](modbus_t *c) {
         const std::uint16_t values[] = {5, 6};
         std::vector<std::uint16_t> got(3);
         if (modbus_write_and_read_registers(c, 40, 2, values, 50, 3, got.data()) != 3) {
           return std::vector<std::uint16_t>{};
         }
         return got;
       },
       request(kReadWriteRegisters, 50, 3, {}, {5, 6}, 40, 2), Expected(kUnit, 50, 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = handler_.SeenRequests().size();
    EXPECT_EQ(c.call(client.get()), c.read) << modbus_strerror(errno);
    const auto seen = handler_.SeenRequests();
    ASSERT_EQ(seen.size(), before + 1);
    const Request &got = seen.back().request;
    EXPECT_EQ(got.unit, c.expected.unit);
    EXPECT_EQ(got.function, c.expected.function);
    EXPECT_EQ(got.address, c.expected.address);
    EXPECT_EQ(got.count, c.expected.count);
    EXPECT_EQ(got.writeAddress, c.expected.writeAddress);
    EXPECT_EQ(got.writeCount, c.expected.writeCount);
    EXPECT_EQ(got.bits, c.expected.bits);
    EXPECT_EQ(got.registers, c.expected.registers);
    ASSERT_GE(got.raw.size(), 8u);
    EXPECT_EQ(got.raw[7], c.expected.function);
  }
  const ServerStats stats = server_.Stats();
  for (const std::uint8_t function : {1, 2, 3, 4, 5, 6, 15, 16, 23}) {
    EXPECT_EQ(stats.requests[function], 1u) << int{function};
  }
}

// The handler's exceptions reach the client with their code; a code outside the protocol's, or
// an answer of the wrong size, becomes a server failure.
TEST_F(GatewayServer, TheHandlersExceptionsReachTheClient) {
  Serve();
  Client client(port_, 1);
  ASSERT_TRUE(client.connected());
  const struct {
    int address;
    int errnoValue;
  } cases[] = {
      {902, EMBXILADD}, {903, EMBXILVAL}, {904, EMBXSFAIL}, {906, EMBXSBUSY},
      {910, EMBXGPATH}, {911, EMBXGTAR},  {950, EMBXSFAIL}, {960, EMBXSFAIL},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address);
    std::uint16_t value = 0;
    errno = 0;
    EXPECT_EQ(modbus_read_registers(client.get(), c.address, 1, &value), -1);
    EXPECT_EQ(errno, c.errnoValue) << modbus_strerror(errno);
  }
  EXPECT_EQ(client.Read(5, 2), Expected(1, 5, 2));  // the connection goes on
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.exceptions[MODBUS_EXCEPTION_SLAVE_OR_SERVER_FAILURE], 3u);
  EXPECT_EQ(stats.exceptions[MODBUS_EXCEPTION_GATEWAY_TARGET], 1u);
}

// What the server refuses itself, without asking the handler: other functions, quantities out
// of the protocol's bounds, ranges past the last address, a coil value that is neither on nor
// off. The connection stays in step: a request after each is answered.
TEST_F(GatewayServer, MalformedOrUnknownRequestsAreRefusedWithoutTheHandler) {
  Serve();
  Client client(port_, 3);
  ASSERT_TRUE(client.connected());
  const struct {
    const char *name;
    std::vector<std::uint8_t> pdu;
    std::uint8_t exception;
  } cases[] = {
      {"read exception status", {0x07}, 0x01},
      {"diagnostics, with data", {0x08, 0x00, 0x00, 0x12, 0x34}, 0x01},
      {"mask write register", {0x16, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x0F}, 0x01},
      {"report server id", {0x11}, 0x01},
      {"an unassigned code with data", {0x41, 1, 2, 3, 4, 5, 6, 7, 8}, 0x01},
      {"read no registers", {0x03, 0x00, 0x00, 0x00, 0x00}, 0x03},
      {"read 126 registers", {0x03, 0x00, 0x00, 0x00, 126}, 0x03},
      {"read 2001 coils", {0x01, 0x00, 0x00, 0x07, 0xD1}, 0x03},
      {"read past the last register", {0x04, 0xFF, 0xFF, 0x00, 0x02}, 0x02},
      {"read coils past the last", {0x02, 0xFF, 0xF0, 0x00, 0x11}, 0x02},
      {"a coil neither on nor off", {0x05, 0x00, 0x01, 0x12, 0x34}, 0x03},
      {"write registers, byte count not twice the count", {0x10, 0, 0, 0, 2, 3, 1, 2, 3}, 0x03},
      {"write 9 coils in one byte", {0x0F, 0, 0, 0, 9, 1, 0xFF}, 0x03},
      {"write coils past the last", {0x0F, 0xFF, 0xFF, 0, 2, 1, 0x03}, 0x02},
      {"write and read, nothing to write", {0x17, 0, 0, 0, 1, 0, 0, 0, 0, 0}, 0x03},
      {"write and read, the read past the last",
       {0x17, 0xFF, 0xFF, 0, 2, 0, 0, 0, 1, 2, 0, 1},
       0x02},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> raw = {3};
    raw.insert(raw.end(), c.pdu.begin(), c.pdu.end());
    ASSERT_GT(modbus_send_raw_request(client.get(), raw.data(), static_cast<int>(raw.size())), 0);
    std::uint8_t reply[MODBUS_TCP_MAX_ADU_LENGTH];
    ASSERT_EQ(modbus_receive_confirmation(client.get(), reply), 9) << modbus_strerror(errno);
    EXPECT_EQ(reply[7], static_cast<std::uint8_t>(c.pdu[0] | 0x80));
    EXPECT_EQ(reply[8], c.exception);
    EXPECT_EQ(client.Read(11, 1), Expected(3, 11, 1));
  }
  // Only the reads in between reached the handler.
  for (const auto &seen : handler_.SeenRequests()) {
    EXPECT_EQ(seen.request.function, kReadHoldingRegisters);
    EXPECT_EQ(seen.request.address, 11);
  }
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.requests[0x08], 1u);
  EXPECT_EQ(stats.exceptions[0x01], 5u);
  EXPECT_EQ(stats.droppedGarbage, 0u);
}

// ---------------------------------------------------------------------------------------------
// Answers given later, from another thread; answers that find nobody.

TEST_F(GatewayServer, AnswersGivenLaterFromAnotherThreadArrive) {
  Serve();
  handler_.Hold({5});
  Client client(port_, 5);
  ASSERT_TRUE(client.connected());
  for (const int address : {5, 904}) {  // values, then an exception
    SCOPED_TRACE(address);
    std::vector<std::uint16_t> got(3);
    int rc = 0;
    int error = 0;
    std::thread asking([&] {
      rc = modbus_read_registers(client.get(), address, 3, got.data());
      error = errno;
    });
    ASSERT_TRUE(handler_.WaitFor([&] { return !handler_.pending_.empty(); }));
    const auto pending = handler_.TakePending();
    std::thread answering([&] {
      handler_.Answer(pending[0].client, pending[0].request);
      // A second answer to the same request finds it answered: dropped.
      server_.Reply(pending[0].client, pending[0].request.id, {1, 2, 3});
    });
    answering.join();
    asking.join();
    if (address == 5) {
      EXPECT_EQ(rc, 3);
      EXPECT_EQ(got, Expected(5, 5, 3));
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error, EMBXSFAIL);
    }
  }
  handler_.Hold({});
  EXPECT_EQ(client.Read(20, 2), Expected(5, 20, 2));  // not the dropped {1, 2, 3}
}

// A client that goes while its request is in the handler's hands: the answer finds nobody and
// is dropped. An abortive close (a reset) is seen at once; an orderly one when the answer has
// gone out into it.
TEST_F(GatewayServer, AnAnswerForAClientThatHasGoneIsDropped) {
  Serve();
  handler_.Hold({8});
  for (const bool reset : {true, false}) {
    SCOPED_TRACE(reset ? "reset" : "closed");
    const std::size_t gone = handler_.gone_.size();
    {
      RawSocket leaving(port_);
      ASSERT_TRUE(leaving.connected());
      ASSERT_TRUE(leaving.Send(ReadRequest(1, 8, 0, 1)));
      ASSERT_TRUE(handler_.WaitFor([&] { return !handler_.pending_.empty(); }));
      if (reset) {
        const linger abort{1, 0};
        ::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      }
    }
    if (reset) {
      ASSERT_TRUE(WaitForGone(gone + 1));
    }
    const auto pending = handler_.TakePending();
    ASSERT_EQ(pending.size(), 1u);
    std::thread late([&] { handler_.Answer(pending[0].client, pending[0].request); });
    late.join();
    ASSERT_TRUE(WaitForGone(gone + 1));
    EXPECT_EQ(handler_.gone_.back(), pending[0].client);
  }
  handler_.Hold({});
  Client other(port_, 8);
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(other.Read(0, 1), Expected(8, 0, 1));
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.clientsConnected, 1u);
  EXPECT_EQ(stats.droppedSlow, 0u);
}

// ---------------------------------------------------------------------------------------------
// Order and concurrency.

// Requests sent in one go are read one at a time: the next only once the one before has been
// answered, and the answers go back in order.
TEST_F(GatewayServer, AConnectionsRequestsAreTakenOneAtATimeAndAnsweredInOrder) {
  Serve();
  handler_.Hold({4});
  RawSocket pipelining(port_);
  ASSERT_TRUE(pipelining.connected());
  std::vector<std::uint8_t> burst;
  for (int i = 0; i < 3; ++i) {
    const auto request = ReadRequest(0x100 + i, 4, 10 * i, 2);
    burst.insert(burst.end(), request.begin(), request.end());
  }
  ASSERT_TRUE(pipelining.Send(burst));
  Client other(port_, 6);  // its round trips show the server has had time to read on
  ASSERT_TRUE(other.connected());
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(handler_.WaitFor([&] { return handler_.pending_.size() == 1; }));
    EXPECT_EQ(other.Read(1, 1), Expected(6, 1, 1));
    const auto pending = handler_.TakePending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].request.address, 10 * i);
    handler_.Answer(pending[0].client, pending[0].request);
  }
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto reply = pipelining.Receive(9 + 4);
    ASSERT_EQ(reply.size(), 13u);
    EXPECT_EQ(reply[0] << 8 | reply[1], 0x100 + i);  // the transaction of the request
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(4, 10 * i));
    EXPECT_EQ(reply[11] << 8 | reply[12], RegisterValue(4, 10 * i + 1));
  }
}

// 32 clients, each with a request in the handler's hands at the same time, answered in reverse
// order; then each goes on with its own reads. Each gets its own values (its unit's), in order.
TEST_F(GatewayServer, ThirtyTwoClientsAtOnceGetTheirOwnAnswers) {
  Serve();
  constexpr int kClients = 32;
  std::set<int> units;
  for (int i = 1; i <= kClients; ++i) units.insert(i);
  handler_.Hold(units);
  std::vector<std::thread> threads;
  std::vector<int> failures(kClients, 0);
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, unit = i + 1] {
      Client client(port_, unit);
      if (!client.connected()) {
        failures[unit - 1] = -1;
        return;
      }
      for (int step = 0; step < 20; ++step) {
        const int address = step * 7 + unit;
        const int count = 1 + step % 5;
        if (client.Read(address, count) != Expected(unit, address, count)) ++failures[unit - 1];
      }
    });
  }
  ASSERT_TRUE(handler_.WaitFor([&] { return handler_.pending_.size() == kClients; }));
  handler_.Hold({});
  auto pending = handler_.TakePending();
  std::set<ClientId> clients;
  for (const auto &p : pending) clients.insert(p.client);
  EXPECT_EQ(clients.size(), static_cast<std::size_t>(kClients));
  std::reverse(pending.begin(), pending.end());
  for (const auto &p : pending) handler_.Answer(p.client, p.request);
  for (std::thread &t : threads) t.join();
  EXPECT_EQ(failures, std::vector<int>(kClients, 0));
  EXPECT_EQ(server_.Stats().clientsTotal, static_cast<std::uint64_t>(kClients));
}

// ---------------------------------------------------------------------------------------------
// Clients that misbehave: each is ended or waited for, and another client is served meanwhile.

TEST_F(GatewayServer, AClientSendingGarbageIsDisconnectedWhileAnotherKeepsWorking) {
  Serve();
  Client other(port_, 2);
  ASSERT_TRUE(other.connected());
  const struct {
    const char *name;
    std::vector<std::uint8_t> bytes;
  } cases[] = {
      {"another protocol", {0, 1, 0, 5, 0, 6, 1, 3, 0, 0, 0, 1}},
      {"a length short of a unit and a function", {0, 1, 0, 0, 0, 1, 1}},
      {"a length past the 253 bytes of a PDU", {0, 1, 0, 0, 0, 255, 1, 3}},
      {"a read with more than its fields", {0, 1, 0, 0, 0, 8, 1, 3, 0, 0, 0, 1, 0xAA, 0xBB}},
      {"a read with less than its fields", {0, 1, 0, 0, 0, 4, 1, 3, 0, 0}},
      {"a byte count past the frame", {0, 1, 0, 0, 0, 9, 1, 16, 0, 0, 0, 1, 200, 0, 7}},
      {"an exception code as a request", {0, 1, 0, 0, 0, 6, 1, 0x83, 0, 0, 0, 1}},
      {"text",
       {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '0', '\r', '\n', '\r',
        '\n'}},
  };
  std::uint64_t dropped = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RawSocket sender(port_);
    ASSERT_TRUE(sender.connected());
    ASSERT_TRUE(sender.Send(c.bytes));
    EXPECT_TRUE(sender.ClosedByPeer());
    EXPECT_EQ(server_.Stats().droppedGarbage, ++dropped);
    EXPECT_EQ(other.Read(3, 2), Expected(2, 3, 2));
  }
  EXPECT_TRUE(handler_.SeenRequests().size() == std::size(cases));  // only the other's reads
}

// A request that comes in pieces, with a pause between them, is waited for without holding up
// anyone; it is answered once whole. One that stops half-way and is closed is just gone.
TEST_F(GatewayServer, AHalfSentRequestHoldsUpNobody) {
  Serve();
  Client other(port_, 2);
  ASSERT_TRUE(other.connected());
  const auto request = ReadRequest(9, 12, 40, 3);
  for (const std::size_t cut : {std::size_t{3}, std::size_t{9}}) {
    SCOPED_TRACE(cut);
    RawSocket slow(port_);
    ASSERT_TRUE(slow.connected());
    ASSERT_TRUE(slow.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + cut)));
    EXPECT_EQ(other.Read(3, 2), Expected(2, 3, 2));
    EXPECT_EQ(other.Read(4, 2), Expected(2, 4, 2));
    ASSERT_TRUE(slow.Send(std::vector<std::uint8_t>(request.begin() + cut, request.end())));
    const auto reply = slow.Receive(9 + 6);
    ASSERT_EQ(reply.size(), 15u);
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(12, 40));
  }
  {
    RawSocket leaving(port_);
    ASSERT_TRUE(leaving.connected());
    ASSERT_TRUE(leaving.Send(std::vector<std::uint8_t>(request.begin(), request.begin() + 5)));
    EXPECT_EQ(other.Read(3, 1), Expected(2, 3, 1));
  }
  ASSERT_TRUE(WaitForGone(3));
  EXPECT_EQ(other.Read(3, 1), Expected(2, 3, 1));
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.droppedGarbage, 0u);
  EXPECT_EQ(stats.clientsConnected, 1u);
}

// A client that sends requests and never reads the answers: once its socket takes no more, it
// is dropped; the other client is served all along.
TEST_F(GatewayServer, AClientThatNeverReadsItsAnswersDoesNotStopTheOthers) {
  Serve();
  Client other(port_, 2);
  ASSERT_TRUE(other.connected());
  RawSocket deaf(port_, 4096);
  ASSERT_TRUE(deaf.connected());
  std::atomic<bool> dropped{false};
  std::thread flooding([&] {
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < 100; ++i) {
      const auto request = ReadRequest(i, 99, 0, 125);
      batch.insert(batch.end(), request.begin(), request.end());
    }
    // Bounded: far more replies than any socket buffers hold.
    for (int round = 0; round < 20000 && !dropped.load(); ++round) {
      pollfd pfd{deaf.fd(), POLLOUT, 0};
      if (::poll(&pfd, 1, 1000) <= 0) continue;
      if (::send(deaf.fd(), batch.data(), batch.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
          errno != EAGAIN) {
        return;  // the server has closed it
      }
    }
  });
  ASSERT_TRUE(handler_.WaitFor([&] {
    for (const auto &seen : handler_.seen_) {
      if (seen.request.unit == 99) return true;
    }
    return false;
  }));
  for (int round = 0; round < 6 && !dropped.load(); ++round) {
    EXPECT_EQ(other.Read(6, 4), Expected(2, 6, 4));
    dropped = handler_.WaitFor([&] { return !handler_.gone_.empty(); });
  }
  dropped = true;  // ends the flooding either way
  flooding.join();
  EXPECT_EQ(other.Read(6, 4), Expected(2, 6, 4));
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.droppedSlow, 1u);
  EXPECT_EQ(stats.clientsConnected, 1u);
  EXPECT_TRUE(deaf.ClosedByPeer());
}

// ---------------------------------------------------------------------------------------------
// The client limit.

// With every place taken by a client waiting for its answer, none is idle: one more connection is
// closed at once, and the clients served go on. A place that frees is taken by the next one.
TEST_F(GatewayServer, AConnectionOverTheMaximumWithNoneIdleIsClosedAtOnce) {
  Serve();  // at most 32
  constexpr int kHeld = 50;
  handler_.Hold({kHeld});
  std::vector<std::unique_ptr<RawSocket>> clients;
  for (int i = 0; i < 32; ++i) {
    clients.push_back(std::make_unique<RawSocket>(port_));
    ASSERT_TRUE(clients.back()->connected());
    ASSERT_TRUE(clients.back()->Send(ReadRequest(i, kHeld, i, 1)));
  }
  ASSERT_TRUE(handler_.WaitFor([&] { return handler_.pending_.size() == 32; }));
  RawSocket extra(port_);
  ASSERT_TRUE(extra.connected());  // taken by the kernel, then closed by the server
  EXPECT_TRUE(extra.ClosedByPeer());
  EXPECT_EQ(server_.Stats().clientsRefused, 1u);

  // A place that frees is taken by the next one: the first resets its connection.
  const linger abort{1, 0};
  ::setsockopt(clients[0]->fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
  clients[0].reset();
  ASSERT_TRUE(WaitForGone(1));
  handler_.Hold({});
  RawSocket next(port_);
  ASSERT_TRUE(next.connected());
  ASSERT_TRUE(next.Send(ReadRequest(1, 40, 0, 1)));
  const auto first = next.Receive(11);
  ASSERT_EQ(first.size(), 11u);
  EXPECT_EQ(first[9] << 8 | first[10], RegisterValue(40, 0));

  // The clients served all along get their answers.
  for (const auto &p : handler_.TakePending()) handler_.Answer(p.client, p.request);
  for (int i = 1; i < 32; ++i) {
    SCOPED_TRACE(i);
    const auto reply = clients[i]->Receive(11);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(kHeld, i));
  }
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.clientsConnected, 32u);
  EXPECT_EQ(stats.clientsTotal, 33u);
  EXPECT_EQ(stats.clientsRefused, 1u);
  EXPECT_EQ(stats.closedForRoom, 0u);
}

// What a client does before the server's limits are put to it.
enum class Doing {
  Silent,   // nothing at all since it connected
  Read,     // a read, answered
  Waiting,  // a read the handler holds: its answer is awaited
  Half,     // the first 3 bytes of a read, and no more
};

constexpr int kHeldUnit = 30;  // the unit of the reads the handler holds
constexpr std::size_t kHalfSent = 3;

// Client i's read: its own address, and the held unit's when it is to wait for its answer.
std::vector<std::uint8_t> ReadOf(std::size_t i, Doing doing) {
  const int index = static_cast<int>(i);
  return ReadRequest(index, doing == Doing::Waiting ? kHeldUnit : 1, index, 1);
}

// A raw connection per client, connected in order, each then doing its part.
class Connections {
 public:
  Connections(int port, ScriptedHandler &handler) : port_(port), handler_(handler) {}

  void Connect(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      sockets_.push_back(std::make_unique<RawSocket>(port_));
      ASSERT_TRUE(sockets_.back()->connected()) << i;
    }
  }
  void Do(std::size_t i, Doing doing) {
    SCOPED_TRACE(i);
    doing_.resize(std::max(doing_.size(), i + 1), Doing::Silent);
    doing_[i] = doing;
    RawSocket &socket = *sockets_[i];
    const auto request = ReadOf(i, doing);
    switch (doing) {
      case Doing::Silent:
        break;
      case Doing::Read:
        ASSERT_TRUE(socket.Send(request));
        ASSERT_EQ(socket.Receive(11).size(), 11u);
        break;
      case Doing::Waiting: {
        const std::size_t before = handler_.Pending().size();
        ASSERT_TRUE(socket.Send(request));
        ASSERT_TRUE(handler_.WaitFor([&] { return handler_.pending_.size() == before + 1; }));
        break;
      }
      case Doing::Half:
        ASSERT_TRUE(socket.Send({request.begin(), request.begin() + kHalfSent}));
        break;
    }
  }
  // The connection is still served: the held reads answered and received, a half-sent read
  // finished, then a read of its own.
  void ExpectServed(std::size_t i) {
    SCOPED_TRACE(i);
    RawSocket &socket = *sockets_[i];
    const Doing doing = i < doing_.size() ? doing_[i] : Doing::Silent;
    const auto request = ReadOf(i, doing);
    if (doing == Doing::Half) {
      ASSERT_TRUE(socket.Send({request.begin() + kHalfSent, request.end()}));
    }
    if (doing == Doing::Waiting || doing == Doing::Half) {
      const auto reply = socket.Receive(11);
      ASSERT_EQ(reply.size(), 11u);
      EXPECT_EQ(reply[9] << 8 | reply[10],
                RegisterValue(doing == Doing::Waiting ? kHeldUnit : 1, static_cast<int>(i)));
    }
    // Idle again only from the answer just given: a read straight away is answered.
    ASSERT_TRUE(socket.Send(ReadRequest(1000, 2, static_cast<int>(i), 1)));
    const auto reply = socket.Receive(11);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(2, static_cast<int>(i)));
  }
  RawSocket &operator[](std::size_t i) { return *sockets_[i]; }

 private:
  int port_;
  ScriptedHandler &handler_;
  std::vector<std::unique_ptr<RawSocket>> sockets_;
  std::vector<Doing> doing_;
};

void AnswerHeld(ScriptedHandler &handler) {
  handler.Hold({});
  for (const auto &p : handler.TakePending()) handler.Answer(p.client, p.request);
}

// A full table: a new connection closes the one idle longest (since its connection, or its last
// answer), never one waiting for its answer; with none idle the new one is refused.
struct RoomCase {
  const char *name;
  std::vector<Doing> clients;      // as many as the table holds
  std::vector<std::size_t> order;  // in which they do their parts; empty: as connected
  int closed;                      // the one closed to make room; -1: the new one is refused
  friend void PrintTo(const RoomCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayServerRoom : public GatewayServer, public testing::WithParamInterface<RoomCase> {};

TEST_P(GatewayServerRoom, AFullTableClosesTheConnectionIdleLongest) {
  const RoomCase &c = GetParam();
  ServerOptions options;
  options.maxClients = static_cast<int>(c.clients.size());
  Serve(options);
  handler_.Hold({kHeldUnit});
  Connections connections(port_, handler_);
  ASSERT_NO_FATAL_FAILURE(connections.Connect(c.clients.size()));
  // All taken before any does its part: one that never asks has been idle since before the
  // others' reads.
  ASSERT_TRUE(
      WaitForStats([&](const ServerStats &s) { return s.clientsConnected == c.clients.size(); }));
  std::vector<std::size_t> order = c.order;
  for (std::size_t i = 0; order.size() < c.clients.size(); ++i) order.push_back(i);
  for (const std::size_t i : order) {
    ASSERT_NO_FATAL_FAILURE(connections.Do(i, c.clients[i]));
  }

  RawSocket newcomer(port_);
  ASSERT_TRUE(newcomer.connected());
  if (c.closed < 0) {
    EXPECT_TRUE(newcomer.ClosedByPeer());
  } else {
    ASSERT_TRUE(newcomer.Send(ReadRequest(99, 3, 7, 1)));
    const auto reply = newcomer.Receive(11);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(3, 7));
    EXPECT_TRUE(connections[static_cast<std::size_t>(c.closed)].ClosedByPeer());
  }
  AnswerHeld(handler_);
  for (std::size_t i = 0; i < c.clients.size(); ++i) {
    if (static_cast<int>(i) != c.closed) connections.ExpectServed(i);
  }
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.closedForRoom, c.closed < 0 ? 0u : 1u);
  EXPECT_EQ(stats.clientsRefused, c.closed < 0 ? 1u : 0u);
  EXPECT_EQ(stats.closedIdle + stats.closedUnfinished, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Room, GatewayServerRoom,
    testing::Values(
        RoomCase{"AllIdleTheFirstAnsweredGoes", {Doing::Read, Doing::Read, Doing::Read}, {}, 0},
        RoomCase{"IdleSinceTheLastAnswerNotSinceConnecting",
                 {Doing::Read, Doing::Read, Doing::Read},
                 {2, 0, 1},
                 2},
        RoomCase{"OneWaitingForItsAnswerStays",
                 {Doing::Waiting, Doing::Read, Doing::Read, Doing::Read},
                 {},
                 1},
        RoomCase{"OneThatNeverAskedIsIdleSinceConnecting",
                 {Doing::Read, Doing::Silent, Doing::Read},
                 {},
                 1},
        RoomCase{
            "AHalfSentRequestIsIdle", {Doing::Read, Doing::Read, Doing::Half, Doing::Read}, {}, 2},
        RoomCase{"OnlyTheOneNotWaitingGoes",
                 {Doing::Waiting, Doing::Waiting, Doing::Half, Doing::Waiting},
                 {},
                 2},
        RoomCase{"AllWaitingTheNewOneIsRefused",
                 {Doing::Waiting, Doing::Waiting, Doing::Waiting},
                 {},
                 -1}),
    [](const auto &p) { return std::string(p.param.name); });

// ---------------------------------------------------------------------------------------------
// Idle connections and unfinished requests.

// Each case's connections are older than one to a reference server closed when idle for 1.5 s:
// once that one is closed, every connection of the case has outlived a limit of 1 s, and is
// closed or stays as its limits say.
struct IdleCase {
  const char *name;
  int idleMs;        // 0: never
  int unfinishedMs;  // 0: never
  std::vector<Doing> clients;
  std::vector<bool> closed;
  std::uint64_t closedIdle;
  std::uint64_t closedUnfinished;
  friend void PrintTo(const IdleCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayServerIdle : public GatewayServer, public testing::WithParamInterface<IdleCase> {};

TEST_P(GatewayServerIdle, ConnectionsAreClosedAsTheirLimitsSay) {
  const IdleCase &c = GetParam();
  ASSERT_EQ(c.closed.size(), c.clients.size());
  ServerOptions options;
  options.idleTimeout = std::chrono::milliseconds(c.idleMs);
  options.unfinishedTimeout = std::chrono::milliseconds(c.unfinishedMs);
  Serve(options);
  handler_.Hold({kHeldUnit});
  Connections connections(port_, handler_);
  ASSERT_NO_FATAL_FAILURE(connections.Connect(c.clients.size()));
  for (std::size_t i = 0; i < c.clients.size(); ++i) {
    ASSERT_NO_FATAL_FAILURE(connections.Do(i, c.clients[i]));
  }

  ScriptedHandler referenceHandler;
  ModbusServer reference(referenceHandler);
  referenceHandler.server = &reference;
  ServerOptions referenceOptions;
  referenceOptions.port = 0;
  referenceOptions.idleTimeout = 1500ms;
  QString error;
  ASSERT_TRUE(reference.Listen(referenceOptions, error)) << error.toStdString();
  ASSERT_TRUE(reference.Start(error)) << error.toStdString();
  RawSocket clock(reference.port());
  ASSERT_TRUE(clock.connected());
  ASSERT_TRUE(clock.ClosedByPeer());

  for (std::size_t i = 0; i < c.clients.size(); ++i) {
    if (c.closed[i]) {
      EXPECT_TRUE(connections[i].ClosedByPeer()) << i;
    }
  }
  // The counters are counted as each is closed, before its end reaches the client.
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.closedIdle, c.closedIdle);
  EXPECT_EQ(stats.closedUnfinished, c.closedUnfinished);
  EXPECT_EQ(stats.closedForRoom, 0u);
  AnswerHeld(handler_);
  for (std::size_t i = 0; i < c.clients.size(); ++i) {
    if (!c.closed[i]) connections.ExpectServed(i);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Limits, GatewayServerIdle,
    testing::Values(IdleCase{"IdleConnectionsAreClosed",
                             1000,
                             0,
                             {Doing::Waiting, Doing::Silent, Doing::Read},
                             {false, true, true},
                             2,
                             0},
                    IdleCase{"AnUnfinishedRequestHasTheShorterLimit",
                             60000,
                             1000,
                             {Doing::Silent, Doing::Waiting, Doing::Half, Doing::Read},
                             {false, false, true, false},
                             0,
                             1},
                    IdleCase{"NoIdleLimitStillLimitsAnUnfinishedRequest",
                             0,
                             1000,
                             {Doing::Silent, Doing::Half, Doing::Read},
                             {false, true, false},
                             0,
                             1},
                    IdleCase{"ZeroIsNever",
                             0,
                             0,
                             {Doing::Silent, Doing::Half, Doing::Waiting, Doing::Read},
                             {false, false, false, false},
                             0,
                             0}),
    [](const auto &p) { return std::string(p.param.name); });

// Out-of-range limits are refused before anything listens.
TEST(GatewayServerListen, TimeLimitsAreChecked) {
  ScriptedHandler handler;
  const struct {
    std::chrono::milliseconds idle;
    std::chrono::milliseconds unfinished;
    QString error;  // empty: listens
  } cases[] = {
      {0ms, 0ms, ""},
      {kMaxClientTimeout, kMaxClientTimeout, ""},
      {-1ms, 5000ms, "an idle timeout of -1 ms: not 0 to 86400000"},
      {kMaxClientTimeout + 1ms, 5000ms, "an idle timeout of 86400001 ms: not 0 to 86400000"},
      {60000ms, -5ms, "a request's time of -5 ms: not 0 to 86400000"},
      {60000ms, kMaxClientTimeout + 1ms, "a request's time of 86400001 ms: not 0 to 86400000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error.toStdString());
    ModbusServer server(handler);
    handler.server = &server;
    ServerOptions options;
    options.port = 0;
    options.idleTimeout = c.idle;
    options.unfinishedTimeout = c.unfinished;
    QString error;
    EXPECT_EQ(server.Listen(options, error), c.error.isEmpty());
    EXPECT_EQ(error, c.error);
  }
}

// ---------------------------------------------------------------------------------------------
// Clients that go with requests unanswered.

// A client that sends writes back to back and goes at once, with a reset or in order: every
// write it sent reaches the handler, in order, whether each is answered at once or later, and
// only then is the client said to be gone. A write the client sent is one the plant asked for.
struct LeavingCase {
  const char *name;
  bool reset;  // SO_LINGER {1, 0}: the close sends a reset
  bool held;   // the handler answers each later, from the test's thread
  friend void PrintTo(const LeavingCase &c, std::ostream *os) { *os << c.name; }
};

class GatewayServerLeaving : public GatewayServer,
                             public testing::WithParamInterface<LeavingCase> {};

TEST_P(GatewayServerLeaving, EveryWriteSentBeforeLeavingReachesTheHandler) {
  const LeavingCase &c = GetParam();
  Serve();
  constexpr int kUnit = 21;
  constexpr int kWrites = 100;
  if (c.held) handler_.Hold({kUnit});
  {
    RawSocket leaving(port_);
    ASSERT_TRUE(leaving.connected());
    std::vector<std::uint8_t> burst;
    for (int n = 0; n < kWrites; ++n) {
      const auto request = WriteRequest(n, kUnit);
      burst.insert(burst.end(), request.begin(), request.end());
    }
    ASSERT_TRUE(leaving.Send(burst));
    if (c.reset) {
      const linger abort{1, 0};
      ASSERT_EQ(::setsockopt(leaving.fd(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort), 0);
    }
  }
  for (std::size_t answered = 0; c.held && answered < kWrites;) {
    ASSERT_TRUE(handler_.WaitFor([&] { return !handler_.pending_.empty(); }))
        << answered << " answered";
    for (const auto &p : handler_.TakePending()) {
      handler_.Answer(p.client, p.request);
      ++answered;
    }
  }
  ASSERT_TRUE(WaitForGone(1));
  const auto seen = handler_.SeenRequests();
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kWrites));
  const std::uint8_t functions[] = {kWriteSingleCoil, kWriteSingleRegister, kWriteMultipleCoils,
                                    kWriteMultipleRegisters, kReadWriteRegisters};
  for (int n = 0; n < kWrites; ++n) {
    SCOPED_TRACE(n);
    const Request &request = seen[static_cast<std::size_t>(n)].request;
    EXPECT_EQ(request.function, functions[n % 5]);
    EXPECT_EQ(request.function == kReadWriteRegisters ? request.writeAddress : request.address,
              100 + n);
  }
  EXPECT_EQ(handler_.gone_.size(), 1u);
  const ServerStats stats = server_.Stats();
  EXPECT_EQ(stats.clientsConnected, 0u);
  EXPECT_EQ(stats.droppedGarbage, 0u);
  EXPECT_EQ(stats.droppedSlow, 0u);
}

INSTANTIATE_TEST_SUITE_P(Leaving, GatewayServerLeaving,
                         testing::Values(LeavingCase{"ResetAnsweredAtOnce", true, false},
                                         LeavingCase{"ResetAnsweredLater", true, true},
                                         LeavingCase{"ClosedAnsweredAtOnce", false, false},
                                         LeavingCase{"ClosedAnsweredLater", false, true}),
                         [](const auto &p) { return std::string(p.param.name); });

// The server's end of each connection on port (it runs in this process): the descriptors of
// connected sockets whose own port is the server's.
std::vector<int> ServerEnds(int port) {
  std::vector<int> ends;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in local{};
    socklen_t length = sizeof local;
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) != 0) continue;
    if (local.sin_family != AF_INET || ntohs(local.sin_port) != port) continue;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening) {
      continue;
    }
    ends.push_back(fd);
  }
  return ends;
}

// A client that dies without a word (its host off, its cable pulled) must not hold its place
// for good: the server's end of every connection probes a silent peer.
TEST_F(GatewayServer, ASilentConnectionIsProbedSoThatADeadClientLeaves) {
  Serve();
  Client client(port_, 2);
  ASSERT_TRUE(client.connected());
  ASSERT_EQ(client.Read(0, 1), Expected(2, 0, 1));
  const std::vector<int> ends = ServerEnds(port_);
  ASSERT_EQ(ends.size(), 1u);
  const auto option = [&](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(ends[0], level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  // Found dead within some minutes, not the system's default of over two hours.
  const int idle = option(IPPROTO_TCP, TCP_KEEPIDLE);
  const int interval = option(IPPROTO_TCP, TCP_KEEPINTVL);
  const int probes = option(IPPROTO_TCP, TCP_KEEPCNT);
  EXPECT_GT(idle, 0);
  EXPECT_LE(idle + interval * probes, 300);
}

// The process's descriptor limit, lowered for a test and put back.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    set_ = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  }
  ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  bool set() const { return set_; }

 private:
  rlimit saved_{};
  bool set_ = false;
};

// A connection that comes when the process has no descriptor left waits in the backlog: the
// loop does not spin on a listener it cannot take from (each try is counted), the client
// already served goes on, and the connection is taken once a client goes.
TEST_F(GatewayServer, AConnectionWithNoDescriptorLeftWaitsWithoutSpinningTheLoop) {
  Serve();
  RawSocket served(port_);
  ASSERT_TRUE(served.connected());
  ASSERT_TRUE(served.Send(ReadRequest(1, 3, 7, 1)));
  ASSERT_EQ(served.Receive(11).size(), 11u);

  // Every descriptor below the lowest free one is taken; the waiting client's socket takes
  // that one, and then the server's accept finds none.
  const int lowest = ::dup(0);
  ASSERT_GE(lowest, 0);
  ::close(lowest);
  DescriptorLimit limit(static_cast<rlim_t>(lowest) + 1);
  ASSERT_TRUE(limit.set());
  RawSocket waiting(port_);
  ASSERT_TRUE(waiting.connected());  // by the kernel, into the backlog
  ASSERT_TRUE(waiting.Send(ReadRequest(2, 5, 8, 1)));
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (server_.Stats().acceptFailures == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_GE(server_.Stats().acceptFailures, 1u);

  // A loop that kept trying would count thousands of failures over these round trips; one that
  // rests tries about ten times a second.
  const auto start = std::chrono::steady_clock::now();
  const std::uint64_t before = server_.Stats().acceptFailures;
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(served.Send(ReadRequest(10 + i, 3, i, 1)));
    const auto reply = served.Receive(11);
    ASSERT_EQ(reply.size(), 11u);
    EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(3, i));
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::uint64_t tries = server_.Stats().acceptFailures - before;
  EXPECT_LE(tries, 2u + static_cast<std::uint64_t>(elapsed.count() / 50))
      << "in " << elapsed.count() << " ms";
  EXPECT_EQ(server_.Stats().clientsTotal, 1u);  // the waiting one not taken yet

  // The served client goes; its descriptor is the waiting one's.
  ::shutdown(served.fd(), SHUT_RDWR);
  ASSERT_TRUE(WaitForGone(1));
  const auto reply = waiting.Receive(11);
  ASSERT_EQ(reply.size(), 11u);
  EXPECT_EQ(reply[9] << 8 | reply[10], RegisterValue(5, 8));
  EXPECT_EQ(server_.Stats().clientsTotal, 2u);
}

// ---------------------------------------------------------------------------------------------
// Stopping.

TEST_F(GatewayServer, StopEndsTheLoopAndClosesEveryClient) {
  Serve();
  handler_.Hold({9});
  RawSocket waiting(port_);
  RawSocket idle(port_);
  ASSERT_TRUE(waiting.connected());
  ASSERT_TRUE(idle.connected());
  ASSERT_TRUE(waiting.Send(ReadRequest(1, 9, 0, 1)));
  ASSERT_TRUE(handler_.WaitFor([&] { return !handler_.pending_.empty(); }));
  server_.Stop();  // returns with a request still unanswered
  EXPECT_TRUE(waiting.ClosedByPeer());
  EXPECT_TRUE(idle.ClosedByPeer());
  EXPECT_EQ(handler_.gone_.size(), 2u);
  const auto pending = handler_.TakePending();
  handler_.Answer(pending[0].client, pending[0].request);  // dropped
  RawSocket late(port_);
  EXPECT_FALSE(late.connected());  // the listening socket is closed
  server_.Stop();
  QString error;
  EXPECT_FALSE(server_.Start(error));
  EXPECT_EQ(error, QStringLiteral("the server has run already"));
}

TEST_F(GatewayServer, RunServesUntilItsStopFlagIsSet) {
  ServerOptions options;
  options.port = 0;
  QString error;
  ASSERT_TRUE(server_.Listen(options, error)) << error.toStdString();
  std::atomic<bool> stop{false};
  std::thread loop([&] { server_.Run(stop); });
  {
    Client client(server_.port(), 3);
    ASSERT_TRUE(client.connected());
    EXPECT_EQ(client.Read(1, 1), Expected(3, 1, 1));
    RawSocket idle(server_.port());
    ASSERT_TRUE(idle.connected());
    stop = true;
    loop.join();
    EXPECT_TRUE(idle.ClosedByPeer());
  }
}

// ---------------------------------------------------------------------------------------------
// The listening address.

TEST(GatewayServerListen, AddressesPortsAndLimitsAreChecked) {
  ScriptedHandler handler;
  const struct {
    QString address;
    int port;
    int maxClients;
    bool allowWildcard;
    QString error;  // empty: listens
  } cases[] = {
      {"0.0.0.0", 0, 32, false,
       "0.0.0.0 is every interface of the host: not listened on unless asked for"},
      {"::", 0, 32, false, ":: is every interface of the host: not listened on unless asked for"},
      {"0.1.2.3", 0, 32, false,
       "0.1.2.3 is every interface of the host: not listened on unless asked for"},
      {"::ffff:0.0.0.0", 0, 32, false,
       "::ffff:0.0.0.0 is every interface of the host: not listened on unless asked for"},
      {"0.0.0.0", 0, 32, true, ""},
      {"127.0.0.1", 0, 32, false, ""},
      {"127.0.0.1", 0, kMaxClientsLimit, false, ""},
      {"localhost", 0, 32, false, "localhost: not an IPv4 or IPv6 address"},
      {"", 0, 32, false, ": not an IPv4 or IPv6 address"},
      {"256.0.0.1", 0, 32, false, "256.0.0.1: not an IPv4 or IPv6 address"},
      {QString::fromUtf8("127.0.0.1\0x", 11), 0, 32, false,
       QString::fromUtf8("127.0.0.1\0x", 11) + ": not an IPv4 or IPv6 address"},
      {"127.0.0.1", -1, 32, false, "port -1: not 0 to 65535"},
      {"127.0.0.1", 65536, 32, false, "port 65536: not 0 to 65535"},
      {"127.0.0.1", 0, 0, false, "at most 0 clients: not 1 to 1000"},
      {"127.0.0.1", 0, kMaxClientsLimit + 1, false, "at most 1001 clients: not 1 to 1000"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.address.toStdString());
    ModbusServer server(handler);
    handler.server = &server;
    ServerOptions options;
    options.address = c.address;
    options.port = c.port;
    options.maxClients = c.maxClients;
    options.allowWildcard = c.allowWildcard;
    QString error;
    EXPECT_EQ(server.Listen(options, error), c.error.isEmpty());
    EXPECT_EQ(error, c.error);
    if (c.error.isEmpty()) {
      EXPECT_GT(server.port(), 0);
    }
  }
}

TEST(GatewayServerListen, ATakenPortIsNamed) {
  ScriptedHandler handler;
  ModbusServer first(handler);
  ModbusServer second(handler);
  ServerOptions options;
  options.port = 0;
  QString error;
  ASSERT_TRUE(first.Listen(options, error)) << error.toStdString();
  options.port = first.port();
  EXPECT_FALSE(second.Listen(options, error));
  EXPECT_EQ(
      error,
      QStringLiteral("cannot listen on 127.0.0.1:%1: Address already in use").arg(first.port()));
}

TEST(GatewayServerListen, IPv6LoopbackIsServed) {
  const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  const bool available =
      probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
  if (probe >= 0) ::close(probe);
  if (!available) GTEST_SKIP() << "no IPv6 loopback on this host";
  ScriptedHandler handler;
  ModbusServer server(handler);
  handler.server = &server;
  ServerOptions options;
  options.address = QStringLiteral("::1");
  options.port = 0;
  QString error;
  ASSERT_TRUE(server.Listen(options, error)) << error.toStdString();
  ASSERT_TRUE(server.Start(error));
  modbus_t *client = modbus_new_tcp_pi("::1", QByteArray::number(server.port()).constData());
  modbus_set_response_timeout(client, 5, 0);
  modbus_set_slave(client, 4);
  ASSERT_EQ(modbus_connect(client), 0) << modbus_strerror(errno);
  std::uint16_t value = 0;
  EXPECT_EQ(modbus_read_registers(client, 17, 1, &value), 1);
  EXPECT_EQ(value, RegisterValue(4, 17));
  modbus_close(client);
  modbus_free(client);
}

// ---------------------------------------------------------------------------------------------
// mbpoll, a Modbus TCP client program, run as a process.

class GatewayServerMbpoll : public GatewayServer {
 protected:
  // mbpoll's standard output, and its exit status.
  std::pair<QString, int> Mbpoll(const QStringList &arguments) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("mbpoll"));
    EXPECT_FALSE(program.isEmpty()) << "mbpoll not installed: run scripts/bootstrap";
    if (program.isEmpty()) return {};
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(
        program,
        QStringList{"-m", "tcp", "-p", QString::number(port_), "-1", "-0", "-o", "5"} + arguments);
    EXPECT_TRUE(process.waitForFinished(30000));
    return {QString::fromUtf8(process.readAll()), process.exitCode()};
  }
};

TEST_F(GatewayServerMbpoll, ReadsWritesAndExceptionsReachIt) {
  Serve();
  const struct {
    const char *name;
    QStringList arguments;
    QStringList lines;  // each in its output
    int status;
  } cases[] = {
      {"holding registers",
       {"-a", "7", "-t", "4", "-r", "100", "-c", "3", "127.0.0.1"},
       {"[100]: \t7100", "[101]: \t7101", "[102]: \t7102"},
       0},
      {"input registers",
       {"-a", "2", "-t", "3", "-r", "5", "-c", "2", "127.0.0.1"},
       {"[5]: \t2005", "[6]: \t2006"},
       0},
      {"coils",
       {"-a", "1", "-t", "0", "-r", "10", "-c", "2", "127.0.0.1"},
       {"[10]: \t1", "[11]: \t0"},
       0},
      {"discrete inputs",
       {"-a", "2", "-t", "1", "-r", "10", "-c", "2", "127.0.0.1"},
       {"[10]: \t0", "[11]: \t1"},
       0},
      {"an exception",
       {"-a", "1", "-t", "4", "-r", "902", "127.0.0.1"},
       {"Illegal data address"},
       1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const auto [output, status] = Mbpoll(c.arguments);
    for (const QString &line : c.lines) {
      EXPECT_TRUE(output.contains(line))
          << output.toStdString() << "\nwithout: " << line.toStdString();
    }
    EXPECT_EQ(status, c.status) << output.toStdString();
  }
}

TEST_F(GatewayServerMbpoll, ItsWritesReachTheHandler) {
  Serve();
  const struct {
    const char *name;
    QStringList arguments;
    std::uint8_t function;
    int address;
    std::vector<std::uint8_t> bits;
    std::vector<std::uint16_t> registers;
  } cases[] = {
      {"registers",
       {"-a", "7", "-t", "4", "-r", "200", "127.0.0.1", "11", "22", "33"},
       kWriteMultipleRegisters,
       200,
       {},
       {11, 22, 33}},
      {"coils",
       {"-a", "7", "-t", "0", "-r", "30", "127.0.0.1", "1", "0", "1"},
       kWriteMultipleCoils,
       30,
       {1, 0, 1},
       {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = handler_.SeenRequests().size();
    const auto [output, status] = Mbpoll(c.arguments);
    EXPECT_EQ(status, 0) << output.toStdString();
    const auto seen = handler_.SeenRequests();
    ASSERT_GT(seen.size(), before) << output.toStdString();
    const Request &request = seen.back().request;
    EXPECT_EQ(request.unit, 7);
    EXPECT_EQ(request.address, c.address);
    EXPECT_EQ(request.bits, c.bits);
    EXPECT_EQ(request.registers, c.registers);
    // One value may go as a single write.
    EXPECT_EQ(request.function, c.function);
  }
}

}  // namespace
}  // namespace vantrel::gateway
