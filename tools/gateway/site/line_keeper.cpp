/*
 * Runs one worker process from a thread of its own and carries messages between it and the server.
 * Keep starts the worker, lets Serve poll its channel until something ends it, cleans up, waits
 * and starts again. Forward, SendSet and AskMetrics only append frames to outbox_ under mutex_ and
 * wake that thread through an eventfd; Serve writes them out with Flush and hands what comes back
 * to Take. Frames are accepted only while connected_ is true, and that is what lets the cleanup
 * after a worker's end answer every request still pending.
 */
#include "gateway/site/line_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>
#include <variant>

#include "gateway/modbus/modbus_facts.h"
#include "gateway/site/channel_check.h"
#include "gateway/site/frame_encoder.h"
#include "gateway/site/frame_reader.h"

namespace vantrel::gateway {

namespace {

using Clock = std::chrono::steady_clock;

// A worker given this long to end after a TERM before it is killed.
constexpr std::chrono::milliseconds kStopGrace{3000};

// The channel's image tells only failed from good, so no span here is NotRead.
std::vector<ImageSpan> SpansOf(const site::Image &image) {
  std::vector<ImageSpan> spans;
  spans.reserve(image.blocks.size());
  for (const site::ImageBlock &block : image.blocks) {
    spans.push_back(ImageSpan{block.table, block.first, block.values,
                              block.failed ? SpanState::Failed : SpanState::Good});
  }
  return spans;
}

}  // namespace

LineKeeper::LineKeeper(KeptLine settings, Answers &server, host::Output &output)
    : settings_(std::move(settings)),
      server_(server),
      output_(output),
      worker_(settings_.program,
              settings_.arguments + QStringList{QStringLiteral("--site-unit"),
                                                QString::number(settings_.unit),
                                                QStringLiteral("--site-line"), settings_.name}) {}

LineKeeper::~LineKeeper() {
  // The thread polls and reads wake_, so it has to be joined before the descriptor is closed.
  Stop();
  if (wake_ >= 0) ::close(wake_);
}

bool LineKeeper::Start(QString &error) {
  // Made before the thread, which polls it from its first round. If this fails there is no thread,
  // and Stop returns at once.
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    error = QStringLiteral("line %1: %2")
                .arg(settings_.name, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  thread_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "line");
    Keep();
  });
  return true;
}

void LineKeeper::Stop() {
  if (!thread_.joinable()) return;
  // Set before the wake: a thread woken first could find stopping_ still false and go back to
  // sleep with the wake used up.
  stopping_ = true;
  Wake();
  thread_.join();
}

void LineKeeper::Wake() {
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // Full only when woken already.
  }
}

bool LineKeeper::Rest(std::chrono::milliseconds wait) {
  pollfd p{wake_, POLLIN, 0};
  // The deadline is fixed, so a wake that is not a stop does not lengthen the rest: woken 300 ms
  // into 1000, it sleeps for the 700 left.
  const auto until = Clock::now() + wait;
  while (!stopping_.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) return true;
    if (::poll(&p, 1, static_cast<int>(left.count())) > 0) {
      std::uint64_t count = 0;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Nothing to take: woken by another.
      }
    }
  }
  return false;
}

void LineKeeper::Keep() {
  bool first = true;
  while (!stopping_.load()) {
    QString error;
    const Clock::time_point started = Clock::now();
    std::string why;
    if (!worker_.Start(error)) {
      why = error.toStdString();
      if (mqtt_ != nullptr) mqtt_->WorkerDown();
    } else {
      if (!first) {
        restarts_.fetch_add(1);
        output_.Complain(QStringLiteral("line %1: worker started again").arg(settings_.name));
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        outbox_.clear();
        connected_ = true;
      }
      why = Serve();
      {
        // Must come before FailPending and Abandon. Forward and AskMetrics add their entries under
        // this lock and only while connected_ is true, so once it is false no request can slip in
        // behind the cleanup and wait for an answer that never comes.
        const std::lock_guard<std::mutex> lock(mutex_);
        connected_ = false;
        outbox_.clear();
      }
      line_.serving = false;
      line_.image.Clear();
      FailPending();
      metricsAsks_.Abandon();
      // A site that stops leaves its tags as a gateway that stops does.
      if (mqtt_ != nullptr && !stopping_.load()) mqtt_->WorkerDown();
      // Called even when the worker ended by itself or a stop was asked for, so no worker is left
      // behind on either way out.
      const QString how = worker_.Stop(kStopGrace);
      if (stopping_.load()) return;
      why += " (" + how.toStdString() + ")";
    }
    first = false;
    // The time handed over runs from before the worker's start to after its stop, the grace
    // included.
    const auto wait = backoff_.After(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started));
    output_.Complain(QStringLiteral("line %1: worker ended: %2; starting it again in %3 s")
                         .arg(settings_.name, QString::fromStdString(why))
                         .arg(static_cast<double>(wait.count()) / 1000));
    if (!Rest(wait)) return;
  }
}

std::string LineKeeper::Serve() {
  const int channel = worker_.channel();
  ::fcntl(channel, F_SETFL, ::fcntl(channel, F_GETFL) | O_NONBLOCK);
  site::FrameReader reader;
  site::ChannelCheck check = site::ChannelCheck::AtSupervisor(
      static_cast<std::uint8_t>(settings_.unit), settings_.name.toStdString());
  bool lineUp = true;  // until the worker says otherwise
  char buffer[65536];
  host::SpinWait spin(spin_);
  while (!stopping_.load()) {
    bool sending = false;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      sending = !outbox_.empty();
    }
    // POLLOUT is asked for only while frames wait; a channel with room is always writable, and the
    // poll would otherwise return at once every round.
    pollfd fds[3] = {{channel, static_cast<short>(POLLIN | (sending ? POLLOUT : 0)), 0},
                     {worker_.exited(), POLLIN, 0},
                     {wake_, POLLIN, 0}};
    // While requests and answers come quickly, the next is looked for before sleeping, as the
    // site's server loops do.
    int n = 0;
    if (!spin.Poll([&] { return (n = ::poll(fds, 3, 0)) != 0; })) {
      n = ::poll(fds, 3, -1);
      if (n > 0) spin.Woke();
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::string("poll: ") + std::strerror(errno);
    }
    // Emptied before the next round looks at the outbox. A frame appended after that look has its
    // wake still in the eventfd, so the poll returns instead of sleeping on it.
    if (fds[2].revents != 0) {
      std::uint64_t count = 0;
      if (::read(wake_, &count, sizeof count) < 0) {
        // Taken by another look.
      }
    }
    if ((fds[0].revents & POLLOUT) != 0 && !Flush()) {
      return "cannot write to the worker: " + std::string(std::strerror(errno));
    }
    // The channel comes before the exit: a worker that wrote its last messages and ended has them
    // read first, and "it ended" is said only when the channel has nothing to report.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      const ssize_t got = ::read(channel, buffer, sizeof buffer);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) return got == 0 ? "its channel closed" : std::strerror(errno);
      reader.Feed(buffer, static_cast<std::size_t>(got));
      // Messages that came whole before a broken frame are still taken; the reader's error is
      // looked at after them.
      while (std::optional<site::Message> message = reader.Next()) {
        if (std::string why = check.See(*message); !why.empty()) return why;
        const bool hello = std::holds_alternative<site::Hello>(*message);
        const auto *state = std::get_if<site::LineState>(&*message);
        if (state != nullptr) lineUp = state->state == site::LineHealth::Up;
        Take(std::move(*message));
        // Set after Take, so the message has been dealt with before requests see the line's new
        // state.
        if (hello || state != nullptr) line_.serving = lineUp;
        // Emptied before it is called, so the greeting of a restarted worker does not call it
        // again.
        if (hello && firstGreeting_) std::exchange(firstGreeting_, nullptr)();
      }
      // Once for each read, so the samples that came together are published together.
      if (mqtt_ != nullptr) mqtt_->Flush();
      if (!reader.Error().empty()) return reader.Error();
    } else if (fds[1].revents != 0) {
      return "it ended";
    }
  }
  return "stopped";
}

void LineKeeper::PublishTo(LineMqtt &mqtt) {
  // Only the address is kept: mqtt must outlive the keeping thread.
  mqtt_ = &mqtt;
  mqtt.SendSetsWith([this](const site::Set &set) { return SendSet(set); });
}

// True means the message is done with. A line state or a greeting is passed to mqtt_ too, yet
// returns false, as do messages that are not for it, and Take goes on with them.
bool LineKeeper::TakeMqtt(const site::Message &message) {
  if (const auto *sample = std::get_if<site::Sample>(&message)) {
    mqtt_->Sample(*sample);
  } else if (const auto *result = std::get_if<site::SetResult>(&message)) {
    mqtt_->SetResult(*result);
  } else if (const auto *state = std::get_if<site::LineState>(&message)) {
    mqtt_->LineUp(state->state == site::LineHealth::Up);
    return false;
  } else if (std::holds_alternative<site::Hello>(message)) {
    mqtt_->WorkerUp();
    return false;
  } else {
    return false;
  }
  return true;
}

bool LineKeeper::SendSet(const site::Set &set) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    std::string why;
    // Checked and appended under one lock, so a set cannot land in the outbox after Keep has
    // cleared it for a worker that ended. False also covers a set that cannot be framed.
    if (!connected_ || !site::AppendFrame(set, outbox_, why)) return false;
  }
  Wake();
  return true;
}

void LineKeeper::Take(site::Message message) {
  if (mqtt_ != nullptr && TakeMqtt(message)) return;
  if (auto *image = std::get_if<site::Image>(&message)) {
    // Forward counts a write and clears the copy under this same lock, so an older image cannot
    // get in between the two.
    const std::lock_guard<std::mutex> lock(mutex_);
    if (writesOnTheirWay_ == 0) line_.image.Replace(SpansOf(*image));
  } else if (auto *reply = std::get_if<site::Reply>(&message)) {
    Pending to;
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      const auto at = pending_.find(reply->id);
      if (at == pending_.end()) return;  // answered already (0x0B when the line went down)
      // Copied out and erased under the lock, then answered outside it, so the server is never
      // called with mutex_ held.
      to = at->second;
      pending_.erase(at);
      if (to.writes) --writesOnTheirWay_;
    }
    if (reply->exception != 0) {
      server_.ReplyException(to.client, to.request, reply->exception);
    } else {
      server_.Reply(to.client, to.request, std::move(reply->values));
    }
  } else if (auto *metrics = std::get_if<site::Metrics>(&message)) {
    metricsAsks_.Answer(metrics->id, std::move(metrics->text));
  }
}

void LineKeeper::Forward(ClientId client, const Request &request) {
  site::Request out;
  out.function = request.function;
  out.address = request.address;
  out.count = request.count;
  out.writeAddress = request.writeAddress;
  out.writeCount = request.writeCount;
  const FunctionFacts *facts = FindFunction(request.function);
  // Bit tables travel as one value per bit, the rest as registers; a function without facts goes
  // the register way.
  if (facts != nullptr && IsBitTable(facts->table)) {
    out.values.assign(request.bits.begin(), request.bits.end());
  } else {
    out.values = request.registers;
  }
  std::string why;
  Exception refusal = Exception::GatewayTargetFailed;  // no worker to take it
  // The keeping thread looks at the outbox each time round and waits to write while it holds
  // anything: it needs waking only for a first frame.
  bool first = false;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (connected_) {
      first = outbox_.empty();
      out.id = nextId_++;
      // Ids skip 0 when they wrap: after 4294967295 comes 1.
      if (nextId_ == 0) nextId_ = 1;
      if (site::AppendFrame(out, outbox_, why)) {
        // A function without facts counts as a write: at worst the copy of the image is dropped
        // for nothing, where the other guess could leave old values being served.
        const bool writes = facts == nullptr || facts->writes;
        pending_[out.id] = Pending{client, request.id, writes};
        if (writes) {
          ++writesOnTheirWay_;
          // Cleared before the lock is let go, so before the worker can be sent the write.
          line_.image.Clear();
        }
        why.clear();
      } else {
        // The site's server checks what it forwards: a request the channel cannot carry is
        // the gateway's own fault.
        refusal = Exception::ServerDeviceFailure;
        if (why.empty()) why = "cannot send it";
      }
    } else {
      why = "no worker";
    }
  }
  // Every refusal leaves why set, and is answered here after the lock is released.
  if (!why.empty()) {
    server_.ReplyException(client, request.id, Code(refusal));
    return;
  }
  if (first) Wake();
}

std::uint32_t LineKeeper::AskMetrics() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (!connected_) return 0;
  // Opened under the lock that guards connected_, so Keep's Abandon, which follows connected_
  // turning false, comes after every ask opened for that worker.
  const std::uint32_t id = metricsAsks_.Open();
  std::string why;
  if (!site::AppendFrame(site::MetricsAsk{id}, outbox_, why)) {
    metricsAsks_.Close(id);
    return 0;
  }
  Wake();
  return id;
}

std::optional<std::string> LineKeeper::AwaitMetrics(std::uint32_t ask,
                                                    MetricsAsks::Clock::time_point until) {
  // Waits without mutex_, so the keeping thread can go on to take the answer.
  return metricsAsks_.Await(ask, until);
}

bool LineKeeper::Flush() {
  const std::lock_guard<std::mutex> lock(mutex_);
  while (!outbox_.empty()) {
    // MSG_NOSIGNAL makes a worker that has gone an error from send, not a SIGPIPE that would end
    // the whole process.
    const ssize_t n = ::send(worker_.channel(), outbox_.data(), outbox_.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The channel is full: the rest stays in the outbox, and Serve polls for POLLOUT until it can
    // go on.
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) return false;
    // A send may take only part: 100 of 250 bytes leaves 150 for the next turn.
    outbox_.erase(0, static_cast<std::size_t>(n));
  }
  return true;
}

void LineKeeper::FailPending() {
  std::unordered_map<std::uint32_t, Pending> failed;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    failed.swap(pending_);
    // The next worker starts from zero; a write left counted here would have all its images passed
    // over.
    writesOnTheirWay_ = 0;
  }
  for (const auto &[id, to] : failed) {
    server_.ReplyException(to.client, to.request, Code(Exception::GatewayTargetFailed));
  }
}

}  // namespace vantrel::gateway
