// A site's line workers as processes: the channel on descriptor 3, how a worker ended, a stop
// that a worker ignores, and that a worker's end closes its channel while others run. The workers
// here are shell scripts, which is all a process's plumbing needs. And the wait before a
// worker that ended is started again.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "gateway/site/restart_backoff.h"
#include "gateway/site/worker_process.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;
constexpr int kWaitMs = 10000;  // for an end that is sure to come

// A worker running script; the arguments after it ($1 ...) are the worker's own.
WorkerProcess Script(const char *script) {
  return WorkerProcess(QStringLiteral("/bin/sh"),
                       {QStringLiteral("-c"), QString::fromLatin1(script), QStringLiteral("sh")});
}

// Waits until fd is readable; false after kWaitMs.
bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, kWaitMs) == 1;
}

// What the channel holds until its other end closes.
std::string ReadAll(int fd) {
  std::string text;
  char buffer[256];
  while (Readable(fd)) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

TEST(SiteWorkerProcess, TalksOnDescriptorThreeAndSaysHowItEnded) {
  // It is told where its channel is, and answers on it what it was sent.
  WorkerProcess worker = Script("read line <&3; echo \"$1 $2: $line\" >&3; exit 3");
  QString error;
  ASSERT_TRUE(worker.Start(error)) << error.toStdString();
  ASSERT_TRUE(worker.running());
  ASSERT_EQ(::write(worker.channel(), "hello\n", 6), 6);
  EXPECT_EQ(ReadAll(worker.channel()), "--site-worker 3: hello\n");
  ASSERT_TRUE(Readable(worker.exited()));
  EXPECT_EQ(worker.Reap(), QStringLiteral("exit status 3"));
  EXPECT_FALSE(worker.running());
  EXPECT_EQ(worker.channel(), -1);
  // And again, as a site starts a worker that ended.
  ASSERT_TRUE(worker.Start(error)) << error.toStdString();
  ASSERT_EQ(::write(worker.channel(), "again\n", 6), 6);
  EXPECT_EQ(ReadAll(worker.channel()), "--site-worker 3: again\n");
  EXPECT_EQ(worker.Reap(), QStringLiteral("exit status 3"));
}

TEST(SiteWorkerProcess, AStopIsATermThenAKill) {
  WorkerProcess polite = Script("exec sleep 100");
  WorkerProcess deaf = Script("trap '' TERM; echo ready >&3; while :; do sleep 1; done");
  QString error;
  ASSERT_TRUE(polite.Start(error)) << error.toStdString();
  ASSERT_TRUE(deaf.Start(error)) << error.toStdString();
  ASSERT_TRUE(Readable(deaf.channel()));  // its trap is set
  EXPECT_EQ(polite.Stop(5s), QStringLiteral("signal 15"));
  EXPECT_EQ(deaf.Stop(200ms), QStringLiteral("signal 9"));
}

// Two workers at once: the first's end closes its channel, though the second, started after it
// from the same process, still runs.
TEST(SiteWorkerProcess, AWorkersEndClosesItsChannelWhileOthersRun) {
  WorkerProcess first = Script("read line <&3");
  WorkerProcess second = Script("exec sleep 100");
  QString error;
  ASSERT_TRUE(first.Start(error)) << error.toStdString();
  ASSERT_TRUE(second.Start(error)) << error.toStdString();
  ASSERT_EQ(::write(first.channel(), "end\n", 4), 4);
  ASSERT_TRUE(Readable(first.channel()));
  char byte = 0;
  EXPECT_EQ(::read(first.channel(), &byte, 1), 0);  // closed, not held open by the second
  EXPECT_EQ(first.Reap(), QStringLiteral("exit status 0"));
}

TEST(SiteWorkerProcess, AProgramThatIsNotThereIsSaid) {
  WorkerProcess worker(QStringLiteral("/nonexistent/vantrel-gateway"), {});
  QString error;
  EXPECT_FALSE(worker.Start(error));
  EXPECT_EQ(error, QStringLiteral("cannot start /nonexistent/vantrel-gateway: No such file or "
                                  "directory"));
  EXPECT_FALSE(worker.running());
}

TEST(SiteRestartBackoff, DoublesWhileWorkersEndSoonAndStartsOverAfterAGoodRun) {
  RestartBackoff backoff;
  const auto soon = 2s;
  EXPECT_EQ(backoff.After(soon), 1s);
  EXPECT_EQ(backoff.After(soon), 2s);
  EXPECT_EQ(backoff.After(soon), 4s);
  for (int i = 0; i < 10; ++i) backoff.After(soon);
  EXPECT_EQ(backoff.After(soon), 60s);
  EXPECT_EQ(backoff.After(10min), 1s);
  EXPECT_EQ(backoff.After(soon), 2s);
}

}  // namespace
}  // namespace vantrel::gateway
