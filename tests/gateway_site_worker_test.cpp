// A site's line worker: vantrel-gateway started as a site's supervisor starts it, in front of
// vantrel-sim, with the test at the channel's other end as the supervisor. It greets, sends
// its image after each scan, answers the supervisor's requests from the controller, says when
// the line stops answering, and ends when the supervisor goes or breaks the channel.
#include <gtest/gtest.h>

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QTemporaryDir>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "gateway/site/channel_check.h"
#include "gateway/site/frame_encoder.h"
#include "gateway/site/frame_reader.h"
#include "gateway/site/worker_process.h"
#include "support/gateway_process.h"
#include "support/program_run.h"

namespace vantrel::gateway {
namespace {

using testing_support::kProgramWaitMs;
using testing_support::ServingProcess;

constexpr std::uint8_t kUnit = 5;
const std::string kLine = "press";

// The supervisor's end of a worker's channel.
class Supervisor {
 public:
  explicit Supervisor(int fd) : fd_(fd), check_(site::ChannelCheck::AtSupervisor(kUnit, kLine)) {}

  // The next message from the worker; nothing when none came within kProgramWaitMs, the channel
  // closed, or what came breaks it (said as a failure).
  std::optional<site::Message> Next() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kProgramWaitMs);
    for (;;) {
      if (std::optional<site::Message> message = reader_.Next()) {
        const std::string why = check_.See(*message);
        EXPECT_EQ(why, "");
        return message;
      }
      if (!reader_.Error().empty()) {
        ADD_FAILURE() << reader_.Error();
        return std::nullopt;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return std::nullopt;
      }
      char buffer[65536];
      const ssize_t got = ::read(fd_, buffer, sizeof buffer);
      if (got <= 0) return std::nullopt;
      reader_.Feed(buffer, static_cast<std::size_t>(got));
    }
  }

  // The next message of type T for which pred holds, others passed over.
  template <typename T>
  std::optional<T> NextOf(const std::function<bool(const T &)> &pred = nullptr) {
    while (std::optional<site::Message> message = Next()) {
      if (const T *m = std::get_if<T>(&*message); m != nullptr && (!pred || pred(*m))) return *m;
    }
    return std::nullopt;
  }

  bool Send(const site::Message &message) {
    std::string frame, why;
    if (!site::AppendFrame(message, frame, why)) {
      ADD_FAILURE() << why;
      return false;
    }
    return ::write(fd_, frame.data(), frame.size()) == static_cast<ssize_t>(frame.size());
  }

 private:
  int fd_;
  site::FrameReader reader_;
  site::ChannelCheck check_;
};

// The holding registers' block from address 0 of an image, if it has one.
std::optional<site::ImageBlock> HoldingFromZero(const site::Image &image) {
  for (const site::ImageBlock &block : image.blocks) {
    if (block.table == Table::HoldingRegisters && block.first == 0) return block;
  }
  return std::nullopt;
}

class SiteWorkerRun : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    const QString presets = testing_support::WriteFile(QDir(dir_.path()), "presets.json",
                                                       R"({"D0": 11, "D1": 12, "D100": 1234})");
    sim_ = std::make_unique<ServingProcess>(
        QStringLiteral(VANTREL_SIM_PATH),
        QStringList{QStringLiteral("--memory"), presets, QStringLiteral("--tcp"),
                    QStringLiteral("127.0.0.1:0")},
        QStringLiteral("listening on tcp "));
    const QString where = sim_->Where();
    ASSERT_FALSE(where.isEmpty());
    worker_ = std::make_unique<WorkerProcess>(
        QStringLiteral(VANTREL_GATEWAY_PATH),
        QStringList{QStringLiteral("--tcp"), where, QStringLiteral("--poll"),
                    QStringLiteral("D0:4"), QStringLiteral("--interval"), QStringLiteral("100"),
                    QStringLiteral("--timeout"), QStringLiteral("1000"),
                    QStringLiteral("--site-unit"), QString::number(kUnit),
                    QStringLiteral("--site-line"), QString::fromStdString(kLine)} +
            Extra());
    QString error;
    ASSERT_TRUE(worker_->Start(error)) << error.toStdString();
    supervisor_ = std::make_unique<Supervisor>(worker_->channel());
    const std::optional<site::Hello> hello = supervisor_->NextOf<site::Hello>();
    ASSERT_TRUE(hello);
    EXPECT_EQ(*hello, (site::Hello{site::kVersion, kUnit, kLine}));
  }

  // More of the worker's options, after the fixture's.
  virtual QStringList Extra() { return {}; }

  // Waits for the worker's end; how it ended.
  QString Ended() {
    pollfd p{worker_->exited(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, kProgramWaitMs), 1) << "the worker did not end";
    return worker_->Reap();
  }

  QTemporaryDir dir_;
  std::unique_ptr<ServingProcess> sim_;
  std::unique_ptr<WorkerProcess> worker_;
  std::unique_ptr<Supervisor> supervisor_;
};

TEST_F(SiteWorkerRun, SendsItsImageAndAnswersTheSupervisorsRequests) {
  // The poll list's first scan: D0-D3 as holding (and input) registers 0-3, read well.
  const std::optional<site::Image> image = supervisor_->NextOf<site::Image>(
      [](const site::Image &i) { return HoldingFromZero(i).has_value(); });
  ASSERT_TRUE(image);
  EXPECT_EQ(*HoldingFromZero(*image),
            (site::ImageBlock{Table::HoldingRegisters, 0, false, {11, 12, 0, 0}}));

  // What the image does not hold, from the controller.
  ASSERT_TRUE(supervisor_->Send(site::Request{7, kReadHoldingRegisters, 100, 1, 0, 0, {}}));
  EXPECT_EQ(supervisor_->NextOf<site::Reply>(), (site::Reply{7, 0, {1234}}));
  // A write, then the image after it holds what was written.
  ASSERT_TRUE(supervisor_->Send(site::Request{8, kWriteSingleRegister, 2, 1, 0, 0, {99}}));
  EXPECT_EQ(supervisor_->NextOf<site::Reply>(), (site::Reply{8, 0, {}}));
  EXPECT_TRUE(supervisor_->NextOf<site::Image>([](const site::Image &i) {
    const std::optional<site::ImageBlock> block = HoldingFromZero(i);
    return block && block->values.size() == 4 && block->values[2] == 99;
  }));
  // An address no table maps: refused as a Modbus client's request is.
  ASSERT_TRUE(supervisor_->Send(site::Request{9, kReadHoldingRegisters, 20000, 1, 0, 0, {}}));
  EXPECT_EQ(supervisor_->NextOf<site::Reply>(),
            (site::Reply{9, Code(Exception::IllegalDataAddress), {}}));

  // The controller gone: the line's state, and an image whose every block failed.
  sim_->Stop(SIGKILL);
  const std::optional<site::LineState> down = supervisor_->NextOf<site::LineState>();
  ASSERT_TRUE(down);
  EXPECT_NE(down->state, site::LineHealth::Up);
  EXPECT_GT(down->since, 0);
  EXPECT_FALSE(down->reason.empty());
  const std::optional<site::Image> failed = supervisor_->NextOf<site::Image>();
  ASSERT_TRUE(failed);
  ASSERT_FALSE(failed->blocks.empty());
  for (const site::ImageBlock &block : failed->blocks) EXPECT_TRUE(block.failed);
  // Meanwhile a request is refused at once, as the line's own clients' are.
  ASSERT_TRUE(supervisor_->Send(site::Request{10, kReadHoldingRegisters, 100, 1, 0, 0, {}}));
  EXPECT_EQ(supervisor_->NextOf<site::Reply>(),
            (site::Reply{10, Code(Exception::GatewayTargetFailed), {}}));
}

TEST_F(SiteWorkerRun, EndsWhenTheSupervisorGoes) {
  ::shutdown(worker_->channel(), SHUT_WR);
  EXPECT_EQ(Ended(), QStringLiteral("exit status 0"));
}

TEST_F(SiteWorkerRun, EndsWhenTheSupervisorBreaksTheChannel) {
  const char zeroLength[4] = {0, 0, 0, 0};
  ASSERT_EQ(::write(worker_->channel(), zeroLength, 4), 4);
  EXPECT_EQ(Ended(), QStringLiteral("exit status 0"));
}

TEST_F(SiteWorkerRun, WithoutTheSitesBrokerSendsNoSamplesAndRefusesSets) {
  ASSERT_TRUE(supervisor_->Send(site::Set{3, "D0", "5"}));
  // Its images, then the set's outcome; no sample on the way.
  std::optional<site::Message> next;
  do {
    next = supervisor_->Next();
  } while (next && std::holds_alternative<site::Image>(*next));
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, site::Message(site::SetResult{3, "D0", "failed: no MQTT on this line"}));
}

// A worker of a site with a broker: its tags to the supervisor as samples, its sets from there.
class SiteWorkerSamples : public SiteWorkerRun {
 protected:
  QStringList Extra() override {
    const QString tags =
        testing_support::WriteFile(QDir(dir_.path()), "tags.json",
                                   R"([{"name": "speed", "address": "D100", "writable": true}])");
    return {QStringLiteral("--tags"), tags, QStringLiteral("--site-mqtt-interval"),
            QStringLiteral("0")};
  }

  // The payloads of the next samples of these names, others passed over; within
  // kProgramWaitMs, the images that come meanwhile passed over too.
  std::map<std::string, std::string> NextSamplesOf(const std::set<std::string> &names) {
    std::map<std::string, std::string> samples;
    const QDeadlineTimer deadline(kProgramWaitMs);
    while (samples.size() < names.size() && !deadline.hasExpired()) {
      const std::optional<site::Message> next = supervisor_->Next();
      if (!next) break;
      if (const auto *sample = std::get_if<site::Sample>(&*next)) {
        if (names.count(sample->name) != 0) samples.emplace(sample->name, sample->payload);
      }
    }
    return samples;
  }
};

// What payload holds, as the gateway writes it: "\"value\": 77".
bool Holds(const std::string &payload, const std::string &text) {
  return payload.find(text) != std::string::npos;
}

TEST_F(SiteWorkerSamples, SendsItsTagsAsSamplesAndTakesSets) {
  // The tag and the polled elements, as a gateway of the line alone publishes them.
  std::map<std::string, std::string> samples = NextSamplesOf({"speed", "D0", "D1"});
  EXPECT_TRUE(Holds(samples["speed"], "\"value\": 1234")) << samples["speed"];
  EXPECT_TRUE(Holds(samples["D0"], "\"value\": 11")) << samples["D0"];
  EXPECT_TRUE(Holds(samples["D1"], "\"value\": 12")) << samples["D1"];
  // A set checked and written as a gateway's: its outcome to the set's id.
  ASSERT_TRUE(supervisor_->Send(site::Set{41, "D0", "5"}));
  EXPECT_EQ(supervisor_->NextOf<site::SetResult>(),
            (site::SetResult{41, "D0", "failed: not writable"}));
  ASSERT_TRUE(supervisor_->Send(site::Set{42, "speed", "77"}));
  EXPECT_EQ(supervisor_->NextOf<site::SetResult>(), (site::SetResult{42, "speed", "done"}));
  samples = NextSamplesOf({"speed"});
  EXPECT_TRUE(Holds(samples["speed"], "\"value\": 77")) << samples["speed"];
  // The controller gone: each tag bad, with the line's reason.
  sim_->Stop(SIGKILL);
  samples = NextSamplesOf({"speed", "D0"});
  EXPECT_TRUE(Holds(samples["speed"], "\"reason\": \"line ")) << samples["speed"];
  EXPECT_TRUE(Holds(samples["D0"], "\"reason\": \"line ")) << samples["D0"];
}

}  // namespace
}  // namespace vantrel::gateway
