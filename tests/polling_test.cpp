// The polling cycle against a test controller: which request goes out, what its reply does to
// the image and the lists, the ResultCodes, retries and abandonment, and the notifications.
#include <gtest/gtest.h>

#include <mutex>

#include <climits>
#include <cstring>
#include <string>
#include <thread>

#include "core/reply_outcome.h"
#include "support/polling_fixture.h"

namespace vantrel {
namespace {

using testing_support::BitWrite;
using testing_support::Block;
using testing_support::Event;
using testing_support::Fault;
using testing_support::PollingFixture;
using testing_support::Step;
using testing_support::WordWrite;

// ---------------------------------------------------------------------------------------------
// Order of service

struct OrderCase {
  const char *name;
  int writes;
  int onceReads;
  int cyclicBlocks;
  // One character per ComCommunication call: W a write, O a one-shot read, C a cyclic block,
  // - a call that returned nothing.
  const char *expected;
  friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

class ServiceOrderTest : public PollingFixture, public testing::WithParamInterface<OrderCase> {};

TEST_P(ServiceOrderTest, FollowsPriorityAndStreakLimits) {
  const OrderCase &c = GetParam();
  for (int i = 0; i < c.writes; ++i) AddWrite(WordWrite("D", 100 + i, {i}, 3, i));
  for (int i = 0; i < c.onceReads; ++i) AddOnce(Block("D", 200 + i, 1, 1, i));
  for (int i = 0; i < c.cyclicBlocks; ++i) AddCyclic(Block("D", 300 + i, 1));

  std::string order;
  std::vector<int> cyclicAddresses;
  for (std::size_t call = 0; call < std::strlen(c.expected); ++call) {
    const Step step = Exchange();
    if (!step.sent) {
      order += '-';
      EXPECT_EQ(info_.scanComplete, 1) << "call " << call;
      EXPECT_EQ(driver_.writeStreak, 0);
      EXPECT_EQ(driver_.onceStreak, 0);
      continue;
    }
    ASSERT_EQ(step.result, 1);
    if (step.var.op == 1) {
      order += 'W';
    } else if (step.var.kind == 1) {
      order += 'O';
    } else {
      order += 'C';
      cyclicAddresses.push_back(step.var.addr);
    }
  }
  EXPECT_EQ(order, c.expected);
  // Cyclic blocks go round in list order.
  for (std::size_t i = 0; i < cyclicAddresses.size(); ++i) {
    EXPECT_EQ(cyclicAddresses[i], 300 + static_cast<int>(i % c.cyclicBlocks));
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryRow, ServiceOrderTest,
    testing::Values(OrderCase{"AllThreeBusy", 12, 12, 2, "WWWWWOOOOOCWWWWWOOOOOCWWOOCCC"},
                    OrderCase{"WritesAndCyclic", 7, 0, 2, "WWWWWCWWCCC"},
                    OrderCase{"OnceReadsAndCyclic", 0, 7, 2, "OOOOOCOOCCC"},
                    OrderCase{"WritesAndOnceReadsNoCyclic", 6, 6, 0, "WWWWWOOOOO-WO--"},
                    OrderCase{"ThreeWritesThreeOnceReads", 3, 3, 0, "WWWOOO--"},
                    OrderCase{"WritesOnly", 7, 0, 0, "WWWWW-WW--"},
                    OrderCase{"OnceReadsOnly", 0, 7, 0, "OOOOO-OO--"},
                    OrderCase{"CyclicOnly", 0, 0, 3, "CCCCCCC"},
                    OrderCase{"Nothing", 0, 0, 0, "---"}),
    [](const auto &p) { return std::string(p.param.name); });

class PollingTest : public PollingFixture {};

TEST_F(PollingTest, OutstandingRequestIsHandedOutAgainWithoutCountingAnything) {
  AddCyclic(Block("D", 0, 1));
  ComFrame *first = driver_.ComCommunication();
  ASSERT_NE(first, nullptr);
  info_.framesDone = 42;
  info_.framesPerVar = 43;
  info_.scanComplete = 44;
  const int streak = driver_.writeStreak;
  AddWrite(WordWrite("D", 5, {1}));  // queued while the read is outstanding
  ComFrame *second = driver_.ComCommunication();
  EXPECT_EQ(second, first);
  EXPECT_EQ(second->var.op, 0);
  EXPECT_EQ(info_.framesDone, 42);
  EXPECT_EQ(info_.framesPerVar, 43);
  EXPECT_EQ(info_.scanComplete, 44);
  EXPECT_EQ(driver_.writeStreak, streak);
}

TEST_F(PollingTest, WriteQueuedDuringAReadGoesNextOnceTheReadIsDone) {
  AddCyclic(Block("D", 0, 1));
  ComFrame *read = driver_.ComCommunication();
  ASSERT_NE(read, nullptr);
  AddWrite(WordWrite("D", 5, {1}));
  QByteArray reply = controller_.Answer(read->request);
  ASSERT_EQ(driver_.DataCom(&reply), 1);
  EXPECT_EQ(Exchange().var.op, 1);
}

TEST_F(PollingTest, EncodingSetsTheFrameCounters) {
  info_.framesDone = 7;
  info_.framesPerVar = 7;
  AddCyclic(Block("TV", 5, 2));
  ComFrame *frame = driver_.ComCommunication();
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->request, QByteArray("\x02rM0A500004"
                                       "59\x03"));
  EXPECT_EQ(info_.framesDone, 0);
  EXPECT_EQ(info_.framesPerVar, 1);
}

// ---------------------------------------------------------------------------------------------
// Reading into the image

TEST_F(PollingTest, CyclicBlocksOfEveryAreaLandAtTheirElements) {
  // Distinct values in the controller at every area's words 2 and 3 (contact bytes 2 and 3).
  for (const AreaInfo &area : kAreas) {
    if (area.kind == AreaKind::Contact) {
      controller_.SetByte(area.base + 2, 0x81);
      controller_.SetByte(area.base + 3, 0x7E);
      AddCyclic(Block(area.name, 16, 2));  // contacts 16 to 31: bytes 2 and 3
    } else {
      controller_.SetWord(area.base + 4, static_cast<std::uint16_t>(0x1200 + area.base / 256));
      controller_.SetWord(area.base + 6, 0xBEEF);
      AddCyclic(Block(area.name, 2, 2));
    }
  }
  for (int i = 0; i < kAreaCount; ++i) ASSERT_EQ(Exchange().result, 1);

  for (const AreaInfo &area : kAreas) {
    SCOPED_TRACE(area.name);
    switch (area.kind) {
      case AreaKind::Contact:
        EXPECT_EQ(Image(area.name, 8, 32),
                  QByteArray(8, 0) + Bytes({1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0}) +
                      QByteArray(8, 0));
        break;
      case AreaKind::Bit: {
        // Word 2 is bits 32 to 47, low bit first.
        QByteArray expected(32, 0);
        const int word = 0x1200 + area.base / 256;
        for (int b = 0; b < 16; ++b) expected[b] = static_cast<char>((word >> b) & 1);
        for (int b = 0; b < 16; ++b) expected[16 + b] = static_cast<char>((0xBEEF >> b) & 1);
        EXPECT_EQ(Image(area.name, 32, 32), expected);
        EXPECT_EQ(Image(area.name, 16, 16), QByteArray(16, 0));
        break;
      }
      case AreaKind::Word:
        EXPECT_EQ(Image(area.name, 1, 4),
                  Bytes({0, 0, (0x1200 + area.base / 256) & 0xFF, 0x12, 0xEF, 0xBE, 0, 0}));
        break;
    }
  }
}

TEST_F(PollingTest, ContactBlockReadsItsOwnBytes) {
  // Contact byte b lies at base + b: a block from contact 8 asks for exactly its bytes.
  controller_.SetByte(0x6100, 0xFF);
  controller_.SetByte(0x6101, 0xA5);
  controller_.SetByte(0x6102, 0xFF);
  AddCyclic(Block("T", 8, 1));
  const Step step = Exchange();
  EXPECT_EQ(step.request, QByteArray("\x02rM0161000148\x03"));
  ASSERT_EQ(step.result, 1);
  EXPECT_EQ(Image("T", 0, 24),
            QByteArray(8, 0) + Bytes({1, 0, 1, 0, 0, 1, 0, 1}) + QByteArray(8, 0));
}

TEST_F(PollingTest, OneShotReadIsServedOnceAndReported) {
  controller_.SetWord(2 * 40, 0x0102);
  AddOnce(Block("D", 40, 1, 4, 77));
  AddCyclic(Block("D", 0, 1));
  const std::vector<Step> steps = {Exchange(), Exchange(), Exchange()};
  EXPECT_EQ(steps[0].var.kind, 4);
  EXPECT_EQ(steps[1].var.kind, 0);
  EXPECT_EQ(steps[2].var.kind, 0);
  EXPECT_EQ(Image("D", 40, 1), Bytes({0x02, 0x01}));
  EXPECT_TRUE(driver_.onceReadVarList.empty());
  EXPECT_EQ(events_, (std::vector<Event>{{9, 4, 77, 1}}));
}

TEST_F(PollingTest, ReplyToABlockOfARebuiltListIsDecodedFromItsOwnCopy) {
  controller_.SetWord(2 * 10, 0x5555);
  AddCyclic(Block("D", 10, 1));
  AddCyclic(Block("D", 11, 1));
  ComFrame *frame = driver_.ComCommunication();
  ASSERT_NE(frame, nullptr);
  {
    std::lock_guard lock(driver_.listMutex);
    driver_.readVarList.Replace({Block("D", 500, 1), Block("D", 600, 1)});
  }
  QByteArray reply = controller_.Answer(frame->request);
  ASSERT_EQ(driver_.DataCom(&reply), 1);
  EXPECT_EQ(Image("D", 10, 1), Bytes({0x55, 0x55}));
  // The head of the rebuilt list went to its end.
  EXPECT_EQ(Exchange().var.addr, 600);
  EXPECT_EQ(Exchange().var.addr, 500);
}

TEST_F(PollingTest, MultiStationDecodesIntoTheBlocksStation) {
  info_.multiStation = 1;
  controller_.SetWord(0, 0x0A0B);
  VarInfo block = Block("D", 0, 1);
  block.station = 3;
  AddCyclic(block);
  ASSERT_EQ(Exchange().result, 1);
  EXPECT_EQ(Image("D", 0, 1, 3), Bytes({0x0B, 0x0A}));
  EXPECT_EQ(Image("D", 0, 1, 4), Bytes({0, 0}));
  info_.multiStation = 0;
  EXPECT_EQ(Image("D", 0, 1), Bytes({0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(PollingTest, WritesReachControllerMemoryAndTheImage) {
  controller_.SetWord(0x5D00 + 2 * 12, 0x8001);
  controller_.SetWord(0x6100, 0xFFFF);
  AddWrite(WordWrite("D", 10, {0x1234, 0xABCD}));
  AddWrite(BitWrite("M", 202, true));  // word 12, bit 10
  AddWrite(BitWrite("T", 13, false));  // word 0 of T, bit 13: contact byte 1, bit 5
  AddWrite(WordWrite("CV", 255, {7}));
  for (const Step &step : Drain()) EXPECT_EQ(step.result, 1);

  EXPECT_EQ(controller_.Word(20), 0x1234);
  EXPECT_EQ(controller_.Word(22), 0xABCD);
  EXPECT_EQ(controller_.Word(0x5D00 + 24), 0x8401);
  EXPECT_EQ(controller_.Word(0x6100), 0xDFFF);
  EXPECT_EQ(controller_.Word(0x5200 + 510), 7);
  EXPECT_EQ(Image("D", 10, 2), Bytes({0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ(Image("M", 202, 1), Bytes({1}));
  // The contact written is the contact read back.
  AddCyclic(Block("T", 8, 1));
  ASSERT_EQ(Exchange().result, 1);
  EXPECT_EQ(Image("T", 8, 8), Bytes({1, 1, 1, 1, 1, 0, 1, 1}));
}

TEST_F(PollingTest, GoodWriteIsReportedOnceItsLastBlockIsDone) {
  AddWrite(WordWrite("D", 0, {1}, 2, 5));
  AddWrite(WordWrite("D", 1, {2}, 2, 5));
  AddWrite(WordWrite("D", 2, {3}, 2, 6));
  ASSERT_EQ(Exchange().result, 1);
  EXPECT_TRUE(events_.empty());
  Drain();
  EXPECT_EQ(events_, (std::vector<Event>{{9, 2, 5, 1}, {9, 2, 6, 1}}));
  EXPECT_TRUE(listLockHeldInCallback_);
  EXPECT_TRUE(imageLockFreeInCallback_);
}

TEST_F(PollingTest, WriteAfterAnAbandonedRequestWaitsForAGoodReplyBeforeTouchingTheImage) {
  info_.maxRetries = 0;
  AddWrite(WordWrite("D", 0, {0x1111}, 3, 1));
  AddWrite(WordWrite("D", 1, {0x2222}, 3, 2));
  AddWrite(WordWrite("D", 2, {0x3333}, 3, 3));
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, 44);  // no reply, kind 3
  EXPECT_TRUE(driver_.commFailed());
  EXPECT_EQ(Image("D", 0, 1), Bytes({0x11, 0x11}));  // applied when it was encoded

  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(Image("D", 1, 1), Bytes({0, 0}));  // encoded while the line is down: not applied
  QByteArray reply = controller_.Answer(driver_.ComCommunication()->request);
  ASSERT_EQ(driver_.DataCom(&reply), 1);
  EXPECT_FALSE(driver_.commFailed());

  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(Image("D", 2, 1), Bytes({0x33, 0x33}));
  EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 1, 2}, {9, 3, 2, 1}}));
}

TEST_F(PollingTest, PartlyFailedSplitWriteIsReportedAsFailed) {
  info_.maxRetries = 1;
  AddWrite(WordWrite("D", 0, {1}, 2, 5));
  AddWrite(WordWrite("D", 1, {2}, 2, 5));
  AddWrite(WordWrite("D", 2, {3}, 2, 5));
  controller_.Schedule({Fault::None, Fault::Drop, Fault::Drop});
  const std::vector<Step> steps = Drain();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].result, 0);
  EXPECT_EQ(steps[2].result, 43);  // the middle block is abandoned
  EXPECT_EQ(steps[3].result, 1);   // the last block ends well
  EXPECT_EQ(events_, (std::vector<Event>{{9, 2, 5, 2}}));
}

// ---------------------------------------------------------------------------------------------
// Retries, abandonment and ResultCodes

TEST_F(PollingTest, FailedExchangeWithinTheLimitResendsTheSameFrame) {
  controller_.SetWord(0, 0x4321);
  AddCyclic(Block("D", 0, 1));
  AddCyclic(Block("D", 1, 1));
  controller_.Schedule({Fault::Drop, Fault::BadBcc});
  const Step first = Exchange();
  const Step second = Exchange();
  const Step third = Exchange();
  EXPECT_EQ(first.result, 0);
  EXPECT_EQ(second.result, 0);
  EXPECT_EQ(third.result, 1);
  EXPECT_EQ(second.request, first.request);
  EXPECT_EQ(third.request, first.request);
  EXPECT_EQ(Image("D", 0, 1), Bytes({0x21, 0x43}));
  EXPECT_EQ(Exchange().var.addr, 1);
}

TEST_F(PollingTest, GoodReplyClearsEarlierFailures) {
  // maxRetries 2: failure, failure, good reply, failure leaves the request to be sent again.
  AddCyclic(Block("D", 0, 1));
  controller_.Schedule({Fault::Drop, Fault::Drop, Fault::None, Fault::Drop});
  EXPECT_EQ(Exchange().result, 0);
  EXPECT_EQ(Exchange().result, 0);
  EXPECT_EQ(Exchange().result, 1);
  EXPECT_EQ(info_.retryCount, 0);
  EXPECT_EQ(Exchange().result, 0);
  EXPECT_EQ(info_.retryCount, 1);
}

TEST_F(PollingTest, AbandonedCyclicBlockStillTurnsTheList) {
  info_.maxRetries = 1;
  AddCyclic(Block("D", 0, 1));
  AddCyclic(Block("D", 1, 1));
  controller_.Schedule({Fault::Truncate, Fault::Truncate});
  EXPECT_EQ(Exchange().result, 0);
  EXPECT_EQ(Exchange().result, 71);
  EXPECT_EQ(info_.retryCount, 0);
  EXPECT_FALSE(driver_.sendFrame.has_value());
  EXPECT_EQ(Exchange().var.addr, 1);
  EXPECT_EQ(Exchange().var.addr, 0);  // tried again on its next turn
}

struct CodeCase {
  const char *name;
  int kind;
  int maxRetries;
  QByteArray reply;  // given to every exchange of the read of D 0, 3 words (replyLen 17)
  std::vector<int> results;
  friend void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }
};

class ResultCodeTest : public PollingFixture, public testing::WithParamInterface<CodeCase> {};

TEST_P(ResultCodeTest, CountsFailuresThenAbandons) {
  const CodeCase &c = GetParam();
  info_.maxRetries = c.maxRetries;
  AddOnce(Block("D", 0, 3, c.kind, 1));
  for (std::size_t i = 0; i < c.results.size(); ++i) {
    ComFrame *frame = driver_.ComCommunication();
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->replyLen, 17);
    QByteArray reply = c.reply;
    EXPECT_EQ(driver_.DataCom(&reply), c.results[i]) << "exchange " << i;
  }
  EXPECT_EQ(info_.retryCount, 0);
  EXPECT_TRUE(driver_.onceReadVarList.empty());
  EXPECT_EQ(events_, (std::vector<Event>{{9, c.kind, 1, 2}}));
}

// A frame of 17 bytes that fails validation: its first byte is not ACK.
const QByteArray kBad17 = QByteArray(1, '\x15') + QByteArray(15, '0') + QByteArray(1, '\x04');

INSTANTIATE_TEST_SUITE_P(
    Outcomes, ResultCodeTest,
    testing::Values(CodeCase{"NoReplyKind2", 2, 2, QByteArray(), {0, 0, 43}},
                    CodeCase{"WrongLengthKind2", 2, 2, QByteArray(16, '0'), {0, 0, 73}},
                    CodeCase{"TooLongKind2", 2, 1, QByteArray(18, '0'), {0, 73}},
                    CodeCase{"BadReplyKind2", 2, 2, kBad17, {0, 0, 13}},
                    CodeCase{"BadReplyKind12", 12, 0, kBad17, {11}},
                    CodeCase{"BadReplyKindMinus1", -1, 0, kBad17, {11}},
                    CodeCase{"NoReplyKind11", 11, 0, QByteArray(), {52}},
                    CodeCase{"NoReplyKind0", 0, 0, QByteArray(), {41}},
                    CodeCase{"WrongLengthKindMin", INT_MIN, 0, QByteArray(3, '0'), {71}},
                    CodeCase{"NoRetries", 5, 0, QByteArray(), {46}},
                    CodeCase{"NegativeRetries", 5, -1, QByteArray(), {46}}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(PollingTest, AbandonedReadIsReportedWithStatusTwoAndTheNextGoodOneWithStatusOne) {
  info_.maxRetries = 0;
  AddOnce(Block("D", 0, 1, 1, 1));
  AddOnce(Block("D", 1, 1, 1, 2));
  controller_.Schedule({Fault::BadBcc});
  EXPECT_EQ(Exchange().result, 12);
  EXPECT_EQ(Exchange().result, 1);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 1, 2}, {9, 1, 2, 1}}));
}

TEST_F(PollingTest, ScanCompletesAfterMoreGoodRepliesThanBlocks) {
  for (int i = 0; i < 4; ++i) AddCyclic(Block("D", i, 1));
  info_.scanComplete = 0;
  for (int i = 1; i <= 4; ++i) {
    ASSERT_EQ(Exchange().result, 1);
    EXPECT_EQ(info_.scanComplete, 0) << "completion " << i;
  }
  ASSERT_EQ(Exchange().result, 1);
  EXPECT_EQ(info_.scanComplete, 1);
  EXPECT_EQ(driver_.scanCount.load(), 0);
}

TEST_F(PollingTest, FailureRestartsTheScan) {
  for (int i = 0; i < 2; ++i) AddCyclic(Block("D", i, 1));
  info_.scanComplete = 1;
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, 0);
  EXPECT_EQ(info_.scanComplete, 0);
  for (int i = 0; i < 2; ++i) Exchange();
  EXPECT_EQ(info_.scanComplete, 0);
  Exchange();
  EXPECT_EQ(info_.scanComplete, 1);
}

// ---------------------------------------------------------------------------------------------
// Entries that can never be sent

struct RefusalCase {
  const char *name;
  VarInfo entry;
  friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

VarInfo WithData(VarInfo v, const QByteArray &data) {
  v.data = data;
  return v;
}

VarInfo WithCount(VarInfo v, int count) {
  v.count = count;
  return v;
}

class RefusedWriteTest : public PollingFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(RefusedWriteTest, LeavesAtOnceAsFailedWithoutTouchingTheImage) {
  VarInfo refused = GetParam().entry;
  refused.kind = 3;
  refused.varId = 66;
  AddWrite(refused);
  AddWrite(WordWrite("D", 7, {0x0707}, 3, 67));
  // The same call goes on to the next write.
  const Step step = Exchange();
  EXPECT_EQ(step.var.varId, 67);
  EXPECT_EQ(step.result, 1);
  EXPECT_TRUE(driver_.writeVarList.empty());
  EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 66, 2}, {9, 3, 67, 1}}));
  EXPECT_EQ(driver_.writeStreak, 2);  // the refused selection counts toward the streak
  EXPECT_EQ(controller_.requests(), 1);
  // Nothing of the refused record reached the image.
  for (const AreaInfo &area : kAreas) {
    const QByteArray values = Image(area.name, 0, 16);
    EXPECT_EQ(values.count('\0'), values.size() - (area.area == Area::D ? 2 : 0)) << area.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    NeverSent, RefusedWriteTest,
    testing::Values(
        RefusalCase{"UnknownArea", testing_support::WordWrite("X", 0, {1})},
        RefusalCase{"LowerCaseArea", testing_support::WordWrite("d", 0, {1})},
        RefusalCase{"NegativeWordAddress", testing_support::WordWrite("D", -1, {1})},
        RefusalCase{"NegativeBitAddress", testing_support::BitWrite("M", -3, true)},
        RefusalCase{"NegativeCount", WithCount(testing_support::WordWrite("D", 0, {1}), -1)},
        RefusalCase{"ShortData",
                    WithData(testing_support::WordWrite("D", 0, {1, 2}), "\x01\x02\x03")},
        RefusalCase{"EmptyBitData", WithData(testing_support::BitWrite("T", 3, true), {})},
        // Past the area's end lies another area's memory in the controller.
        RefusalCase{"WordsPastTheArea", testing_support::WordWrite("D", 9999, {1, 2})},
        RefusalCase{"WordFarPastTheArea", testing_support::WordWrite("D", 10240, {1})},
        RefusalCase{"BitPastTheArea", testing_support::BitWrite("M", 4096, true)},
        RefusalCase{"ContactPastTheArea", testing_support::BitWrite("C", 256, true)}),
    [](const auto &p) { return std::string(p.param.name); });

TEST_F(PollingTest, RefusedOneShotReadIsReportedAsFailed) {
  AddOnce(Block("Q", 0, 1, 1, 5));
  AddOnce(Block("D", 0, -2, 1, 6));
  AddOnce(Block("D", 0, 1, 1, 7));
  const Step step = Exchange();
  EXPECT_EQ(step.var.varId, 7);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 5, 2}, {9, 1, 6, 2}, {9, 1, 7, 1}}));
}

TEST_F(PollingTest, RefusedCyclicBlockIsRemoved) {
  AddCyclic(Block("D", 0, 1));
  AddCyclic(Block("tv", 0, 1));
  AddCyclic(Block("D", -8, 1));
  AddCyclic(Block("D", 2, 1));
  const std::vector<int> addresses = {Exchange().var.addr, Exchange().var.addr,
                                      Exchange().var.addr};
  EXPECT_EQ(addresses, (std::vector<int>{0, 2, 0}));
  EXPECT_EQ(driver_.readVarList.size(), 2u);
  EXPECT_TRUE(events_.empty());
}

TEST_F(PollingTest, OnlyRefusedEntriesLeaveNothingToSend) {
  for (int i = 0; i < 7; ++i) AddWrite(WordWrite("X", 0, {1}, 3, i));
  AddCyclic(Block("X", 0, 1));
  EXPECT_EQ(driver_.ComCommunication(), nullptr);
  EXPECT_TRUE(driver_.writeVarList.empty());
  EXPECT_TRUE(driver_.readVarList.empty());
  EXPECT_EQ(info_.scanComplete, 1);
  EXPECT_EQ(events_.size(), 7u);
}

// ---------------------------------------------------------------------------------------------
// Calls out of turn

TEST_F(PollingTest, DataComWithoutAnOutstandingRequestChangesNothing) {
  AddCyclic(Block("D", 0, 1));
  info_.retryCount = 1;
  info_.scanComplete = 1;
  QByteArray reply(
      "\x06"
      "000\x04");
  EXPECT_EQ(driver_.DataCom(&reply), -1);
  EXPECT_EQ(driver_.DataCom(nullptr), -1);
  EXPECT_EQ(info_.retryCount, 1);
  EXPECT_EQ(info_.scanComplete, 1);
  EXPECT_EQ(driver_.readVarList.size(), 1u);
  EXPECT_EQ(Exchange().result, 1);
}

TEST(PollingWithoutComInfo, NothingIsSentAndNoReplyTaken) {
  Vantrel driver;
  {
    std::lock_guard lock(driver.listMutex);
    driver.readVarList.Append(testing_support::Block("D", 0, 1));
  }
  EXPECT_EQ(driver.ComCommunication(), nullptr);
  QByteArray reply;
  EXPECT_EQ(driver.DataCom(&reply), -1);

  // A request outstanding when the record is withdrawn is not judged without it.
  ComInfo info{};
  driver.SetComInfo(&info);
  ASSERT_NE(driver.ComCommunication(), nullptr);
  driver.SetComInfo(nullptr);
  EXPECT_EQ(driver.DataCom(&reply), -1);
  EXPECT_EQ(driver.ComCommunication(), nullptr);
}

TEST_F(PollingTest, NullReplyCountsAsNoReply) {
  info_.maxRetries = 0;
  AddCyclic(Block("D", 0, 1));
  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(driver_.DataCom(nullptr), 41);
}

// ---------------------------------------------------------------------------------------------
// Threads: host threads queue work and use the image while the communication thread polls.

TEST_F(PollingTest, HostThreadsAndThePollingThreadShareTheDriver) {
  for (int i = 0; i < 4; ++i) AddCyclic(Block("D", 8 * i, 8));
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < kWrites; ++i) {
      AddWrite(WordWrite("D", 1000 + i, {i}, 3, i));
      if (i % 3 == 0) AddOnce(Block("M", i % 256, 1, 1, i));
      VarInfo local = WordWrite("D", 5000 + i, {i});
      driver_.WriteLocalRegister(local);
      QByteArray out;
      driver_.ReadLocalRegister(QStringLiteral("D"), 0, 1000 + i, 1, out);
    }
    done = true;
  });
  PollWhileHostWorks(done);
  host.join();
  Drain(5 * kWrites);
  int reportedWrites = 0;
  for (const Event &e : events_) reportedWrites += e.kind == 3 ? 1 : 0;
  EXPECT_EQ(reportedWrites, kWrites);
  for (int i = 0; i < kWrites; i += 37) EXPECT_EQ(controller_.Word(2 * (1000 + i)), i);
}

}  // namespace
}  // namespace vantrel
