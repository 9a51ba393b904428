// The driver object's setup calls and the notification rule.
#include <gtest/gtest.h>

#include <vector>

#include "core/driver.h"
#include "support/printers.h"

namespace {

struct Notification {
  int tag, kind, varId, status;
  bool operator==(const Notification &) const = default;
};

std::vector<Notification> notifications;

void Record(int tag, int kind, int varId, int status) {
  notifications.push_back({tag, kind, varId, status});
}

void Other(int, int, int, int) {}

TEST(SetComInfo, ZeroesFieldsElevenAndFourteenOnly) {
  ComInfo info;
  qint32 *fields = &info.unused1;
  for (int i = 0; i < 19; ++i) fields[i] = 100 + i;
  Vantrel driver;
  driver.SetComInfo(&info);
  EXPECT_EQ(driver.comInfo(), &info);
  for (int i = 0; i < 19; ++i) {
    const bool zeroed = i + 1 == 11 || i + 1 == 14;
    EXPECT_EQ(fields[i], zeroed ? 0 : 100 + i) << "field " << i + 1;
  }
}

TEST(SetComInfo, SecondRecordReplacesTheFirstAndNullClears) {
  ComInfo first{}, second{};
  second.unused11 = 5;
  second.unused14 = 6;
  Vantrel driver;
  EXPECT_EQ(driver.comInfo(), nullptr);
  driver.SetComInfo(&first);
  driver.SetComInfo(&second);
  EXPECT_EQ(driver.comInfo(), &second);
  EXPECT_EQ(second.unused11, 0);
  EXPECT_EQ(second.unused14, 0);
  driver.SetComInfo(nullptr);
  EXPECT_EQ(driver.comInfo(), nullptr);
}

TEST(FlashLocalRegister, StoresItsValuesAndLeavesTheImageAlone) {
  ComInfo info{};
  Vantrel driver;
  driver.SetComInfo(&info);
  VarInfo write;
  write.area = QStringLiteral("D");
  write.addr = 3;
  write.count = 1;
  write.data = Bytes({0x34, 0x12});
  driver.WriteLocalRegister(write);
  driver.FlashLocalRegister(1, -2, 3);
  EXPECT_EQ(driver.flashParams(), (std::array<int, 3>{1, -2, 3}));
  QByteArray out;
  driver.ReadLocalRegister(QStringLiteral("D"), 0, 3, 1, out);
  EXPECT_EQ(out, Bytes({0x34, 0x12}));
}

// Notification rule: a request leaves its queue when its last entry does.
class NotificationTest : public testing::Test {
 protected:
  void SetUp() override {
    notifications.clear();
    info_.callbackTag = 77;
    driver_.SetComInfo(&info_);
  }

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

  // The head leaves the queue, as DataCom removes it, and is reported if its request is done.
  void Leave(bool failed = false) {
    if (const auto notification = queue_.TakeHead(failed)) driver_.Report(*notification);
  }

  ComInfo info_{};
  Vantrel driver_;
  vantrel::VarQueue queue_;
};

TEST_F(NotificationTest, NoCallbackNoNotification) {
  Queue({Entry(1, 1)});
  Leave();
  EXPECT_TRUE(queue_.empty());
  EXPECT_TRUE(notifications.empty());
}

TEST_F(NotificationTest, ReportsTheLastEntryOfARequestOnly) {
  driver_.RegistCallBackFuncIntf(Record, 5);
  Queue({Entry(3, 9), Entry(3, 8), Entry(3, 9)});
  Leave();  // another entry of request (3, 9) is still queued
  EXPECT_TRUE(notifications.empty());
  Leave();  // same kind, other varId: a request of its own
  Leave();
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 3, 8, 1}, {77, 3, 9, 1}}));
}

TEST_F(NotificationTest, SameVarIdOfAnotherKindIsAnotherRequest) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  Queue({Entry(1, 4), Entry(2, 4)});
  Leave();
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 1, 4, 1}}));
}

TEST_F(NotificationTest, AbandonedRequestReportsStatusTwo) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  Queue({Entry(0, 1), Entry(0, 2)});
  Leave(true);
  Leave(false);
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 0, 1, 2}, {77, 0, 2, 1}}));
}

TEST_F(NotificationTest, SplitRequestWithAnyAbandonedEntryReportsStatusTwo) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  Queue({Entry(4, 4), Entry(4, 4), Entry(4, 4), Entry(5, 5)});
  Leave(false);
  Leave(true);  // the middle block of the request fails
  Leave(false);
  Leave(false);
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 4, 4, 2}, {77, 5, 5, 1}}));
  // The failure is forgotten once its request has been reported.
  Queue({Entry(4, 4)});
  Leave(false);
  EXPECT_EQ(notifications.back(), (Notification{77, 4, 4, 1}));
}

TEST_F(NotificationTest, RegistrationReplacesTheEarlierOneAndKeepsItsContext) {
  driver_.RegistCallBackFuncIntf(Other, 1);
  driver_.RegistCallBackFuncIntf(Record, 42);
  EXPECT_EQ(driver_.callbackContext(), 42);
  Queue({Entry(6, 6)});
  Leave();
  // The context is not passed on: the first argument is ComInfo's callbackTag.
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 6, 6, 1}}));
}

TEST_F(NotificationTest, EmptyQueueOrNoComInfoNotifiesNothing) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  Leave();
  driver_.SetComInfo(nullptr);
  Queue({Entry(1, 1)});
  Leave();
  EXPECT_TRUE(notifications.empty());
}

}  // namespace
