/*
 * Carries a line worker's traffic with its supervisor over one socket. One thread reads frames,
 * checks each message and hands it to the request handler, the set handler or the metrics text;
 * answers, images, states and samples go out from whichever thread has them, kept whole by
 * sendMutex_. Start greets before it reads, and Stop wakes the reader through an eventfd and joins
 * it. A fault on either side ends in Break, which keeps the first reason and raises the run's stop
 * flag.
 */
#include "gateway/site/site_worker.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <variant>

#include "gateway/modbus/modbus_facts.h"
#include "gateway/site/channel_check.h"
#include "gateway/site/frame_encoder.h"
#include "gateway/site/frame_reader.h"

namespace vantrel::gateway {

namespace {

// A Metrics frame's type byte, id and byte count around its text.
constexpr std::size_t kMetricsFrameFields = 1 + 4 + 4;

// The switch has no default, so a value outside the enum also comes to the return below and counts
// as Lost.
site::LineHealth HealthOf(host::LineState state) {
  switch (state) {
    case host::LineState::Up:
      return site::LineHealth::Up;
    case host::LineState::NotAnswering:
      return site::LineHealth::NotAnswering;
    case host::LineState::Lost:
      break;
  }
  return site::LineHealth::Lost;
}

// The supervisor's request as the line's requests take a Modbus client's.
Request RequestOf(const site::Request &from, std::uint8_t unit) {
  Request request;
  request.id = from.id;
  request.unit = unit;
  request.function = from.function;
  request.address = from.address;
  request.count = from.count;
  request.writeAddress = from.writeAddress;
  request.writeCount = from.writeCount;
  const FunctionFacts *facts = FindFunction(from.function);
  // The message carries bits and registers alike in values, and the function's table tells which
  // field they belong in. An unknown function's values go in as registers, and the request is
  // still handed on for the handler to judge.
  if (facts != nullptr && IsBitTable(facts->table)) {
    request.bits.assign(from.values.begin(), from.values.end());
  } else {
    request.registers = from.values;
  }
  return request;
}

}  // namespace

SiteWorker::SiteWorker(int channel, std::uint8_t unit, QString name, RequestHandler &requests,
                       host::Output &output, std::atomic<bool> &stop,
                       std::chrono::microseconds spin)
    : spin_(spin),
      channel_(channel),
      unit_(unit),
      name_(std::move(name)),
      requests_(requests),
      output_(output),
      stop_(stop) {}

// The reader polls wake_, so it is joined before that descriptor is closed.
SiteWorker::~SiteWorker() {
  Stop();
  if (wake_ >= 0) ::close(wake_);
}

bool SiteWorker::Start(QString &error) {
  wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake_ < 0) {
    error = QStringLiteral("cannot start the site channel: ") +
            QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // The greeting goes out before the reader starts, so no answer to a request can get ahead of it.
  // A failed Send has already recorded its reason, which Broken gives here.
  if (!Send(site::Hello{site::kVersion, unit_, name_.toStdString()})) {
    error =
        QStringLiteral("cannot greet the site's supervisor: ") + QString::fromStdString(Broken());
    return false;
  }
  // Set before the thread starts, as a reader that saw false would end at once.
  reading_ = true;
  reader_ = std::thread([this] {
    ::pthread_setname_np(::pthread_self(), "site");
    Read();
  });
  return true;
}

void SiteWorker::Stop() {
  // Covers a Stop without a Start and a second Stop, such as the destructor's after an explicit
  // one.
  if (!reader_.joinable()) return;
  reading_ = false;
  // The reader may be asleep in poll with no timeout, so clearing reading_ alone would not end it.
  const std::uint64_t one = 1;
  if (::write(wake_, &one, sizeof one) < 0) {
    // Full only if woken already.
  }
  reader_.join();
}

void SiteWorker::Read() {
  site::FrameReader reader;
  site::ChannelCheck check = site::ChannelCheck::AtWorker();
  char buffer[65536];
  // While the supervisor's requests come quickly, the next is looked for before sleeping: a
  // wake-up costs more than a fast line's round trip.
  host::SpinWait spin(spin_);
  while (reading_.load()) {
    pollfd fds[2] = {{channel_.get(), POLLIN, 0}, {wake_, POLLIN, 0}};
    int n = 0;
    // Any result but 0 ends the spin, an error's -1 included, and goes on to the checks below.
    // Otherwise the thread sleeps until the channel or wake_ has something.
    if (!spin.Poll([&] { return (n = ::poll(fds, 2, 0)) != 0; })) {
      n = ::poll(fds, 2, -1);
      if (n > 0) spin.Woke();
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      Break(std::string("poll: ") + std::strerror(errno));
      return;
    }
    // A stop wins over data waiting on the channel, which stays unread.
    if (fds[1].revents != 0) return;
    const ssize_t got = ::read(channel_.get(), buffer, sizeof buffer);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      Break(got == 0 ? "the supervisor has gone" : std::strerror(errno));
      return;
    }
    reader.Feed(buffer, static_cast<std::size_t>(got));
    // One read can bring several messages or only part of one, so this takes what is whole before
    // the next poll. Each message is checked before it is acted on.
    while (std::optional<site::Message> message = reader.Next()) {
      if (std::string why = check.See(*message); !why.empty()) {
        Break(why);
        return;
      }
      Take(std::move(*message));
    }
    if (!reader.Error().empty()) {
      Break(reader.Error());
      return;
    }
  }
}

// Runs on the reading thread, so a slow handler holds up the messages behind it. A message of any
// other type is passed over.
void SiteWorker::Take(site::Message message) {
  if (const auto *request = std::get_if<site::Request>(&message)) {
    requests_.OnRequest(kSupervisorClient, RequestOf(*request, unit_));
  } else if (const auto *ask = std::get_if<site::MetricsAsk>(&message)) {
    AnswerMetrics(ask->id);
  }
  if (const auto *set = std::get_if<site::Set>(&message)) {
    const QString name = QString::fromStdString(set->name);
    if (onSet_) {
      onSet_(set->id, name, QByteArray::fromStdString(set->payload));
    } else {
      SendSetResult(set->id, name, QStringLiteral("failed: no MQTT on this line"));
    }
  }
}

void SiteWorker::AnswerMetrics(std::uint32_t id) {
  // With no text to give, an empty answer still goes out, so the supervisor need not wait for its
  // deadline.
  std::string text = metricsText_ ? metricsText_() : std::string();
  // A text too long for a frame goes as none: the scrape is then without this line's metrics,
  // and the channel holds (the encoder's refusal would break it).
  if (text.size() > site::kMaxFrameLength - kMetricsFrameFields) text.clear();
  Send(site::Metrics{id, std::move(text)});
}

void SiteWorker::Reply(ClientId, RequestId request, std::vector<std::uint16_t> values) {
  // The client is ignored, since every request was handed on as kSupervisorClient's; the id ties
  // the answer to its request. The 0 is the exception code and marks an answer with values.
  Send(site::Reply{static_cast<std::uint32_t>(request), 0, std::move(values)});
}

void SiteWorker::ReplyException(ClientId, RequestId request, std::uint8_t code) {
  // 0 would read as no exception at all.
  Send(site::Reply{static_cast<std::uint32_t>(request),
                   code == 0 ? Code(Exception::ServerDeviceFailure) : code,
                   {}});
}

void SiteWorker::SendImage(const std::vector<ImageSpan> &spans) {
  site::Image image;
  image.blocks.reserve(spans.size());
  for (const ImageSpan &span : spans) {
    // A span not read is left out, while a failed one is sent with its flag set, so the other end
    // can tell the two apart.
    if (span.state == SpanState::NotRead) continue;
    image.blocks.push_back(site::ImageBlock{span.table, static_cast<std::uint16_t>(span.first),
                                            span.state == SpanState::Failed, span.values});
  }
  Send(image);
}

void SiteWorker::SendLineState(host::LineState state, std::int64_t sinceMs, const QString &reason) {
  // An Up state goes with 0 and no reason, whatever the caller passed.
  const bool up = state == host::LineState::Up;
  Send(site::LineState{HealthOf(state), up ? 0 : sinceMs,
                       up ? std::string() : reason.toStdString()});
}

void SiteWorker::SendSamples(std::vector<site::Sample> &samples) {
  if (samples.empty()) return;
  const std::lock_guard<std::mutex> lock(sendMutex_);
  sendBuffer_.clear();
  for (site::Sample &sample : samples) {
    std::string why;
    // One the channel cannot carry (a payload past a frame) is said and left out.
    if (!site::AppendFrame(site::Message(std::move(sample)), sendBuffer_, why)) {
      output_.Complain(
          QStringLiteral("site channel: a sample left out: %1").arg(QString::fromStdString(why)));
    }
  }
  // The samples were moved from above, so they are dropped even if the write then fails; nothing
  // is kept to send again.
  samples.clear();
  WriteLocked();
}

void SiteWorker::SendSetResult(std::uint32_t id, const QString &name, const QString &outcome) {
  Send(site::SetResult{id, name.toStdString(), outcome.toStdString()});
}

bool SiteWorker::Send(const site::Message &message) {
  const std::lock_guard<std::mutex> lock(sendMutex_);
  sendBuffer_.clear();
  std::string why;
  if (!site::AppendFrame(message, sendBuffer_, why)) {
    // Unlike a sample, a message that cannot be encoded breaks the channel. Break runs here with
    // sendMutex_ held, so it must not send anything itself.
    Break("cannot send " + site::ANamed(site::TypeOf(message)) + ": " + why);
    return false;
  }
  return WriteLocked();
}

bool SiteWorker::WriteLocked() {
  std::size_t done = 0;
  while (done < sendBuffer_.size()) {
    // send may take only part: of 100000 bytes it might take 65536, and the next turn offers the
    // other 34464. The caller's lock is held throughout, so no other frame lands in between.
    // MSG_NOSIGNAL makes a closed peer an error to report instead of a SIGPIPE that would end the
    // process.
    const ssize_t n =
        ::send(channel_.get(), sendBuffer_.data() + done, sendBuffer_.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Break(std::string("cannot write to the supervisor: ") + std::strerror(errno));
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

void SiteWorker::Break(std::string why) {
  {
    const std::lock_guard<std::mutex> lock(brokenMutex_);
    // Only the first reason is kept and said. When the supervisor goes, a failed write and the
    // reader's end of file may both come here.
    if (!broken_.empty()) return;
    broken_ = why;
  }
  output_.Complain(QStringLiteral("site channel: %1; stopping").arg(QString::fromStdString(why)));
  // This only asks the run to end; the reader thread is still joined by Stop.
  stop_.store(true);
}

std::string SiteWorker::Broken() const {
  const std::lock_guard<std::mutex> lock(brokenMutex_);
  return broken_;
}

}  // namespace vantrel::gateway
