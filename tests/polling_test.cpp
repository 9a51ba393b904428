// The polling cycle against a test controller: which request goes out, what its reply does to
// the image and the lists, the ResultCodes, retries and abandonment, and the notifications.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>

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

// Drives the driver through its two calls in turn: ComCommunication hands out a request frame and
// DataCom judges the reply that the test controller made for it, or failed to make. The tests
// queue writes, one-shot reads and cyclic blocks, then look at the order of requests, the image,
// the controller's memory, the counters in ComInfo and the events passed to the callback. A
// request stays outstanding until a good reply or its abandonment, so two frames are never in
// flight. Exchange makes both calls at once; tests that must look between them, or change
// something there, make the calls by hand. Failures are planned beforehand with Schedule, one
// fault per exchange, and later exchanges succeed.
VarConfig Variable(const char *area, int addr, int count) {
  VarConfig v;
  v.area = QString::fromLatin1(area);
  v.addr = addr;
  v.count = count;
  return v;
}

// Where a request came from: W a write, O a one-shot read (kind 1 in these tests), C a cyclic
// block, - a call that returned nothing.
char SourceOf(const Step &step) {
  // This comes first because a step without a request has no entry whose op or kind could be
  // judged.
  if (!step.sent) return '-';
  if (step.var.op == kOpWrite) return 'W';
  // One-shot reads and cyclic blocks are both read requests, so the kind is all that tells them
  // apart. Cyclic blocks are queued with another kind than 1.
  return step.var.kind == 1 ? 'O' : 'C';
}

class PollingTest : public PollingFixture {
 protected:
  // The sources of the requests of the next calls, each answered well.
  std::string Order(int calls) {
    // A call that returns nothing still adds its dash, so the string has one character for each
    // call and idle calls can be checked by position.
    std::string order;
    for (int call = 0; call < calls; ++call) {
      const Step step = Exchange();
      if (step.sent) {
        // A failed exchange would resend the same entry and distort the order, so each request
        // sent must end well.
        EXPECT_EQ(step.result, kResultGood) << "call " << call;
      }
      order += SourceOf(step);
    }
    return order;
  }
};

// ---------------------------------------------------------------------------------------------
// Order of service

struct OrderCase {
  const char *name;
  // The three counts are queued before the first call and nothing is added later, so the expected
  // string also shows each queue running dry.
  int writes;
  int onceReads;
  int cyclicBlocks;
  // One character per ComCommunication call (SourceOf). A call that returned nothing clears
  // both streaks: the queues are served again at once.
  const char *expected;
  friend void PrintTo(const OrderCase &c, std::ostream *os) { *os << c.name; }
};

// Takes the queues and Exchange from PollingTest and the row from the parameter interface.
class ServiceOrderTest : public PollingTest, public testing::WithParamInterface<OrderCase> {};

// Writes go before one-shot reads and those before cyclic blocks, but after five in a row a queue
// gives way to the next. With 12 writes, 12 reads and 2 blocks that makes five W, five O and one
// C, the same again, then the last two W and two O, and from there only C.
TEST_P(ServiceOrderTest, FollowsPriorityAndStreakLimits) {
  const OrderCase &c = GetParam();
  // Writes start at address 100, reads at 200 and cyclic blocks at 300, so an address alone tells
  // which queue an entry came from.
  for (int i = 0; i < c.writes; ++i) AddWrite(WordWrite("D", 100 + i, {i}, 3, i));
  for (int i = 0; i < c.onceReads; ++i) AddOnce(Block("D", 200 + i, 1, 1, i));
  for (int i = 0; i < c.cyclicBlocks; ++i) AddCyclic(Block("D", 300 + i, 1));

  std::string order;
  std::vector<int> cyclicAddresses;
  for (std::size_t call = 0; call < std::strlen(c.expected); ++call) {
    const Step step = Exchange();
    order += SourceOf(step);
    if (!step.sent) {
      // A call that finds nothing to send reports the scan as complete.
      EXPECT_EQ(info_.scanComplete, 1) << "call " << call;
      continue;
    }
    ASSERT_EQ(step.result, kResultGood);
    if (SourceOf(step) == 'C') cyclicAddresses.push_back(step.var.addr);
  }
  EXPECT_EQ(order, c.expected);
  // Cyclic blocks go round in list order.
  for (std::size_t i = 0; i < cyclicAddresses.size(); ++i) {
    // With no cyclic blocks the list of addresses is empty and the loop does not run, so there is
    // no division by zero.
    EXPECT_EQ(cyclicAddresses[i], 300 + static_cast<int>(i % c.cyclicBlocks));
  }
}

// The dashes show the streak rule at work. With 7 writes and nothing else, the sixth call returns
// nothing because the limit of five is reached, and this clears the streak, so the last two writes
// follow at once.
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

// Asking again before the reply is taken must be free of side effects, since the caller may do so
// at will.
TEST_F(PollingTest, OutstandingRequestIsHandedOutAgainWithoutCountingAnything) {
  AddCyclic(Block("D", 0, 1));
  ComFrame *first = driver_.ComCommunication();
  ASSERT_NE(first, nullptr);
  // Odd values that encoding would overwrite: if they survive the second call, the frame was not
  // built again.
  info_.framesDone = 42;
  info_.framesPerVar = 43;
  info_.scanComplete = 44;
  AddWrite(WordWrite("D", 5, {1}));  // queued while the read is outstanding
  ComFrame *second = driver_.ComCommunication();
  EXPECT_EQ(second, first);
  // A write normally goes before a read, but it cannot displace one already handed out.
  EXPECT_EQ(second->var.op, kOpRead);
  EXPECT_EQ(info_.framesDone, 42);
  EXPECT_EQ(info_.framesPerVar, 43);
  EXPECT_EQ(info_.scanComplete, 44);
}

// If repeated calls counted, the streak would stand at five after this one write and the cyclic
// block would come too early.
TEST_F(PollingTest, WriteHandedOutAgainCountsOnceTowardTheStreak) {
  for (int i = 0; i < 6; ++i) AddWrite(WordWrite("D", 10 + i, {i}, 3, i));
  AddCyclic(Block("D", 0, 1));
  ComFrame *write = driver_.ComCommunication();
  ASSERT_NE(write, nullptr);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(driver_.ComCommunication(), write);
  QByteArray ack = controller_.Answer(write->request);
  // The first write plus four make five, then the block gets its turn, and the sixth write comes
  // last.
  ASSERT_EQ(driver_.DataCom(&ack), kResultGood);
  // Four more writes make the five in a row; then the cyclic block has its turn.
  EXPECT_EQ(Order(6), "WWWWCW");
}

TEST_F(PollingTest, WriteQueuedDuringAReadGoesNextOnceTheReadIsDone) {
  AddCyclic(Block("D", 0, 1));
  ComFrame *read = driver_.ComCommunication();
  ASSERT_NE(read, nullptr);
  AddWrite(WordWrite("D", 5, {1}));
  QByteArray reply = controller_.Answer(read->request);
  ASSERT_EQ(driver_.DataCom(&reply), kResultGood);
  EXPECT_EQ(Exchange().var.op, kOpWrite);
}

// Both counters start at 7, so the test shows that encoding a new frame sets them to 0 and 1 and
// does not merely leave them.
TEST_F(PollingTest, EncodingSetsTheFrameCounters) {
  info_.framesDone = 7;
  info_.framesPerVar = 7;
  AddCyclic(Block("TV", 5, 2));
  ComFrame *frame = driver_.ComCommunication();
  ASSERT_NE(frame, nullptr);
  // 0A50 is the byte address 0x500A with its low byte first, which is word 5 at two bytes a word.
  // 0004 is the length of two words in bytes, and 59 is the low byte of the sum of the characters
  // from r to 4.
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
    // The unit of a block depends on the area. A contact block starts at a contact number and
    // counts bytes, while bit and word areas are addressed and counted in words, even though the
    // image of a bit area is read bit by bit.
    if (area.kind == AreaKind::Contact) {
      controller_.SetByte(area.base + 2, 0x81);
      controller_.SetByte(area.base + 3, 0x7E);
      AddCyclic(Block(area.name, 16, 2));  // contacts 16 to 31: bytes 2 and 3
    } else {
      // The area's base goes into the low byte, so a block decoded from the wrong area would show
      // a different number.
      controller_.SetWord(area.base + 4, static_cast<std::uint16_t>(0x1200 + area.base / 256));
      controller_.SetWord(area.base + 6, 0xBEEF);
      AddCyclic(Block(area.name, 2, 2));
    }
  }
  // One block was queued per area, so this is one full turn of the list.
  for (int i = 0; i < kAreaCount; ++i) ASSERT_EQ(Exchange().result, kResultGood);

  for (const AreaInfo &area : kAreas) {
    SCOPED_TRACE(area.name);
    switch (area.kind) {
      case AreaKind::Contact:
        // The range starts 8 contacts early and ends 8 late; the zeros there prove that the
        // neighbours were left alone. Contacts unpack low bit first, so 0x7E becomes 0, six ones,
        // 0.
        EXPECT_EQ(Image(area.name, 8, 32),
                  QByteArray(8, 0) + Bytes({1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 0}) +
                      QByteArray(8, 0));
        break;
      case AreaKind::Bit: {
        // Word 2 is bits 32 to 47, low bit first.
        QByteArray expected(32, 0);
        // The value is worked out again the way it was stored, then unpacked into one byte per
        // bit. Word 3 fills the second half, bits 48 to 63.
        const int word = 0x1200 + area.base / 256;
        for (int b = 0; b < 16; ++b) expected[b] = static_cast<char>((word >> b) & 1);
        for (int b = 0; b < 16; ++b) expected[16 + b] = static_cast<char>((0xBEEF >> b) & 1);
        EXPECT_EQ(Image(area.name, 32, 32), expected);
        // Bits 16 to 31 belong to word 1, which was not asked for.
        EXPECT_EQ(Image(area.name, 16, 16), QByteArray(16, 0));
        break;
      }
      case AreaKind::Word:
        // Words 1 to 4 are read as two bytes each, low byte first; the outer two must still be
        // zero.
        EXPECT_EQ(Image(area.name, 1, 4),
                  Bytes({0, 0, (0x1200 + area.base / 256) & 0xFF, 0x12, 0xEF, 0xBE, 0, 0}));
        break;
    }
  }
}

TEST_F(PollingTest, ContactBlockReadsItsOwnBytes) {
  // Contact byte b lies at base + b: a block from contact 8 asks for exactly its bytes.
  controller_.SetByte(0x6100, 0xFF);
  // Contact 8 is in byte 1, so only this byte may be read. The neighbours hold 0xFF, and an
  // address off by one would show eight ones in place of the pattern of 0xA5.
  controller_.SetByte(0x6101, 0xA5);
  controller_.SetByte(0x6102, 0xFF);
  AddCyclic(Block("T", 8, 1));
  const Step step = Exchange();
  // The frame carries address 0x6101, low byte first, and a length of one byte.
  EXPECT_EQ(step.request, QByteArray("\x02rM0161000148\x03"));
  ASSERT_EQ(step.result, kResultGood);
  EXPECT_EQ(Image("T", 0, 24),
            QByteArray(8, 0) + Bytes({1, 0, 1, 0, 0, 1, 0, 1}) + QByteArray(8, 0));
}

TEST_F(PollingTest, OneShotReadIsServedOnceAndReported) {
  controller_.SetWord(2 * 40, 0x0102);
  AddOnce(Block("D", 40, 1, 4, 77));
  AddCyclic(Block("D", 0, 1));
  // The elements of a braced list are evaluated from left to right, so the three exchanges happen
  // in this order.
  const std::vector<Step> steps = {Exchange(), Exchange(), Exchange()};
  EXPECT_EQ(steps[0].var.kind, 4);
  EXPECT_EQ(steps[1].var.kind, 0);
  // After a cyclic block a queued read would go first: the one-shot read is gone.
  EXPECT_EQ(steps[2].var.kind, 0);
  EXPECT_EQ(Image("D", 40, 1), Bytes({0x02, 0x01}));
  EXPECT_EQ(events_, (std::vector<Event>{{9, 4, 77, kStatusDone}}));
}

// The frame keeps its own copy of the entry, so a reply arriving after the list was replaced still
// goes to the address that was asked for, D 10, and not to an entry of the new list.
TEST_F(PollingTest, ReplyToABlockOfARebuiltListIsDecodedFromItsOwnCopy) {
  controller_.SetWord(2 * 10, 0x5555);
  AddCyclic(Block("D", 10, 1));
  AddCyclic(Block("D", 11, 1));
  ComFrame *frame = driver_.ComCommunication();
  ASSERT_NE(frame, nullptr);
  const QList<VarConfig> rebuilt = {Variable("D", 500, 1), Variable("D", 600, 1)};
  // The list now holds two other blocks while the request for D 10 is still outstanding.
  ASSERT_EQ(driver_.ReCreatReadVarList(&rebuilt), 2);
  QByteArray reply = controller_.Answer(frame->request);
  ASSERT_EQ(driver_.DataCom(&reply), kResultGood);
  EXPECT_EQ(Image("D", 10, 1), Bytes({0x55, 0x55}));
  // The head of the rebuilt list went to its end.
  EXPECT_EQ(Exchange().var.addr, 600);
  EXPECT_EQ(Exchange().var.addr, 500);
}

// With multiStation set, the station of the block selects the image that is filled. Station 4 and,
// after the flag is cleared, the image used without stations must both stay empty.
TEST_F(PollingTest, MultiStationDecodesIntoTheBlocksStation) {
  info_.multiStation = 1;
  controller_.SetWord(0, 0x0A0B);
  VarInfo block = Block("D", 0, 1);
  block.station = 3;
  AddCyclic(block);
  ASSERT_EQ(Exchange().result, kResultGood);
  EXPECT_EQ(Image("D", 0, 1, 3), Bytes({0x0B, 0x0A}));
  EXPECT_EQ(Image("D", 0, 1, 4), Bytes({0, 0}));
  info_.multiStation = 0;
  EXPECT_EQ(Image("D", 0, 1), Bytes({0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Writing

TEST_F(PollingTest, WritesReachControllerMemoryAndTheImage) {
  // The words start with other bits set, so a bit write that disturbed its neighbours would show.
  // Bit 202 is word 12, bit 10, which turns 0x8001 into 0x8401; clearing bit 13 of T turns 0xFFFF
  // into 0xDFFF.
  controller_.SetWord(0x5D00 + 2 * 12, 0x8001);
  controller_.SetWord(0x6100, 0xFFFF);
  AddWrite(WordWrite("D", 10, {0x1234, 0xABCD}));
  AddWrite(BitWrite("M", 202, true));  // word 12, bit 10
  AddWrite(BitWrite("T", 13, false));  // word 0 of T, bit 13: contact byte 1, bit 5
  AddWrite(WordWrite("CV", 255, {7}));
  for (const Step &step : Drain()) EXPECT_EQ(step.result, kResultGood);

  EXPECT_EQ(controller_.Word(20), 0x1234);
  EXPECT_EQ(controller_.Word(22), 0xABCD);
  EXPECT_EQ(controller_.Word(0x5D00 + 24), 0x8401);
  EXPECT_EQ(controller_.Word(0x6100), 0xDFFF);
  // Element 255 of CV lies 510 bytes after the area's base, at two bytes an element.
  EXPECT_EQ(controller_.Word(0x5200 + 510), 7);
  EXPECT_EQ(Image("D", 10, 2), Bytes({0x34, 0x12, 0xCD, 0xAB}));
  EXPECT_EQ(Image("M", 202, 1), Bytes({1}));
  // The contact written is the contact read back.
  AddCyclic(Block("T", 8, 1));
  ASSERT_EQ(Exchange().result, kResultGood);
  // Contacts 8 to 15 are the high byte 0xDF, low bit first, so the one zero is contact 13.
  EXPECT_EQ(Image("T", 8, 8), Bytes({1, 1, 1, 1, 1, 0, 1, 1}));
}

// Entries with the same kind and varId form one request. The first good reply for varId 5 is
// silent because another of its entries is still queued; the report follows with the second.
TEST_F(PollingTest, GoodWriteIsReportedOnceItsLastBlockIsDone) {
  AddWrite(WordWrite("D", 0, {1}, 2, 5));
  AddWrite(WordWrite("D", 1, {2}, 2, 5));
  AddWrite(WordWrite("D", 2, {3}, 2, 6));
  ASSERT_EQ(Exchange().result, kResultGood);
  EXPECT_TRUE(events_.empty());
  Drain();
  EXPECT_EQ(events_, (std::vector<Event>{{9, 2, 5, 1}, {9, 2, 6, 1}}));
  // The callback runs while the list lock is held and the image lock is free. A change that
  // reports at another point in the locking breaks this contract.
  EXPECT_TRUE(listLockHeldInCallback_);
  EXPECT_TRUE(imageLockFreeInCallback_);
}

// A write normally changes the image as soon as its frame is encoded. After an abandoned request
// the line counts as down, and the change waits for the acknowledgement. With no retries allowed,
// a single dropped reply is enough to get there.
TEST_F(PollingTest, WriteAfterAnAbandonedRequestWaitsForAGoodReplyBeforeTouchingTheImage) {
  info_.maxRetries = 0;
  AddWrite(WordWrite("D", 0, {0x1111}, 3, 1));
  AddWrite(WordWrite("D", 1, {0x2222}, 3, 2));
  AddWrite(WordWrite("D", 2, {0x3333}, 3, 3));
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, kResultNoReply + 3);  // kind 3; the line is down now
  EXPECT_EQ(Image("D", 0, 1), Bytes({0x11, 0x11}));  // applied when it was encoded

  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(Image("D", 1, 1), Bytes({0, 0}));  // encoded while the line is down: not applied
  // This second call hands out the same outstanding frame, so its request can be answered here.
  QByteArray reply = controller_.Answer(driver_.ComCommunication()->request);
  ASSERT_EQ(driver_.DataCom(&reply), kResultGood);   // the line is up again
  EXPECT_EQ(Image("D", 1, 1), Bytes({0x22, 0x22}));  // applied once acknowledged

  ASSERT_NE(driver_.ComCommunication(), nullptr);
  // The third write is encoded after a good reply, so it is in the image before its own reply. It
  // has no event below because that reply is never given.
  EXPECT_EQ(Image("D", 2, 1), Bytes({0x33, 0x33}));
  EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 1, kStatusAbandoned}, {9, 3, 2, kStatusDone}}));
}

// One abandoned entry marks the whole request as failed, even if the entries before and after it
// succeed, and it is still reported once.
TEST_F(PollingTest, PartlyFailedSplitWriteIsReportedAsFailed) {
  info_.maxRetries = 1;
  AddWrite(WordWrite("D", 0, {1}, 2, 5));
  AddWrite(WordWrite("D", 1, {2}, 2, 5));
  AddWrite(WordWrite("D", 2, {3}, 2, 5));
  // With one retry allowed, the two drops both fall on the middle entry: the first asks for a
  // resend and the second abandons it. That makes four exchanges for three entries.
  controller_.Schedule({Fault::None, Fault::Drop, Fault::Drop});
  const std::vector<Step> steps = Drain();
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[1].result, kResultRetry);
  EXPECT_EQ(steps[2].result, 43);           // the middle block is abandoned
  EXPECT_EQ(steps[3].result, kResultGood);  // the last block ends well
  EXPECT_EQ(events_, (std::vector<Event>{{9, 2, 5, kStatusAbandoned}}));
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
  EXPECT_EQ(first.result, kResultRetry);
  EXPECT_EQ(second.result, kResultRetry);
  EXPECT_EQ(third.result, kResultGood);
  EXPECT_EQ(second.request, first.request);
  EXPECT_EQ(third.request, first.request);
  EXPECT_EQ(Image("D", 0, 1), Bytes({0x21, 0x43}));
  EXPECT_EQ(Exchange().var.addr, 1);
}

TEST_F(PollingTest, GoodReplyClearsEarlierFailures) {
  // maxRetries 2: failure, failure, good reply, failure leaves the request to be sent again.
  AddCyclic(Block("D", 0, 1));
  controller_.Schedule({Fault::Drop, Fault::Drop, Fault::None, Fault::Drop});
  EXPECT_EQ(Exchange().result, kResultRetry);
  EXPECT_EQ(Exchange().result, kResultRetry);
  EXPECT_EQ(Exchange().result, kResultGood);
  EXPECT_EQ(info_.retryCount, 0);
  EXPECT_EQ(Exchange().result, kResultRetry);
  // The count is 1 and not 3. Had the good reply left the earlier failures standing, this one
  // would have passed the limit and abandoned the block.
  EXPECT_EQ(info_.retryCount, 1);
}

// A block that keeps failing must not hold up the others: abandoning it moves it to the end of the
// list just as a good reply does.
TEST_F(PollingTest, AbandonedCyclicBlockStillTurnsTheList) {
  info_.maxRetries = 1;
  AddCyclic(Block("D", 0, 1));
  AddCyclic(Block("D", 1, 1));
  controller_.Schedule({Fault::Truncate, Fault::Truncate});
  EXPECT_EQ(Exchange().result, kResultRetry);
  EXPECT_EQ(Exchange().result, kResultWrongLength);
  EXPECT_EQ(info_.retryCount, 0);
  const QByteArray late;
  EXPECT_EQ(driver_.DataCom(&late), kResultNoRequest);  // the abandoned request is gone
  EXPECT_EQ(Exchange().var.addr, 1);
  EXPECT_EQ(Exchange().var.addr, 0);  // tried again on its next turn
}

// One row: the kind and retry limit, a reply that always fails, and the result expected from each
// exchange until the read is abandoned.
struct CodeCase {
  const char *name;
  int kind;
  int maxRetries;
  QByteArray reply;  // given to every exchange of the read of D 0, 3 words (replyLen 17)
  // One result per exchange. A 0 asks for a resend, and the last number is the code of the
  // abandonment.
  std::vector<int> results;
  friend void PrintTo(const CodeCase &c, std::ostream *os) { *os << c.name; }
};

// Built on the fixture directly, since these tests have no use for the request order.
class ResultCodeTest : public PollingFixture, public testing::WithParamInterface<CodeCase> {};

// The same bad reply is given until the retries are used up. The last exchange then returns the
// code, clears the count, removes the read and reports it.
TEST_P(ResultCodeTest, CountsFailuresThenAbandons) {
  const CodeCase &c = GetParam();
  info_.maxRetries = c.maxRetries;
  AddOnce(Block("D", 0, 3, c.kind, 1));
  for (std::size_t i = 0; i < c.results.size(); ++i) {
    ComFrame *frame = driver_.ComCommunication();
    ASSERT_NE(frame, nullptr);
    // The row's wrong lengths, 3, 16 and 18, only mean something if 17 is what the frame expects.
    ASSERT_EQ(frame->replyLen, 17);
    // DataCom gets a copy made for each exchange, so the row's reply is the same every time.
    QByteArray reply = c.reply;
    EXPECT_EQ(driver_.DataCom(&reply), c.results[i]) << "exchange " << i;
  }
  EXPECT_EQ(info_.retryCount, 0);
  EXPECT_EQ(driver_.ComCommunication(), nullptr);  // the read has left its queue
  EXPECT_EQ(events_, (std::vector<Event>{{9, c.kind, 1, kStatusAbandoned}}));
}

// A frame of 17 bytes that fails validation: its first byte is not ACK.
const QByteArray kBad17 = QByteArray(1, '\x15') + QByteArray(15, '0') + QByteArray(1, '\x04');

// The final code is a base for the kind of failure plus the entry's kind: no reply is 41, wrong
// length 71, bad reply 11, so kind 2 gives 43, 73 and 13. Kind 11 is still added, giving 52, while
// 12, -1 and INT_MIN add nothing and leave the bare base. A negative retry limit behaves like 0.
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

// The failed read must not leave a mark on the next request: varId 2 has the same kind but ends
// well and is reported so.
TEST_F(PollingTest, AbandonedReadIsReportedWithStatusTwoAndTheNextGoodOneWithStatusOne) {
  info_.maxRetries = 0;
  AddOnce(Block("D", 0, 1, 1, 1));
  AddOnce(Block("D", 1, 1, 1, 2));
  controller_.Schedule({Fault::BadBcc});
  EXPECT_EQ(Exchange().result, kResultBadReply + 1);
  EXPECT_EQ(Exchange().result, kResultGood);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 1, kStatusAbandoned}, {9, 1, 2, kStatusDone}}));
}

// With four blocks the flag stays 0 through four good replies and is set by the fifth, because the
// count must exceed the length of the list.
TEST_F(PollingTest, ScanCompletesAfterMoreGoodRepliesThanBlocks) {
  for (int i = 0; i < 4; ++i) AddCyclic(Block("D", i, 1));
  info_.scanComplete = 0;
  // Twice: once complete, the count starts again from nothing.
  for (int turn = 0; turn < 2; ++turn) {
    SCOPED_TRACE(turn);
    info_.scanComplete = 0;
    for (int i = 1; i <= 4; ++i) {
      ASSERT_EQ(Exchange().result, kResultGood);
      EXPECT_EQ(info_.scanComplete, 0) << "completion " << i;
    }
    ASSERT_EQ(Exchange().result, kResultGood);
    // If the count were not reset at this point, the second turn would complete on its first
    // reply.
    EXPECT_EQ(info_.scanComplete, 1);
  }
}

// Two blocks need three good replies. The failure clears the flag at once, and the count begins
// again with the resent block.
TEST_F(PollingTest, FailureRestartsTheScan) {
  for (int i = 0; i < 2; ++i) AddCyclic(Block("D", i, 1));
  info_.scanComplete = 1;
  controller_.Schedule({Fault::Drop});
  EXPECT_EQ(Exchange().result, kResultRetry);
  EXPECT_EQ(info_.scanComplete, 0);
  for (int i = 0; i < 2; ++i) Exchange();
  EXPECT_EQ(info_.scanComplete, 0);
  Exchange();
  EXPECT_EQ(info_.scanComplete, 1);
}

// ---------------------------------------------------------------------------------------------
// Entries that can never be sent

struct RefusalCase {
  // The entry is a record that can never be turned into a frame; the test sets its kind and varId
  // itself.
  const char *name;
  VarInfo entry;
  friend void PrintTo(const RefusalCase &c, std::ostream *os) { *os << c.name; }
};

// The record is taken by value, so a well-formed entry can be spoiled in one field without
// touching the caller's.
VarInfo WithData(VarInfo v, const QByteArray &data) {
  v.data = data;
  return v;
}

VarInfo WithCount(VarInfo v, int count) {
  v.count = count;
  return v;
}

class RefusedWriteTest : public PollingTest, public testing::WithParamInterface<RefusalCase> {};

// An entry that cannot be encoded must not block the queue: it is dropped and reported as
// abandoned, and the same call moves on, so a caller never sees a frame for it.
TEST_P(RefusedWriteTest, LeavesAtOnceAsFailedWithoutTouchingTheImage) {
  VarInfo refused = GetParam().entry;
  // Fixed values replace those of the row's entry, so the expected events are the same for all
  // rows.
  refused.kind = 3;
  refused.varId = 66;
  AddWrite(refused);
  for (int i = 0; i < 5; ++i) AddWrite(WordWrite("D", 100 + i, {0x0707}, 3, 67 + i));
  AddCyclic(Block("D", 200, 1));
  // The same call goes on to the next write.
  const Step step = Exchange();
  EXPECT_EQ(step.var.varId, 67);
  EXPECT_EQ(step.result, kResultGood);
  // One exchange, one request: the refused write was never sent.
  EXPECT_EQ(controller_.requests(), 1);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 3, 66, kStatusAbandoned}, {9, 3, 67, kStatusDone}}));
  // The refused selection counted toward the streak: three writes more, and the cyclic block
  // comes before the last one.
  EXPECT_EQ(Order(5), "WWWCW");
  // A null pointer adds nothing and returns the length of the list.
  EXPECT_EQ(driver_.AddListWriteVar(nullptr), 0);
  // Nothing of the refused record reached the image.
  for (const AreaInfo &area : kAreas) {
    // The good writes begin at D 100, well outside the 16 elements looked at, so a value found
    // here could only come from the refused record.
    const QByteArray values = Image(area.name, 0, 16);
    EXPECT_EQ(values.count('\0'), values.size()) << area.name;
  }
}

// Area names must match in case as well. ShortData has three bytes where two words need four. D
// 9999 with two words is refused as a whole for its second word, so a range is checked at its end
// and not just at its start.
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
  // The area name is unknown, so this read can be queued but not encoded.
  AddOnce(Block("Q", 0, 1, 1, 5));
  // A negative count makes no chunk: nothing is queued, and nothing is ever reported.
  VarInfo empty = Block("D", 0, -2, 1, 6);
  // The 1 is the Q read already waiting; the negative count added nothing to it.
  EXPECT_EQ(driver_.AddListOnceReadVar(&empty), 1);
  AddOnce(Block("D", 0, 1, 1, 7));
  const Step step = Exchange();
  EXPECT_EQ(step.var.varId, 7);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 5, kStatusAbandoned}, {9, 1, 7, kStatusDone}}));
}

// The bad blocks are dropped when their turn comes, so the remaining two alternate from then on.
// No event is reported, since callbacks are for queued requests and not for cyclic blocks.
TEST_F(PollingTest, RefusedCyclicBlockIsRemoved) {
  AddCyclic(Block("D", 0, 1));
  AddCyclic(Block("tv", 0, 1));
  AddCyclic(Block("D", -8, 1));
  AddCyclic(Block("D", 2, 1));
  std::vector<int> addresses;
  for (int i = 0; i < 4; ++i) addresses.push_back(Exchange().var.addr);
  EXPECT_EQ(addresses, (std::vector<int>{0, 2, 0, 2}));
  EXPECT_EQ(driver_.AddListReadVar(nullptr), 2);
  EXPECT_TRUE(events_.empty());
}

TEST_F(PollingTest, OnlyRefusedEntriesLeaveNothingToSend) {
  // Seven refused writes are more than the streak limit of five, so the single call below must
  // carry on past the limit until the lists are empty.
  for (int i = 0; i < 7; ++i) AddWrite(WordWrite("X", 0, {1}, 3, i));
  AddCyclic(Block("X", 0, 1));
  EXPECT_EQ(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(driver_.AddListWriteVar(nullptr), 0);
  EXPECT_EQ(driver_.AddListReadVar(nullptr), 0);
  EXPECT_EQ(info_.scanComplete, 1);
  // One event for each write; the refused cyclic block adds none.
  EXPECT_EQ(events_.size(), 7u);
}

// ---------------------------------------------------------------------------------------------
// What the callback is told as queued requests leave their queues

// A host request for the queues at D addr: a write of one word, or a one-shot read of count
// words (cut into chunks of blockSize 8).
struct Queued {
  // Chooses the queue: true for a write, whose value is its own address, false for a one-shot
  // read.
  bool write;
  int kind;
  int varId;
  int addr;
  // Used by reads alone; a write is a single word whatever this says.
  int count = 1;
};

struct ReportCase {
  const char *name;
  // Queued in this order before anything is sent. Entries that share the direction, kind and varId
  // belong to one request.
  std::vector<Queued> queued;
  std::vector<Fault> faults;  // one per request sent, in order; every failure abandons
  // In the order of reporting, which follows the last entry of each request and not the first.
  std::vector<Event> expected;
  friend void PrintTo(const ReportCase &c, std::ostream *os) { *os << c.name; }
};

class CallbackTest : public PollingTest {
 protected:
  // The base sets up first, then the tag is changed, so that an event's first number can be traced
  // to ComInfo's callbackTag.
  void SetUp() override {
    PollingTest::SetUp();
    info_.callbackTag = 77;
  }

  void Queue(const Queued &q) {
    if (q.write) {
      AddWrite(WordWrite("D", q.addr, {q.addr}, q.kind, q.varId));
    } else {
      AddOnce(Block("D", q.addr, q.count, q.kind, q.varId));
    }
  }

  // A second callback that should never run. It is static because the driver takes a plain
  // function pointer, and so its counter is static too and must be reset by the test that uses it.
  static void Other(int, int, int, int) { ++otherCalls_; }
  static inline int otherCalls_ = 0;
};

class ReportTest : public CallbackTest, public testing::WithParamInterface<ReportCase> {};

// No retries are allowed, so each fault uses up exactly one entry and the row's faults line up
// with the requests sent.
TEST_P(ReportTest, EachRequestIsReportedOnceWhenItsLastEntryLeaves) {
  const ReportCase &c = GetParam();
  info_.maxRetries = 0;
  for (const Queued &q : c.queued) Queue(q);
  for (const Fault fault : c.faults) controller_.Schedule({fault});
  Drain();
  EXPECT_EQ(events_, c.expected);
  EXPECT_TRUE(listLockHeldInCallback_);
  EXPECT_TRUE(imageLockFreeInCallback_);
}

// A read of 20 words is cut into chunks of 8, 8 and 4, yet gives one event after the third. In the
// row with an abandoned chunk the bad reply hits the second, and the good third one does not hide
// it. The last row gives a write and a read the same kind and varId: the failed read must not
// change the status of the write.
INSTANTIATE_TEST_SUITE_P(
    Requests, ReportTest,
    testing::Values(
        // Request (3, 9) has an entry queued after (3, 8): it is done last.
        ReportCase{"LastEntryOfARequestOnly",
                   {{true, 3, 9, 0}, {true, 3, 8, 1}, {true, 3, 9, 2}},
                   {},
                   {{77, 3, 8, kStatusDone}, {77, 3, 9, kStatusDone}}},
        ReportCase{"SameVarIdOfAnotherKindIsAnotherRequest",
                   {{true, 1, 4, 0}, {true, 2, 4, 1}},
                   {},
                   {{77, 1, 4, kStatusDone}, {77, 2, 4, kStatusDone}}},
        ReportCase{"AbandonedWriteThenAGoodOne",
                   {{true, 0, 1, 0}, {true, 0, 2, 1}},
                   {Fault::Drop},
                   {{77, 0, 1, kStatusAbandoned}, {77, 0, 2, kStatusDone}}},
        ReportCase{"SplitWriteWithAnAbandonedEntry",
                   {{true, 4, 4, 0}, {true, 4, 4, 1}, {true, 4, 4, 2}, {true, 5, 5, 3}},
                   {Fault::None, Fault::Drop},
                   {{77, 4, 4, kStatusAbandoned}, {77, 5, 5, kStatusDone}}},
        ReportCase{"OneShotReadInChunks", {{false, 6, 6, 0, 20}}, {}, {{77, 6, 6, kStatusDone}}},
        ReportCase{"OneShotReadWithAnAbandonedChunk",
                   {{false, 6, 6, 0, 20}, {false, 6, 7, 100}},
                   {Fault::None, Fault::BadBcc},
                   {{77, 6, 6, kStatusAbandoned}, {77, 6, 7, kStatusDone}}},
        ReportCase{"WritesAndReadsOfOneKindAndVarIdAreReportedApart",
                   {{true, 2, 2, 0}, {false, 2, 2, 0}},
                   {Fault::None, Fault::Drop},
                   {{77, 2, 2, kStatusDone}, {77, 2, 2, kStatusAbandoned}}}),
    [](const auto &p) { return std::string(p.param.name); });

// The same kind and varId may be used again. The failure mark must go when the first request is
// reported, or the later good write would be reported as abandoned.
TEST_F(CallbackTest, FailureIsForgottenOnceItsRequestIsReported) {
  info_.maxRetries = 0;
  Queue({true, 4, 4, 0});
  Queue({true, 4, 4, 1});
  controller_.Schedule({Fault::Drop});
  Drain();
  Queue({true, 4, 4, 2});
  Drain();
  EXPECT_EQ(events_, (std::vector<Event>{{77, 4, 4, kStatusAbandoned}, {77, 4, 4, kStatusDone}}));
}

TEST_F(CallbackTest, WithoutACallbackNothingIsReportedThenOrLater) {
  driver_.RegistCallBackFuncIntf(nullptr, 0);
  Queue({true, 1, 1, 0});
  ASSERT_EQ(Exchange().result, kResultGood);
  // Once the entry has gone with nobody registered, its outcome is not kept, so the callback
  // registered afterwards has nothing to hear.
  EXPECT_EQ(driver_.ComCommunication(), nullptr);  // the write has left its queue
  driver_.RegistCallBackFuncIntf(&PollingFixture::Callback, 0);
  Drain();
  EXPECT_TRUE(events_.empty());
}

// Both the function and the context are replaced together, and only the newest function is called.
TEST_F(CallbackTest, RegistrationReplacesTheEarlierOneAndKeepsItsContext) {
  otherCalls_ = 0;
  driver_.RegistCallBackFuncIntf(&CallbackTest::Other, 1);
  driver_.RegistCallBackFuncIntf(&PollingFixture::Callback, 42);
  EXPECT_EQ(driver_.callbackContext(), 42);
  Queue({true, 6, 6, 0});
  Drain();
  // The context is not passed on: the first argument is ComInfo's callbackTag.
  EXPECT_EQ(events_, (std::vector<Event>{{77, 6, 6, kStatusDone}}));
  EXPECT_EQ(otherCalls_, 0);
}

TEST_F(CallbackTest, CyclicBlocksAndRepliesWithoutComInfoReportNothing) {
  AddCyclic(Block("D", 0, 1));
  ASSERT_EQ(Exchange().result, kResultGood);
  EXPECT_TRUE(events_.empty());

  Queue({true, 6, 7, 0});
  ComFrame *write = driver_.ComCommunication();
  ASSERT_NE(write, nullptr);
  ASSERT_EQ(write->var.varId, 7);
  // The reply is made while the record is still set, then offered twice: first without ComInfo,
  // which leaves the request untouched, and again after the record is back.
  const QByteArray ack = controller_.Answer(write->request);
  driver_.SetComInfo(nullptr);
  EXPECT_EQ(driver_.DataCom(&ack), kResultNoRequest);
  EXPECT_TRUE(events_.empty());
  // The write is still outstanding, and reported once its reply is taken.
  driver_.SetComInfo(&info_);
  EXPECT_EQ(driver_.ComCommunication(), write);
  EXPECT_EQ(driver_.DataCom(&ack), kResultGood);
  EXPECT_EQ(events_, (std::vector<Event>{{77, 6, 7, kStatusDone}}));
}

// ---------------------------------------------------------------------------------------------
// Calls out of turn

TEST_F(PollingTest, DataComWithoutAnOutstandingRequestChangesNothing) {
  // A block is queued but not yet handed out, so a stray reply has something it could wrongly turn
  // or complete.
  AddCyclic(Block("D", 0, 1));
  // Neither value may move: the counter would change with a failure or a good reply, and the flag
  // would be cleared by a failure.
  info_.retryCount = 1;
  info_.scanComplete = 1;
  // The literal is split because a hex escape takes in all the hex digits that follow, so \x06
  // would otherwise swallow the three zeros.
  QByteArray reply(
      "\x06"
      "000\x04");
  EXPECT_EQ(driver_.DataCom(&reply), kResultNoRequest);
  EXPECT_EQ(driver_.DataCom(nullptr), kResultNoRequest);
  EXPECT_EQ(info_.retryCount, 1);
  EXPECT_EQ(info_.scanComplete, 1);
  EXPECT_EQ(driver_.AddListReadVar(nullptr), 1);
  EXPECT_EQ(Exchange().result, kResultGood);
}

// Built without the fixture, so no ComInfo has ever been set. Queuing works, but both halves of an
// exchange decline to act.
TEST(PollingWithoutComInfo, NothingIsSentAndNoReplyTaken) {
  Vantrel driver;
  const VarInfo block = testing_support::Block("D", 0, 1);
  EXPECT_EQ(driver.AddListReadVar(&block), 1);  // the lists need no ComInfo
  EXPECT_EQ(driver.ComCommunication(), nullptr);
  QByteArray reply;
  EXPECT_EQ(driver.DataCom(&reply), kResultNoRequest);

  // A request outstanding when the record is withdrawn is not judged without it.
  ComInfo info{};
  driver.SetComInfo(&info);
  ASSERT_NE(driver.ComCommunication(), nullptr);
  driver.SetComInfo(nullptr);
  EXPECT_EQ(driver.DataCom(&reply), kResultNoRequest);
  // The request is still outstanding, yet it is not handed out again while the record is missing.
  EXPECT_EQ(driver.ComCommunication(), nullptr);
}

// A null pointer is judged like an empty reply. The block's kind is 0, so the code is the bare
// base.
TEST_F(PollingTest, NullReplyCountsAsNoReply) {
  info_.maxRetries = 0;
  AddCyclic(Block("D", 0, 1));
  ASSERT_NE(driver_.ComCommunication(), nullptr);
  EXPECT_EQ(driver_.DataCom(nullptr), kResultNoReply);
}

// ---------------------------------------------------------------------------------------------
// Threads: host threads queue work and use the image while the communication thread polls.

TEST_F(PollingTest, HostThreadsAndThePollingThreadShareTheDriver) {
  // These blocks cover D 0 to 31, clear of the addresses from 1000 and 5000 that the host thread
  // uses, so cyclic replies cannot overwrite its values.
  for (int i = 0; i < 4; ++i) AddCyclic(Block("D", 8 * i, 8));
  info_.writeMode = 0;  // host writes go to the image only
  constexpr int kWrites = 300;
  std::atomic<bool> done{false};
  // The host thread mixes queued writes, one-shot reads on every third turn, and direct use of the
  // image, so the list lock and the image lock are both contended.
  std::thread host([&] {
    for (int i = 0; i < kWrites; ++i) {
      AddWrite(WordWrite("D", 1000 + i, {i}, 3, i));
      // The remainder keeps the word address inside M, which has 4096 bits or 256 words.
      if (i % 3 == 0) AddOnce(Block("M", i % 256, 1, 1, i));
      driver_.SetRegisterData(QStringLiteral("D"), 5000 + i, 0, Bytes({i & 0xFF, i >> 8}), 1);
      QByteArray out;
      driver_.GetRegisterData(QStringLiteral("D"), 1000 + i, 0, out, 1);
    }
    // Set after the last entry is queued, so the polling side cannot take the work as finished too
    // early.
    done = true;
  });
  PollWhileHostWorks(done);
  // Joined before draining: from here on nobody adds entries, and the events can be read without a
  // race.
  host.join();
  Drain(5 * kWrites);
  int reportedWrites = 0;
  // Kind 3 marks the writes; the one-shot reads are queued with kind 1 and are not counted.
  for (const Event &e : events_) reportedWrites += e.kind == 3 ? 1 : 0;
  // Each write has its own varId, so a lost or doubled report changes the total.
  EXPECT_EQ(reportedWrites, kWrites);
  // A sample of the writes is checked in the controller itself, at two bytes a word from D 1000.
  for (int i = 0; i < kWrites; i += 37) EXPECT_EQ(controller_.Word(2 * (1000 + i)), i);
}

}  // namespace
}  // namespace vantrel
