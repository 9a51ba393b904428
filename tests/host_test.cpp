// The host's side of the driver: its lists, reads and writes of the image, and a whole session
// against the test controller.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "support/polling_fixture.h"

namespace vantrel {
namespace {

using testing_support::Block;
using testing_support::Event;
using testing_support::Fault;
using testing_support::PollingFixture;
using testing_support::Step;
using testing_support::WordWrite;

VarConfig Variable(const char *area, int addr, int count, const char *text = "") {
  VarConfig v;
  v.area = QString::fromLatin1(area);
  v.addr = addr;
  v.count = count;
  v.addrText = QString::fromLatin1(text);
  return v;
}

class HostTest : public PollingFixture {
 protected:
  // The queue entries as polling hands them out (writes, then one-shot reads), each answered by
  // the test controller. With no cyclic block a call that sends nothing ends each run of five;
  // two such calls in a row mean both queues are empty.
  std::vector<VarInfo> Served() {
    std::vector<VarInfo> served;
    for (int idle = 0, steps = 0; idle < 2 && steps < 10000; ++steps) {
      const Step step = Exchange();
      idle = step.sent ? 0 : idle + 1;
      if (!step.sent) continue;
      EXPECT_EQ(step.result, kResultGood) << "request " << served.size();
      served.push_back(step.var);
    }
    return served;
  }
  QByteArray Get(const char *area, int address, int count, int station = 0) {
    QByteArray out;
    EXPECT_EQ(driver_.GetRegisterData(QString::fromLatin1(area), address, station, out, count), 1);
    return out;
  }
  int Set(const char *area, int address, const QByteArray &values, int count, int station = 0) {
    return driver_.SetRegisterData(QString::fromLatin1(area), address, station, values, count);
  }
};

// ---------------------------------------------------------------------------------------------
// Queues

TEST_F(HostTest, WriteQueueHoldsAtMost1024Entries) {
  const VarInfo write = WordWrite("D", 0, {1});
  for (int i = 1; i <= 1024; ++i) ASSERT_EQ(driver_.AddListWriteVar(&write), i);
  EXPECT_EQ(driver_.AddListWriteVar(&write), 1024);  // the 1025th is dropped
  EXPECT_EQ(Served().size(), 1024u);
}

TEST_F(HostTest, OneShotQueueHoldsAtMost1024Entries) {
  for (int i = 0; i < 1100; ++i) {
    VarInfo read = Block("D", i, 1, 1, i);
    EXPECT_EQ(driver_.AddListOnceReadVar(&read), std::min(i + 1, 1024));
  }
  // Chunks of a read that meet a full queue are dropped.
  VarInfo read = Block("D", 0, 100, 2, 2);
  EXPECT_EQ(driver_.AddListOnceReadVar(&read), 1024);
}

TEST_F(HostTest, WritesAndBlocksAreQueuedAsGiven) {
  // Nothing is checked when a write is queued: this one is refused only when chosen.
  const VarInfo unsendable = WordWrite("X", -5, {1}, 7, 8);
  EXPECT_EQ(driver_.AddListWriteVar(&unsendable), 1);
  // Nor is anything converted or filled in: the request carries the record as it was given.
  VarInfo odd = WordWrite("D", 5, {0x0102}, 7, 9);
  odd.addrText = QStringLiteral("odd");
  odd.tagA = 31;
  odd.tagB = 32;
  odd.reserved1 = 33;
  odd.reserved2 = 34;
  odd.reserved3 = 35;
  odd.reserved4 = 36;
  odd.station = 37;  // single station, yet kept
  info_.varTagA = 1;
  info_.defaultStation = 2;
  EXPECT_EQ(driver_.AddListWriteVar(&odd), 2);
  EXPECT_EQ(driver_.AddListWriteVar(nullptr), 2);

  const std::vector<VarInfo> served = Served();
  ASSERT_EQ(served.size(), 1u);
  const VarInfo &sent = served[0];
  EXPECT_EQ(sent.kind, 7);
  EXPECT_EQ(sent.varId, 9);
  EXPECT_EQ(sent.op, kOpWrite);
  EXPECT_EQ(sent.area, QStringLiteral("D"));
  EXPECT_EQ(sent.addr, 5);
  EXPECT_EQ(sent.count, 1);
  EXPECT_EQ(sent.data, Bytes({0x02, 0x01}));
  EXPECT_EQ(sent.addrText, QStringLiteral("odd"));
  EXPECT_EQ(sent.tagA, 31);
  EXPECT_EQ(sent.tagB, 32);
  EXPECT_EQ(sent.reserved1, 33);
  EXPECT_EQ(sent.reserved2, 34);
  EXPECT_EQ(sent.reserved3, 35);
  EXPECT_EQ(sent.reserved4, 36);
  EXPECT_EQ(sent.station, 37);
  EXPECT_EQ(events_, (std::vector<Event>{{9, 7, 8, kStatusAbandoned}, {9, 7, 9, kStatusDone}}));

  VarInfo block = Block("tv", 3, 2);
  EXPECT_EQ(driver_.AddListReadVar(&block), 1);
  EXPECT_EQ(driver_.AddListReadVar(&block), 2);
  EXPECT_EQ(driver_.AddListReadVar(nullptr), 2);
}

TEST_F(HostTest, OneShotReadIsConvertedInThePassedRecord) {
  info_.defaultStation = 4;
  VarInfo read = Block("P", 0x1A3, 20, 1, 1);  // word 26, bit 3
  read.station = 9;
  read.reserved3 = 5;
  read.reserved4 = 6;
  EXPECT_EQ(driver_.AddListOnceReadVar(&read), 1);
  EXPECT_EQ(read.addr, 26);
  EXPECT_EQ(read.count, 2);
  EXPECT_EQ(read.station, 4);  // single station: the default
  EXPECT_EQ(read.reserved3, 0);
  EXPECT_EQ(read.reserved4, 0);

  info_.multiStation = 1;
  VarInfo other = Block("D", 0, 20, 1, 2);
  other.station = 9;
  EXPECT_EQ(driver_.AddListOnceReadVar(&other), 4);  // three chunks of at most 8 words
  EXPECT_EQ(other.station, 9);
  EXPECT_EQ(other.addr, 16);  // the last chunk
  EXPECT_EQ(other.count, 4);

  // The queue holds the converted read and the chunks, in that order.
  const std::vector<VarInfo> served = Served();
  ASSERT_EQ(served.size(), 4u);
  EXPECT_EQ(served[0].area, QStringLiteral("P"));
  EXPECT_EQ(served[0].addr, 26);
  EXPECT_EQ(served[0].count, 2);
  EXPECT_EQ(served[0].station, 4);
  EXPECT_EQ(served[0].reserved3, 0);
  EXPECT_EQ(served[0].reserved4, 0);
  const int chunks[3][2] = {{0, 8}, {8, 8}, {16, 4}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const VarInfo &chunk = served[1 + i];
    EXPECT_EQ(chunk.varId, 2);
    EXPECT_EQ(chunk.addr, chunks[i][0]);
    EXPECT_EQ(chunk.count, chunks[i][1]);
    EXPECT_EQ(chunk.station, 9);
  }
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 1, kStatusDone}, {9, 1, 2, kStatusDone}}));
}

TEST_F(HostTest, OneShotReadWithANegativeAddressIsRefused) {
  VarInfo read = Block("D", -1, 4, 1, 1);
  read.reserved3 = 3;
  EXPECT_EQ(driver_.AddListOnceReadVar(&read), 0);
  EXPECT_EQ(read.addr, -1);
  EXPECT_EQ(read.count, 4);
  EXPECT_EQ(read.reserved3, 3);
  EXPECT_TRUE(Served().empty());
  EXPECT_TRUE(events_.empty());
}

TEST_F(HostTest, OneShotReadQueuedTwiceWaitsOnce) {
  VarInfo first = Block("D", 40, 2, 1, 1);
  VarInfo again = first;
  EXPECT_EQ(driver_.AddListOnceReadVar(&first), 1);
  EXPECT_EQ(driver_.AddListOnceReadVar(&again), 1);
  Drain();
  VarInfo later = Block("D", 40, 2, 1, 1);
  EXPECT_EQ(driver_.AddListOnceReadVar(&later), 1);  // served and gone: queued anew
  VarInfo otherId = Block("D", 40, 2, 1, 2);
  EXPECT_EQ(driver_.AddListOnceReadVar(&otherId), 2);
  Drain();
  EXPECT_EQ(events_, (std::vector<Event>{{9, 1, 1, 1}, {9, 1, 1, 1}, {9, 1, 2, 1}}));
}

TEST_F(HostTest, OneShotReadReachesTheImage) {
  controller_.SetByte(0x6101, 0xF0);
  VarInfo read = Block("T", 13, 3, 1, 1);  // contacts 8 to 23: two bytes
  driver_.AddListOnceReadVar(&read);
  Drain();
  EXPECT_EQ(Get("T", 8, 8), Bytes({0, 0, 0, 0, 1, 1, 1, 1}));
}

// ---------------------------------------------------------------------------------------------
// The cyclic read list

TEST_F(HostTest, RebuildFillsTheBlocksFromTheTemplate) {
  info_.varTagA = 11;
  info_.varTagB = 12;
  info_.defaultStation = 13;
  info_.multiStation = 1;  // the rebuild uses the default station whatever this says
  const QList<VarConfig> vars = {Variable("D", 100, 2, "D100"), Variable("D", 105, 1, "D105")};
  EXPECT_EQ(driver_.ReCreatReadVarList(&vars), 1);
  const Step step = Exchange();
  EXPECT_EQ(step.var.kind, 0);
  EXPECT_EQ(step.var.varId, -1);
  EXPECT_EQ(step.var.op, 0);
  EXPECT_EQ(step.var.tagA, 11);
  EXPECT_EQ(step.var.tagB, 12);
  EXPECT_EQ(step.var.station, 13);
  EXPECT_EQ(step.var.addr, 100);
  EXPECT_EQ(step.var.count, 6);
  EXPECT_EQ(step.var.addrText, QStringLiteral("D100"));
}

TEST_F(HostTest, RebuildClearsTheScanAndAnEmptyOneDoesNot) {
  const QList<VarConfig> vars = {Variable("D", 0, 1), Variable("M", 0, 1)};
  info_.scanComplete = 1;
  EXPECT_EQ(driver_.ReCreatReadVarList(&vars), 2);
  EXPECT_EQ(info_.scanComplete, 0);
  for (int i = 0; i < 2; ++i) Exchange();
  EXPECT_EQ(info_.scanComplete, 0);
  Exchange();  // the third good reply in a row for a list of two
  EXPECT_EQ(info_.scanComplete, 1);

  const QList<VarConfig> none;
  EXPECT_EQ(driver_.ReCreatReadVarList(&none), 0);
  EXPECT_EQ(info_.scanComplete, 1);
  EXPECT_EQ(driver_.ComCommunication(), nullptr);
}

TEST_F(HostTest, RebuildWithBlockSizeBelowOneUsesOne) {
  info_.blockSize = 0;
  const QList<VarConfig> vars = {Variable("D", 0, 3), Variable("T", 0, 16)};
  EXPECT_EQ(driver_.ReCreatReadVarList(&vars), 2 + 1);  // D: one piece of 3 words (8 x 1)
  info_.blockSize = -7;
  EXPECT_EQ(driver_.ReCreatReadVarList(&vars), 3);
}

// ---------------------------------------------------------------------------------------------
// Host writes

TEST_F(HostTest, BitWritesAreQueuedOneRecordPerBit) {
  info_.writeMode = kWriteModeSend;
  info_.varTagA = 21;
  info_.varTagB = 22;
  info_.defaultStation = 5;
  EXPECT_EQ(Set("M", 16, Bytes({1, 0, 1}), 3, 99), 3);
  const std::vector<VarInfo> writes = Served();
  ASSERT_EQ(writes.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(writes[i].area, QStringLiteral("M"));
    EXPECT_EQ(writes[i].addr, 16 + i);
    EXPECT_EQ(writes[i].count, 1);
    EXPECT_EQ(writes[i].data, Bytes({i == 1 ? 0 : 1}));
    EXPECT_EQ(writes[i].op, kOpWrite);
    EXPECT_EQ(writes[i].kind, 0);
    EXPECT_EQ(writes[i].varId, 0);
    EXPECT_EQ(writes[i].tagA, 21);
    EXPECT_EQ(writes[i].tagB, 22);
    EXPECT_EQ(writes[i].station, 5);  // single station: the default, not the host's 99
  }
  EXPECT_EQ(writes[0].addrText, QStringLiteral("10"));  // word 1, bit 0
  EXPECT_EQ(writes[2].addrText, QStringLiteral("12"));
}

TEST_F(HostTest, WordWritesAreQueuedInBlocks) {
  info_.writeMode = kWriteModeSend;
  info_.blockSize = 32;
  QByteArray values;
  for (int i = 0; i < 140; ++i) values.append(static_cast<char>(i));
  EXPECT_EQ(Set("D", 100, values, 70), 3);
  EXPECT_EQ(Set("D", 0, QByteArray(128, 1), 64), 5);  // exactly two blocks more
  const std::vector<VarInfo> writes = Served();
  ASSERT_EQ(writes.size(), 5u);
  EXPECT_EQ(writes[0].addr, 100);
  EXPECT_EQ(writes[0].count, 32);
  EXPECT_EQ(writes[0].data, values.mid(0, 64));
  EXPECT_EQ(writes[1].addr, 132);
  EXPECT_EQ(writes[1].data, values.mid(64, 64));
  EXPECT_EQ(writes[2].addr, 164);
  EXPECT_EQ(writes[2].count, 6);
  EXPECT_EQ(writes[2].data, values.mid(128, 12));
  EXPECT_EQ(writes[1].addrText, QStringLiteral("132"));
  EXPECT_EQ(writes[3].addr, 0);
  EXPECT_EQ(writes[3].count, 32);
  EXPECT_EQ(writes[4].addr, 32);
  EXPECT_EQ(writes[4].count, 32);
}

TEST_F(HostTest, WriteModeTwoQueuesNothingForNothing) {
  info_.writeMode = kWriteModeSend;
  EXPECT_EQ(Set("D", 0, Bytes({1, 2}), 0), 0);
  EXPECT_EQ(Set("M", 0, Bytes({1}), -1), 0);
  EXPECT_EQ(Set("X", 0, Bytes({1, 2}), 1), 0);
  EXPECT_EQ(Set("D", 10000, Bytes({1, 2}), 1), 0);  // wholly past the area
  EXPECT_TRUE(Served().empty());
}

TEST_F(HostTest, FullWriteQueueIsReportedByItsSize) {
  info_.writeMode = kWriteModeSend;
  const VarInfo write = WordWrite("D", 0, {1});
  for (int i = 0; i < 1023; ++i) driver_.AddListWriteVar(&write);
  EXPECT_EQ(Set("M", 0, Bytes({1, 1, 1}), 3), 1024);
}

TEST_F(HostTest, WriteDroppedByAFullQueueNeverReachesTheImage) {
  info_.writeMode = kWriteModeSend;
  TakeTheLineDown();  // queued writes show in the image at once
  const VarInfo write = WordWrite("D", 0, {1});
  for (int i = 0; i < 1023; ++i) driver_.AddListWriteVar(&write);
  EXPECT_EQ(Set("D", 500, Bytes({7, 0, 8, 0}), 2), 1024);  // blockSize 8: one record, taken
  EXPECT_EQ(Set("D", 600, Bytes({9, 0}), 1), 1024);        // dropped
  EXPECT_EQ(Get("D", 500, 2), Bytes({7, 0, 8, 0}));
  EXPECT_EQ(Get("D", 600, 1), Bytes({0, 0}));
}

TEST_F(HostTest, ImageOnlyWrites) {
  info_.writeMode = 0;
  EXPECT_EQ(Set("D", 5, Bytes({0x34, 0x12}), 1), 1);
  EXPECT_TRUE(Served().empty());
  EXPECT_EQ(Get("D", 5, 1), Bytes({0x34, 0x12}));
  EXPECT_EQ(Set("X", 5, Bytes({1}), 1), 1);
  for (const int multi : {0, 1}) {
    info_.multiStation = multi;
    EXPECT_EQ(Set("TV", 3, Bytes({0x10, 0x27}), 1, 2), 1);
    EXPECT_EQ(Get("TV", 3, 1, 2), Bytes({0x10, 0x27})) << "multiStation " << multi;
  }
}

TEST_F(HostTest, QueuedWriteReachesTheImageWhenSentOrAtOnceWhileTheLineIsDown) {
  info_.writeMode = kWriteModeSend;
  Set("D", 1, Bytes({1, 0}), 1);
  EXPECT_EQ(Get("D", 1, 1), Bytes({0, 0}));  // not yet sent
  ComFrame *write = driver_.ComCommunication();
  ASSERT_NE(write, nullptr);
  EXPECT_EQ(Get("D", 1, 1), Bytes({1, 0}));  // sent
  QByteArray ack = controller_.Answer(write->request);
  ASSERT_EQ(driver_.DataCom(&ack), kResultGood);

  TakeTheLineDown();
  Set("D", 2, Bytes({2, 0}), 1);
  EXPECT_EQ(Get("D", 2, 1), Bytes({2, 0}));
}

TEST_F(HostTest, WriteBlockSizeBelowOneUsesOne) {
  info_.writeMode = kWriteModeSend;
  info_.blockSize = 0;
  EXPECT_EQ(Set("D", 0, Bytes({1, 0, 2, 0, 3, 0}), 3), 3);
}

// ---------------------------------------------------------------------------------------------
// Host reads

TEST_F(HostTest, ReadYieldsTheRequestedValuesInBothForms) {
  for (const int multi : {0, 1}) {
    SCOPED_TRACE(multi);
    info_.multiStation = multi;
    Set("T", 0, Bytes({1, 0, 0, 0, 0, 0, 0, 1}), 8, 3);  // T byte 0 holds 0x81
    EXPECT_EQ(Get("T", 0, 8, 3), Bytes({1, 0, 0, 0, 0, 0, 0, 1}));
    QByteArray out("leftover bytes");
    driver_.GetRegisterData(QStringLiteral("T"), 0, 3, out, 2);
    EXPECT_EQ(out, Bytes({1, 0}));  // the host's array is emptied first
    driver_.GetRegisterData(QStringLiteral("D"), 0, 3, out, 0);
    EXPECT_EQ(out, QByteArray());
  }
  EXPECT_EQ(Get("D", 0, 3, 55), QByteArray(6, 0));  // a station that never answered
}

TEST_F(HostTest, ReadOfANameOutsideTheTenLeavesTheArray) {
  QByteArray out("keep");
  EXPECT_EQ(driver_.GetRegisterData(QStringLiteral("tv"), 0, 0, out, 1), 1);
  EXPECT_EQ(out, QByteArray("keep"));
}

TEST(HostWithoutComInfo, NeutralResults) {
  Vantrel driver;
  const QList<VarConfig> vars = {Variable("D", 0, 1)};
  EXPECT_EQ(driver.ReCreatReadVarList(&vars), 0);
  VarInfo read = Block("D", 0, 1);
  EXPECT_EQ(driver.AddListOnceReadVar(&read), 0);
  EXPECT_EQ(read.count, 1);
  QByteArray out("keep");
  EXPECT_EQ(driver.GetRegisterData(QStringLiteral("D"), 0, 0, out, 1), 1);
  EXPECT_EQ(out, QByteArray("keep"));
  EXPECT_EQ(driver.SetRegisterData(QStringLiteral("D"), 0, 0, Bytes({1, 0}), 1), 0);
  const VarInfo write = WordWrite("D", 0, {1});
  EXPECT_EQ(driver.AddListWriteVar(&write), 1);  // needs no ComInfo
}

// ---------------------------------------------------------------------------------------------
// A whole session: configured variables polled, host writes sent, values read back.

TEST_F(HostTest, ControllerAndImageAgreeAfterASession) {
  info_.writeMode = kWriteModeSend;
  info_.blockSize = 16;
  for (int w = 0; w < 64; ++w)
    controller_.SetWord(2 * (100 + w), static_cast<std::uint16_t>(w * 3));
  controller_.SetWord(0x5D00 + 2 * 12, 0x0401);  // M 192 and M 202 on
  controller_.SetByte(0x6100 + 1, 0x22);         // T 9 and T 13 on
  controller_.SetWord(0x5000 + 2 * 3, 10000);
  const QList<VarConfig> vars = {Variable("D", 100, 64, "D100"), Variable("M", 192, 16, "120"),
                                 Variable("T", 8, 8, "8"), Variable("TV", 3, 1, "3"),
                                 Variable("D", 120, 4, "D120")};
  // T, M, TV, and one D block: D is cut into pieces of 8 x 16 words, and D 120 lies inside.
  EXPECT_EQ(driver_.ReCreatReadVarList(&vars), 4);
  for (int i = 0; i < 4; ++i) ASSERT_EQ(Exchange().result, 1);
  EXPECT_EQ(Get("D", 101, 2), Bytes({3, 0, 6, 0}));
  EXPECT_EQ(Get("M", 202, 1), Bytes({1}));
  EXPECT_EQ(Get("T", 9, 5), Bytes({1, 0, 0, 0, 1}));
  EXPECT_EQ(Get("TV", 3, 1), Bytes({0x10, 0x27}));

  // The host writes while polling goes on; a fault costs one retry.
  Set("D", 110, Bytes({0xCD, 0xAB, 0x01, 0x00}), 2);
  Set("M", 202, Bytes({0}), 1);
  Set("T", 8, Bytes({1}), 1);
  controller_.Schedule({Fault::BadBcc});
  for (int i = 0; i < 20; ++i) Exchange();
  EXPECT_EQ(controller_.Word(2 * 110), 0xABCD);
  EXPECT_EQ(controller_.Word(2 * 111), 1);
  EXPECT_EQ(controller_.Word(0x5D00 + 24), 0x0001);
  EXPECT_EQ(controller_.Byte(0x6101), 0x23);

  // After a full turn of the list, every polled element agrees with the controller.
  for (int w = 100; w < 164; ++w) {
    const std::uint16_t word = controller_.Word(2 * w);
    EXPECT_EQ(Get("D", w, 1), Bytes({word & 0xFF, word >> 8})) << "D" << w;
  }
  for (int bit = 192; bit < 208; ++bit) {
    EXPECT_EQ(Get("M", bit, 1), Bytes({(controller_.Word(0x5D18) >> (bit - 192)) & 1}));
  }
  for (int contact = 8; contact < 16; ++contact) {
    EXPECT_EQ(Get("T", contact, 1), Bytes({(controller_.Byte(0x6101) >> (contact - 8)) & 1}));
  }
  // The host's writes carry kind 0 and varId 0: they are one request to the callback, done
  // when its last record is.
  EXPECT_EQ(events_, (std::vector<Event>{{9, 0, 0, 1}}));
}

// Host threads rebuild, queue, write and read while the communication thread polls.
TEST_F(HostTest, HostCallsFromOtherThreadsDuringPolling) {
  info_.writeMode = kWriteModeSend;
  const QList<VarConfig> vars = {Variable("D", 0, 64), Variable("M", 0, 64), Variable("C", 0, 64)};
  driver_.ReCreatReadVarList(&vars);
  std::atomic<bool> done{false};
  std::thread host([&] {
    for (int i = 0; i < 200; ++i) {
      driver_.SetRegisterData(QStringLiteral("D"), 500 + i % 50, 0, Bytes({i, 0}), 1);
      QByteArray out;
      driver_.GetRegisterData(QStringLiteral("D"), 0, 0, out, 64);
      if (i % 40 == 0) driver_.ReCreatReadVarList(&vars);
      VarInfo read = Block("TV", i % 256, 1, 1, i);
      driver_.AddListOnceReadVar(&read);
    }
    done = true;
  });
  PollWhileHostWorks(done);
  host.join();
  EXPECT_EQ(controller_.Word(2 * (500 + 199 % 50)), 199);
}

}  // namespace
}  // namespace vantrel
