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

// Notification rule: the head of a queue is about to leave it.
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

  ComInfo info_{};
  Vantrel driver_;
};

TEST_F(NotificationTest, NoCallbackNoNotification) {
  driver_.NotifyHeadLeaving({Entry(1, 1)});
  EXPECT_TRUE(notifications.empty());
}

TEST_F(NotificationTest, ReportsTheLastEntryOfARequestOnly) {
  driver_.RegistCallBackFuncIntf(Record, 5);
  vantrel::VarList queue{Entry(3, 9), Entry(3, 8), Entry(3, 9)};
  driver_.NotifyHeadLeaving(queue);  // another entry of request (3, 9) is still queued
  EXPECT_TRUE(notifications.empty());
  queue.pop_front();
  driver_.NotifyHeadLeaving(queue);  // same kind, other varId: its own request
  queue.pop_front();
  driver_.NotifyHeadLeaving(queue);
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 3, 8, 1}, {77, 3, 9, 1}}));
}

TEST_F(NotificationTest, SameVarIdOfAnotherKindIsAnotherRequest) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  driver_.NotifyHeadLeaving({Entry(1, 4), Entry(2, 4)});
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 1, 4, 1}}));
}

TEST_F(NotificationTest, StatusTwoWhileCommunicationHasFailed) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  driver_.setCommFailed(true);
  driver_.NotifyHeadLeaving({Entry(0, 1)});
  driver_.setCommFailed(false);
  driver_.NotifyHeadLeaving({Entry(0, 2)});
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 0, 1, 2}, {77, 0, 2, 1}}));
}

TEST_F(NotificationTest, RegistrationReplacesTheEarlierOneAndKeepsItsContext) {
  driver_.RegistCallBackFuncIntf(Other, 1);
  driver_.RegistCallBackFuncIntf(Record, 42);
  EXPECT_EQ(driver_.callbackContext(), 42);
  driver_.NotifyHeadLeaving({Entry(6, 6)});
  // The context is not passed on: the first argument is ComInfo's callbackTag.
  EXPECT_EQ(notifications, (std::vector<Notification>{{77, 6, 6, 1}}));
}

TEST_F(NotificationTest, EmptyQueueOrNoComInfoNotifiesNothing) {
  driver_.RegistCallBackFuncIntf(Record, 0);
  driver_.NotifyHeadLeaving({});
  driver_.SetComInfo(nullptr);
  driver_.NotifyHeadLeaving({Entry(1, 1)});
  EXPECT_TRUE(notifications.empty());
}

}  // namespace
