// The driver object's setup calls, and the notification rule of the write and one-shot read
// queues. How the callback reports through polling is in polling_test.cpp.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <vector>

#include "core/driver.h"
#include "lists/var_list.h"
#include "support/printers.h"

namespace vantrel {

static void PrintTo(const Notification &n, std::ostream *os) {
  *os << "{kind " << n.kind << ", varId " << n.varId << ", status " << n.status << "}";
}

}  // namespace vantrel

namespace {

using vantrel::kResultNoRequest;
using vantrel::kStatusAbandoned;
using vantrel::kStatusDone;
using vantrel::Notification;

// A cyclic block the driver can always encode, to see which ComInfo record it works on.
VarInfo ReadBlock() {
  VarInfo block;
  block.area = QStringLiteral("D");
  block.count = 1;
  return block;
}

TEST(SetComInfo, ZeroesFieldsElevenAndFourteenOnly) {
  ComInfo info;
  qint32 *fields = &info.unused1;
  for (int i = 0; i < 19; ++i) fields[i] = 100 + i;
  Vantrel driver;
  driver.SetComInfo(&info);
  for (int i = 0; i < 19; ++i) {
    const bool zeroed = i + 1 == 11 || i + 1 == 14;
    EXPECT_EQ(fields[i], zeroed ? 0 : 100 + i) << "field " << i + 1;
  }
  // The driver keeps this record: encoding a request sets its frame counters.
  const VarInfo block = ReadBlock();
  driver.AddListReadVar(&block);
  ASSERT_NE(driver.ComCommunication(), nullptr);
  EXPECT_EQ(info.framesPerVar, 1);
  EXPECT_EQ(info.framesDone, 0);
}

TEST(SetComInfo, SecondRecordReplacesTheFirstAndNullClears) {
  ComInfo first{}, second{};
  second.unused11 = 5;
  second.unused14 = 6;
  Vantrel driver;
  const VarInfo block = ReadBlock();
  driver.AddListReadVar(&block);
  EXPECT_EQ(driver.ComCommunication(), nullptr);  // nothing is sent without a record
  driver.SetComInfo(&first);
  driver.SetComInfo(&second);
  EXPECT_EQ(second.unused11, 0);
  EXPECT_EQ(second.unused14, 0);
  ASSERT_NE(driver.ComCommunication(), nullptr);
  EXPECT_EQ(second.framesPerVar, 1);
  EXPECT_EQ(first.framesPerVar, 0);  // the first record is no longer used

  driver.SetComInfo(nullptr);
  EXPECT_EQ(driver.ComCommunication(), nullptr);
  const QByteArray nothing;
  EXPECT_EQ(driver.DataCom(&nothing), kResultNoRequest);
}

TEST(FlashLocalRegister, StoresItsValuesAndLeavesTheImageAlone) {
  ComInfo info{};
  info.writeMode = 0;  // image only
  Vantrel driver;
  driver.SetComInfo(&info);
  ASSERT_EQ(driver.SetRegisterData(QStringLiteral("D"), 3, 0, Bytes({0x34, 0x12}), 1), 1);
  driver.FlashLocalRegister(1, -2, 3);
  EXPECT_EQ(driver.flashParams(), (std::array<int, 3>{1, -2, 3}));
  QByteArray out;
  driver.GetRegisterData(QStringLiteral("D"), 3, 0, out, 1);
  EXPECT_EQ(out, Bytes({0x34, 0x12}));
}

// Notification rule: a request leaves its queue when its last entry does.
class NotificationTest : public testing::Test {
 protected:
  static VarInfo Entry(int kind, int varId) {
    VarInfo entry;
    entry.kind = kind;
    entry.varId = varId;
    entry.op = 1;
    return entry;
  }

  void Queue(std::initializer_list<VarInfo> entries) {
    for (const VarInfo &entry : entries) queue_.push_back(entry);
  }

  // The head leaves the queue, as DataCom removes it; what the host is to be told, if anything.
  std::optional<Notification> Leave(bool failed = false) { return queue_.TakeHead(failed); }

  vantrel::VarQueue queue_;
};

TEST_F(NotificationTest, ReportsTheLastEntryOfARequestOnly) {
  Queue({Entry(3, 9), Entry(3, 8), Entry(3, 9)});
  EXPECT_EQ(Leave(), std::nullopt);  // another entry of request (3, 9) is still queued
  EXPECT_EQ(Leave(), (Notification{3, 8, kStatusDone}));  // same kind, other varId
  EXPECT_EQ(Leave(), (Notification{3, 9, kStatusDone}));
  EXPECT_TRUE(queue_.empty());
}

TEST_F(NotificationTest, SameVarIdOfAnotherKindIsAnotherRequest) {
  Queue({Entry(1, 4), Entry(2, 4)});
  EXPECT_EQ(Leave(), (Notification{1, 4, kStatusDone}));
}

TEST_F(NotificationTest, AbandonedRequestReportsStatusTwo) {
  Queue({Entry(0, 1), Entry(0, 2)});
  EXPECT_EQ(Leave(true), (Notification{0, 1, kStatusAbandoned}));
  EXPECT_EQ(Leave(false), (Notification{0, 2, kStatusDone}));
}

TEST_F(NotificationTest, SplitRequestWithAnyAbandonedEntryReportsStatusTwo) {
  Queue({Entry(4, 4), Entry(4, 4), Entry(4, 4), Entry(5, 5)});
  EXPECT_EQ(Leave(false), std::nullopt);
  EXPECT_EQ(Leave(true), std::nullopt);  // the middle block of the request fails
  EXPECT_EQ(Leave(false), (Notification{4, 4, kStatusAbandoned}));
  EXPECT_EQ(Leave(false), (Notification{5, 5, kStatusDone}));
  // The failure is forgotten once its request has been reported.
  Queue({Entry(4, 4)});
  EXPECT_EQ(Leave(false), (Notification{4, 4, kStatusDone}));
}

TEST_F(NotificationTest, EmptyQueueNotifiesNothing) {
  EXPECT_EQ(Leave(), std::nullopt);
  EXPECT_EQ(Leave(true), std::nullopt);
  // Nor does a failure on an empty queue stick to a later request.
  Queue({Entry(0, 0)});
  EXPECT_EQ(Leave(), (Notification{0, 0, kStatusDone}));
}

}  // namespace
