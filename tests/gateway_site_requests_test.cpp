// A site's Modbus server on loopback, read and written by libmodbus's own client: the unit id
// picks the line; an id no line has gets 0x0A, a line not serving 0x0B for its own unit only;
// reads its image copy holds come from it, everything else goes to the line's worker (here a
// link that answers as the test says).
#include <gtest/gtest.h>
#include <modbus.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "gateway/modbus/modbus_facts.h"
#include "gateway/site/site_requests.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;

// Loops of the site's server: its clients land on any, and each answer must reach its own.
constexpr int kLoops = 3;

// A worker that answers every request it is handed from a thread of its own, as a worker's
// answers come back through the channel: reads with unit * 100 + address, writes with done.
class AnsweringLink : public LineLink {
 public:
  AnsweringLink(SiteRequests &site, int unit) : site_(site), unit_(unit) {}
  ~AnsweringLink() override {
    for (std::thread &t : answers_) t.join();
  }
  void Forward(ClientId client, const Request &request) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    forwarded_.push_back(request);
    answers_.emplace_back([this, client, request] {
      const FunctionFacts *facts = FindFunction(request.function);
      std::vector<std::uint16_t> values;
      for (int i = 0; facts != nullptr && facts->reads && i < request.count; ++i) {
        values.push_back(static_cast<std::uint16_t>(unit_ * 100 + request.address + i));
      }
      site_.Reply(client, request.id, std::move(values));
    });
  }
  std::vector<Request> Forwarded() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return forwarded_;
  }

 private:
  SiteRequests &site_;
  const int unit_;
  std::mutex mutex_;
  std::vector<Request> forwarded_;
  std::vector<std::thread> answers_;
};

ImageSpan Held(Table table, int first, std::vector<std::uint16_t> values,
               SpanState state = SpanState::Good) {
  return ImageSpan{table, first, std::move(values), state};
}

class SiteRequestsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(site_.AddLine(1, one_));
    ASSERT_TRUE(site_.AddLine(247, two_));
    one_.serving = true;
    one_.image.Replace({Held(Table::HoldingRegisters, 0, {10, 11, 12, 13}),
                        Held(Table::HoldingRegisters, 20, {0, 0}, SpanState::Failed),
                        Held(Table::Coils, 0, {1, 0, 1})});
    two_.image.Replace({Held(Table::HoldingRegisters, 0, {90, 91})});
    ServerOptions options;
    options.port = 0;
    QString error;
    ASSERT_TRUE(site_.Listen(options, kLoops, error)) << error.toStdString();
    ASSERT_TRUE(site_.Start(error)) << error.toStdString();
    client_ = modbus_new_tcp("127.0.0.1", site_.port());
    ASSERT_NE(client_, nullptr);
    modbus_set_response_timeout(client_, 5, 0);
    ASSERT_EQ(modbus_connect(client_), 0) << modbus_strerror(errno);
  }
  void TearDown() override {
    if (client_ != nullptr) {
      modbus_close(client_);
      modbus_free(client_);
    }
    site_.Stop();
  }

  // Reads count holding registers of unit from address: the values, or the exception code.
  struct Read {
    std::vector<std::uint16_t> values;
    int exception = 0;
  };
  Read Registers(int unit, int address, int count) {
    modbus_set_slave(client_, unit);
    Read read;
    read.values.resize(static_cast<std::size_t>(count));
    if (modbus_read_registers(client_, address, count, read.values.data()) != count) {
      read.values.clear();
      read.exception = errno > MODBUS_ENOBASE ? errno - MODBUS_ENOBASE : -1;
    }
    return read;
  }

  SiteRequests site_;
  AnsweringLink oneLink_{site_, 1};
  AnsweringLink twoLink_{site_, 247};
  ServedLine one_{oneLink_};
  ServedLine two_{twoLink_};
  modbus_t *client_ = nullptr;
};

TEST_F(SiteRequestsTest, TheUnitIdPicksTheLine) {
  // From unit 1's image, without a word to its worker.
  Read read = Registers(1, 1, 3);
  EXPECT_EQ(read.values, (std::vector<std::uint16_t>{11, 12, 13}));
  EXPECT_EQ(one_.fromImage.load(), 1u);
  EXPECT_TRUE(oneLink_.Forwarded().empty());
  // Past what it holds: unit 1's worker reads it.
  read = Registers(1, 3, 2);
  EXPECT_EQ(read.values, (std::vector<std::uint16_t>{103, 104}));
  ASSERT_EQ(oneLink_.Forwarded().size(), 1u);
  EXPECT_EQ(oneLink_.Forwarded()[0].unit, 1);
  // Its failed addresses: 0x0B.
  EXPECT_EQ(Registers(1, 19, 2).exception, 0x0B);
  // A write goes to the worker, whatever the image holds.
  modbus_set_slave(client_, 1);
  ASSERT_EQ(modbus_write_register(client_, 0, 5), 1) << modbus_strerror(errno);
  ASSERT_EQ(oneLink_.Forwarded().size(), 2u);
  EXPECT_EQ(oneLink_.Forwarded()[1].function, kWriteSingleRegister);
  // Bits come from the image too.
  std::uint8_t bits[3] = {};
  ASSERT_EQ(modbus_read_bits(client_, 0, 3, bits), 3) << modbus_strerror(errno);
  EXPECT_EQ(std::vector<int>(bits, bits + 3), (std::vector<int>{1, 0, 1}));
  EXPECT_EQ(one_.requests.load(), 5u);
  EXPECT_EQ(one_.fromImage.load(), 2u);
}

TEST_F(SiteRequestsTest, ALineNotServingFailsItsOwnUnitOnly) {
  // Unit 247's worker is not serving: neither its image nor its worker answers.
  EXPECT_EQ(Registers(247, 0, 2).exception, 0x0B);
  modbus_set_slave(client_, 247);
  EXPECT_EQ(modbus_write_register(client_, 0, 5), -1);
  EXPECT_EQ(errno, EMBXGTAR);
  EXPECT_TRUE(twoLink_.Forwarded().empty());
  EXPECT_EQ(two_.refused.load(), 2u);
  // Unit 1 on the same connection is served meanwhile; and 247 once it serves.
  EXPECT_EQ(Registers(1, 0, 1).values, (std::vector<std::uint16_t>{10}));
  two_.serving = true;
  EXPECT_EQ(Registers(247, 0, 2).values, (std::vector<std::uint16_t>{90, 91}));
}

TEST_F(SiteRequestsTest, AUnitIdNoLineHasIsAPathUnavailable) {
  for (const int unit : {0, 2, 246, 248, 255}) {
    SCOPED_TRACE(unit);
    EXPECT_EQ(Registers(unit, 0, 1).exception, 0x0A);
  }
  EXPECT_EQ(site_.unknownUnits(), 5u);
  EXPECT_TRUE(oneLink_.Forwarded().empty());
  EXPECT_TRUE(twoLink_.Forwarded().empty());
}

// What a one-line gateway refuses before its map is asked is refused here, in the same order
// and before the line's state: nothing of it goes to a worker (the channel carries only what a
// worker can take).
TEST_F(SiteRequestsTest, WhatNoMapCouldServeIsRefusedFirst) {
  struct Case {
    const char *name;
    std::vector<std::uint8_t> pdu;  // after the unit id
    int exception;
  };
  const std::vector<Case> cases = {
      {"AFunctionNotServed", {22, 0, 0, 0xFF, 0xFF, 0, 0}, 0x01},
      {"NoRegisters", {3, 0, 0, 0, 0}, 0x03},
      {"MoreRegistersThanAReplyHolds", {3, 0, 0, 0, 126}, 0x03},
      {"PastTheAddressSpace", {3, 0xFF, 0xFF, 0, 2}, 0x02},
      {"AWritePastTheAddressSpace", {16, 0xFF, 0xFF, 0, 2, 4, 0, 1, 0, 2}, 0x02},
  };
  for (const int unit : {1, 247}) {  // serving, and not
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + " unit " + std::to_string(unit));
      modbus_set_slave(client_, unit);
      std::vector<std::uint8_t> raw{static_cast<std::uint8_t>(unit)};
      raw.insert(raw.end(), c.pdu.begin(), c.pdu.end());
      ASSERT_GT(modbus_send_raw_request(client_, raw.data(), static_cast<int>(raw.size())), 0);
      std::uint8_t answer[MODBUS_TCP_MAX_ADU_LENGTH];
      const int got = modbus_receive_confirmation(client_, answer);
      ASSERT_GE(got, 9) << modbus_strerror(errno);
      EXPECT_EQ(answer[7], c.pdu[0] | 0x80);  // after the MBAP header: the function, flagged
      EXPECT_EQ(answer[8], c.exception);
    }
  }
  EXPECT_TRUE(oneLink_.Forwarded().empty());
  EXPECT_TRUE(twoLink_.Forwarded().empty());
}

// Many clients at once, spread over the server's loops as they connect: each gets its own
// answers, from the image and from the worker, whichever loop it is on.
TEST_F(SiteRequestsTest, EveryLoopsClientsGetTheirOwnAnswers) {
  constexpr int kClients = 12;
  std::vector<std::thread> clients;
  std::atomic<int> good{0};
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([this, c, &good] {
      modbus_t *client = modbus_new_tcp("127.0.0.1", site_.port());
      if (client == nullptr) return;
      modbus_set_response_timeout(client, 5, 0);
      modbus_set_slave(client, 1);
      bool all = modbus_connect(client) == 0;
      for (int round = 0; all && round < 20; ++round) {
        std::uint16_t values[2] = {};
        const int address = (c + round) % 2 == 0 ? 0 : 30 + c;  // the image, or the worker
        all = modbus_read_registers(client, address, 2, values) == 2 &&
              values[0] == (address == 0 ? 10 : 100 + address);
      }
      if (all) ++good;
      modbus_close(client);
      modbus_free(client);
    });
  }
  for (std::thread &t : clients) t.join();
  EXPECT_EQ(good.load(), kClients);
  EXPECT_EQ(site_.Stats().clientsTotal, kClients + 1u);  // and the fixture's own
}

TEST(SiteRequests, TakesEachUnitOnceAndOnlyTheLinesOnes) {
  SiteRequests site;
  struct Silent : LineLink {
    void Forward(ClientId, const Request &) override {}
  } link;
  ServedLine a(link), b(link);
  EXPECT_FALSE(site.AddLine(0, a));
  EXPECT_FALSE(site.AddLine(248, a));
  EXPECT_FALSE(site.AddLine(-1, a));
  EXPECT_TRUE(site.AddLine(1, a));
  EXPECT_FALSE(site.AddLine(1, b));
  EXPECT_TRUE(site.AddLine(247, b));
}

}  // namespace
}  // namespace vantrel::gateway
