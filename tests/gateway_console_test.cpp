// The web console's event streams: each scan's changes published once as one event that every
// stream sends, nothing sent while nothing changes, and a stream that missed scans brought up
// to the tags as they are. First the model the streams read, then the console's server in
// process, read by plain sockets as a browser's EventSource reads it.
#include <gtest/gtest.h>

#include <QtCore/QDateTime>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/unique_fd.h"
#include "gateway/web/console_model.h"
#include "gateway/web/web_console.h"
#include "host/output.h"
#include "support/memory_stream.h"

namespace vantrel::gateway {
namespace {

using namespace std::chrono_literals;

// A wait that ends only if something is stuck; the events waited for come within milliseconds.
constexpr auto kHang = 60s;
constexpr int kReplyMs = 10000;

enum Tag : std::size_t { kSpeed, kLamp, kLevel };

ConsoleModel ThreeTags(std::chrono::milliseconds staleAfter = 10s) {
  return ConsoleModel({ConsoleTagInfo{QStringLiteral("speed"), QStringLiteral("D100"),
                                      QStringLiteral("uint16"), 1, true},
                       ConsoleTagInfo{QStringLiteral("lamp"), QStringLiteral("M03"),
                                      QStringLiteral("bit"), 1, false},
                       ConsoleTagInfo{QStringLiteral("level"), QStringLiteral("D200"),
                                      QStringLiteral("int16"), 1, false}},
                      staleAfter);
}

// An event's tags by name, in its order.
std::vector<std::pair<QString, QJsonObject>> TagsOf(const QByteArray &event) {
  QJsonParseError error{};
  const QJsonDocument document = QJsonDocument::fromJson(event, &error);
  EXPECT_EQ(error.error, QJsonParseError::NoError) << event.constData();
  std::vector<std::pair<QString, QJsonObject>> tags;
  for (const QJsonValue &tag : document.object().value(QStringLiteral("tags")).toArray()) {
    tags.emplace_back(tag.toObject().value(QStringLiteral("name")).toString(), tag.toObject());
  }
  return tags;
}

using Names = std::vector<std::string>;

Names NamesOf(const QByteArray &event) {
  Names names;
  for (const auto &[name, tag] : TagsOf(event)) names.push_back(name.toStdString());
  return names;
}

// Each tag as a page keeps it, by name: a later event's members over the earlier ones'.
using Shown = std::map<std::string, QJsonObject>;

void Apply(Shown &shown, const QByteArray &event) {
  for (const auto &[name, tag] : TagsOf(event)) {
    QJsonObject &kept = shown[name.toStdString()];
    for (auto member = tag.begin(); member != tag.end(); ++member) {
      kept.insert(member.key(), member.value());
    }
  }
}

// The tags as JSON text, for a failure to show.
std::map<std::string, std::string> Text(const Shown &shown) {
  std::map<std::string, std::string> text;
  for (const auto &[name, tag] : shown) {
    text[name] = QJsonDocument(tag).toJson(QJsonDocument::Compact).toStdString();
  }
  return text;
}

Names KeysOf(const QJsonObject &tag) {
  Names keys;
  for (const QString &key : tag.keys()) keys.push_back(key.toStdString());
  return keys;
}

// A reading of tag at ms with value (a number, in its JSON).
void Read(ConsoleModel &model, Tag tag, int value, std::int64_t ms) {
  model.Good(tag, QByteArray::number(value), value, ms, QStringLiteral("t%1").arg(ms));
}

// ---- The model -----------------------------------------------------------------------------

TEST(GatewayConsoleEvents, StreamsAskingAfterTheSameScanShareItsOneEvent) {
  ConsoleModel model = ThreeTags();
  const ConsoleModel::Event first = model.NextEvent(0, 0ms);
  ASSERT_TRUE(first.tags);
  EXPECT_EQ(NamesOf(*first.tags), (Names{"speed", "lamp", "level"}));
  Read(model, kLevel, 7, 1000);
  Read(model, kSpeed, 12, 1000);
  model.Publish();
  const ConsoleModel::Event a = model.NextEvent(first.generation, 0ms);
  const ConsoleModel::Event b = model.NextEvent(first.generation, 0ms);
  ASSERT_TRUE(a.tags);
  EXPECT_EQ(a.tags.get(), b.tags.get());  // made once, not once a stream
  EXPECT_EQ(a.generation, b.generation);
  EXPECT_GT(a.generation, first.generation);
  // The changed tags only, in the tags' order, with what can change; the first had them whole.
  EXPECT_EQ(NamesOf(*a.tags), (Names{"speed", "level"}));
  EXPECT_EQ(TagsOf(*a.tags)[0].second.value(QStringLiteral("value")).toInt(), 12);
  EXPECT_EQ(KeysOf(TagsOf(*a.tags)[0].second),
            (Names{"name", "quality", "reason", "time", "value"}));
  EXPECT_EQ(KeysOf(TagsOf(*first.tags)[0].second),
            (Names{"address", "count", "name", "quality", "reason", "time", "type", "value",
                   "writable"}));
}

// Between scans the streams are sent nothing: not what a scan left as it was, nor a change
// before its scan is published.
// A reload's tag list: a tag removed goes out once more as bad to the streams that know it, then
// is in no first event, tag list or trend; a new one goes to every stream whole; a tag that
// stays keeps its value and its trend.
TEST(GatewayConsoleEvents, ARetagDropsTheRemovedTagAndSendsTheNewOneWhole) {
  ConsoleModel model = ThreeTags();
  const ConsoleModel::Event first = model.NextEvent(0, 0ms);
  ASSERT_TRUE(first.tags);
  Read(model, kSpeed, 12, 1000);
  Read(model, kLamp, 1, 1000);
  model.Publish();
  const ConsoleModel::Event read = model.NextEvent(first.generation, 0ms);

  std::vector<ConsoleTagInfo> tags = model.Tags();
  tags.push_back(ConsoleTagInfo{QStringLiteral("flow"), QStringLiteral("D300"),
                                QStringLiteral("uint16"), 1, false});
  model.Retag(tags, {false, true, false, false});
  const ConsoleModel::Event retagged = model.NextEvent(read.generation, 0ms);
  ASSERT_TRUE(retagged.tags);
  const auto pieces = TagsOf(*retagged.tags);
  ASSERT_EQ(NamesOf(*retagged.tags), (Names{"lamp", "flow"}));
  EXPECT_EQ(pieces[0].second.value(QStringLiteral("quality")).toString(), QStringLiteral("bad"));
  EXPECT_EQ(pieces[0].second.value(QStringLiteral("reason")).toString(),
            QStringLiteral("removed by a reload"));
  EXPECT_EQ(pieces[1].second.value(QStringLiteral("address")).toString(), QStringLiteral("D300"));

  const ConsoleModel::Event fresh = model.NextEvent(0, 0ms);
  ASSERT_TRUE(fresh.tags);
  EXPECT_EQ(NamesOf(*fresh.tags), (Names{"speed", "level", "flow"}));
  EXPECT_EQ(NamesOf(model.TagsJson()), (Names{"speed", "level", "flow"}));
  EXPECT_EQ(model.Find(QStringLiteral("lamp")), -1);
  EXPECT_FALSE(model.HistoryJson(QStringLiteral("lamp")));
  EXPECT_EQ(model.Find(QStringLiteral("flow")), 3);
  const std::optional<QByteArray> speed = model.HistoryJson(QStringLiteral("speed"));
  ASSERT_TRUE(speed);
  EXPECT_TRUE(speed->contains("[[1000, 12]]")) << speed->constData();

  // Readings of the removed tag change nothing.
  Read(model, kLamp, 0, 2000);
  model.Bad(kLamp, QStringLiteral("failed"));
  model.Publish();
  EXPECT_FALSE(model.NextEvent(retagged.generation, 0ms).tags);
}

TEST(GatewayConsoleEvents, NothingIsSentWhileNothingChanged) {
  struct Case {
    const char *what;
    std::function<void(ConsoleModel &)> step;
    bool publish;
  };
  const Case cases[] = {
      {"a publish with nothing changed", [](ConsoleModel &) {}, true},
      {"a value read again within its second",
       [](ConsoleModel &m) { m.Fresh(kSpeed, 10500, QStringLiteral("t")); }, true},
      {"a read failing again for the same reason",
       [](ConsoleModel &m) { m.Bad(kLamp, QStringLiteral("no reply")); }, true},
      {"values not yet stale", [](ConsoleModel &m) { m.Age(15000); }, true},
      {"a change whose scan is not published yet",
       [](ConsoleModel &m) { Read(m, kSpeed, 99, 10500); }, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleModel model = ThreeTags();
    Read(model, kSpeed, 12, 10000);
    model.Bad(kLamp, QStringLiteral("no reply"));
    model.Publish();
    const std::uint64_t seen = model.NextEvent(0, 0ms).generation;
    c.step(model);
    if (c.publish) model.Publish();
    const ConsoleModel::Event event = model.NextEvent(seen, 0ms);
    EXPECT_FALSE(event.tags) << event.tags->constData();
    EXPECT_EQ(event.generation, seen);
    // A new stream is given the tags as published: an unpublished change is not in them.
    EXPECT_EQ(TagsOf(*model.NextEvent(0, 0ms).tags)[kSpeed].second.value(QStringLiteral("value")),
              QJsonValue(12));
  }
}

// A stream that missed scans gets each tag changed since it last looked, once, as it is now;
// with its first event that makes every tag what /api/tags says.
TEST(GatewayConsoleEvents, AStreamThatFellBehindEndsUpWithTheValues) {
  struct Reading {
    Tag tag;
    int value;
  };
  struct Case {
    const char *what;
    std::vector<std::vector<Reading>> scans;  // missed by the stream
    Names names;                              // of its next event
  };
  const Case cases[] = {
      {"one scan", {{{kSpeed, 1}}}, {"speed"}},
      {"two scans, a tag each", {{{kLevel, 5}}, {{kSpeed, 1}}}, {"speed", "level"}},
      {"a tag changed in each of three", {{{kSpeed, 1}}, {{kSpeed, 2}}, {{kSpeed, 3}}}, {"speed"}},
      {"a tag changed and back", {{{kSpeed, 1}, {kLamp, 1}}, {{kSpeed, 0}}}, {"speed", "lamp"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ConsoleModel model = ThreeTags();
    Read(model, kSpeed, 0, 1000);
    Read(model, kLamp, 0, 1000);
    Read(model, kLevel, 0, 1000);
    model.Publish();
    const ConsoleModel::Event first = model.NextEvent(0, 0ms);
    Shown shown;
    Apply(shown, *first.tags);
    std::int64_t ms = 1100;
    for (const std::vector<Reading> &scan : c.scans) {
      for (const Reading &r : scan) Read(model, r.tag, r.value, ms);
      model.Publish();
      ms += 100;
    }
    const ConsoleModel::Event next = model.NextEvent(first.generation, 0ms);
    ASSERT_TRUE(next.tags);
    EXPECT_EQ(NamesOf(*next.tags), c.names) << next.tags->constData();
    Apply(shown, *next.tags);
    Shown now;
    Apply(now, model.TagsJson());
    EXPECT_EQ(Text(shown), Text(now));
    // Caught up: the scan after is its own event again.
    Read(model, kLevel, 42, ms);
    model.Publish();
    const ConsoleModel::Event after = model.NextEvent(next.generation, 0ms);
    ASSERT_TRUE(after.tags);
    EXPECT_EQ(NamesOf(*after.tags), Names{"level"});
  }
}

// Values go stale when no scan comes: no publish after a scan tells the streams, Age does.
TEST(GatewayConsoleEvents, ValuesGoneStaleAreSentWithoutAScan) {
  ConsoleModel model = ThreeTags();
  Read(model, kSpeed, 12, 1000);
  model.Publish();
  const std::uint64_t seen = model.NextEvent(0, 0ms).generation;
  model.Age(12000);
  const ConsoleModel::Event event = model.NextEvent(seen, 0ms);
  ASSERT_TRUE(event.tags);
  const auto tags = TagsOf(*event.tags);
  ASSERT_EQ(tags.size(), 1u);
  EXPECT_EQ(tags[0].second.value(QStringLiteral("quality")).toString(), QStringLiteral("stale"));
}

// A stream's thread waits for the communication thread's publish, and a stopping server ends
// the wait.
TEST(GatewayConsoleEvents, APublishWakesTheWaitingStreamsAndWakeAllEndsTheirWait) {
  ConsoleModel model = ThreeTags();
  const std::uint64_t seen = model.NextEvent(0, 0ms).generation;
  std::vector<std::future<ConsoleModel::Event>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(std::async(std::launch::async, [&] { return model.NextEvent(seen, kHang); }));
  }
  Read(model, kSpeed, 12, 1000);
  model.Publish();
  std::shared_ptr<const QByteArray> text;
  for (auto &wait : waits) {
    ASSERT_EQ(wait.wait_for(kHang), std::future_status::ready);
    const ConsoleModel::Event event = wait.get();
    ASSERT_TRUE(event.tags);
    if (!text) text = event.tags;
    EXPECT_EQ(event.tags.get(), text.get());
  }
  const std::uint64_t next = model.NextEvent(seen, 0ms).generation;
  auto stopped = std::async(std::launch::async, [&] { return model.NextEvent(next, kHang); });
  model.WakeAll();
  ASSERT_EQ(stopped.wait_for(kHang), std::future_status::ready);
  EXPECT_FALSE(stopped.get().tags);
}

// Every trend together keeps to the bound: each tag its share of the points, the newest.
TEST(GatewayConsoleHistory, TheTrendsKeepToTheirBoundDroppingTheOldestPoints) {
  struct Case {
    const char *name;
    std::size_t bytes;
    std::size_t perTag;
  };
  for (const Case &c : {
           Case{"ten points a tag", 3 * 10 * ConsoleModel::kPointBytes, 10},
           Case{"less than two a tag", 1, 2},
           Case{"more than a trend keeps", std::size_t{1} << 30, ConsoleModel::kMaxPoints},
       }) {
    SCOPED_TRACE(c.name);
    ConsoleModel model(ThreeTags().Tags(), 10s, c.bytes);
    EXPECT_EQ(model.PointsPerTag(), c.perTag);
    const std::size_t reads = std::min<std::size_t>(c.perTag + 15, 100);
    for (std::size_t i = 1; i <= reads; ++i) Read(model, kSpeed, static_cast<int>(i), 1000 + i);
    const std::optional<QByteArray> history = model.HistoryJson(QStringLiteral("speed"));
    ASSERT_TRUE(history);
    const QJsonArray points =
        QJsonDocument::fromJson(*history).object().value(QStringLiteral("points")).toArray();
    ASSERT_EQ(static_cast<std::size_t>(points.size()), std::min(reads, c.perTag));
    EXPECT_EQ(points.last().toArray().at(1).toInt(), static_cast<int>(reads));  // the newest
    EXPECT_EQ(points.first().toArray().at(1).toInt(),
              static_cast<int>(reads - static_cast<std::size_t>(points.size()) + 1));
  }
}

// ---- The console's server ------------------------------------------------------------------

using Fd = common::UniqueFd;

// GET /api/events on a plain socket: the chunked answer taken apart, the events one by one.
class EventStream {
 public:
  explicit EventStream(int port) {
    fd_.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = fd_.valid() && ::connect(fd_.get(), reinterpret_cast<const sockaddr *>(&address),
                                          sizeof address) == 0;
    const std::string request =
        "GET /api/events HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: text/event-stream\r\n\r\n";
    connected_ = connected_ && ::send(fd_.get(), request.data(), request.size(), MSG_NOSIGNAL) ==
                                   static_cast<ssize_t>(request.size());
  }

  bool connected() const { return connected_; }

  // The data of the next event named name (others skipped); nothing if none came in time.
  std::optional<QByteArray> Next(const std::string &name) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
    for (;;) {
      while (!events_.empty()) {
        auto [event, data] = std::move(events_.front());
        events_.erase(events_.begin());
        if (event == name) return data;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !Receive(static_cast<int>(left.count()))) return std::nullopt;
    }
  }

 private:
  bool Receive(int ms) {
    pollfd fds{fd_.get(), POLLIN, 0};
    if (::poll(&fds, 1, ms) <= 0) return errno == EINTR;
    char buffer[4096];
    const ssize_t got = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return false;
    raw_.append(buffer, static_cast<std::size_t>(got));
    if (!head_) {
      const std::size_t end = raw_.find("\r\n\r\n");
      if (end == std::string::npos) return true;
      if (raw_.compare(0, 12, "HTTP/1.1 200") != 0) return false;
      raw_.erase(0, end + 4);
      head_ = true;
    }
    // Whole chunks: "SIZE\r\nDATA\r\n".
    for (;;) {
      const std::size_t line = raw_.find("\r\n");
      if (line == std::string::npos) break;
      std::size_t size = 0;
      const auto [rest, error] = std::from_chars(raw_.data(), raw_.data() + line, size, 16);
      if (error != std::errc() || size == 0) return false;
      if (raw_.size() < line + 2 + size + 2) break;
      body_.append(raw_, line + 2, size);
      raw_.erase(0, line + 2 + size + 2);
    }
    for (std::size_t end; (end = body_.find("\n\n")) != std::string::npos;) {
      std::string event, data;
      std::size_t at = 0;
      while (at < end) {
        std::size_t next = body_.find('\n', at);
        if (next == std::string::npos || next > end) next = end;
        const std::string line = body_.substr(at, next - at);
        if (line.rfind("event: ", 0) == 0) event = line.substr(7);
        if (line.rfind("data: ", 0) == 0) data = line.substr(6);
        at = next + 1;
      }
      body_.erase(0, end + 2);
      if (!event.empty()) events_.emplace_back(event, QByteArray::fromStdString(data));
    }
    return true;
  }

  Fd fd_;
  bool connected_ = false;
  bool head_ = false;
  std::string raw_;
  std::string body_;
  std::vector<std::pair<std::string, QByteArray>> events_;
};

class GatewayConsoleStreams : public testing::Test {
 protected:
  void SetUp() override {
    ConsoleHooks hooks;
    hooks.status = [](bool) { return QByteArray("{\"state\": \"up\"}"); };
    WebSettings settings;
    settings.port = 0;
    console_ = std::make_unique<WebConsole>(settings, model_, tags_, hooks, output_);
    QString error;
    ASSERT_TRUE(console_->Start(error)) << error.toStdString();
  }
  void TearDown() override { console_.reset(); }

  // Streams open, each with its first event read: every tag.
  std::vector<std::unique_ptr<EventStream>> Open(int count) {
    std::vector<std::unique_ptr<EventStream>> streams;
    for (int i = 0; i < count; ++i) {
      streams.push_back(std::make_unique<EventStream>(console_->port()));
      EXPECT_TRUE(streams.back()->connected());
      const std::optional<QByteArray> first = streams.back()->Next("tags");
      EXPECT_EQ(first ? NamesOf(*first) : Names{}, (Names{"speed", "lamp", "level"}));
    }
    return streams;
  }

  // Times of reading are the clock's: the console ages the values by it. They never go stale
  // here, which would be an event of its own.
  ConsoleModel model_ = ThreeTags(std::chrono::hours(1));
  const std::int64_t now_ = QDateTime::currentMSecsSinceEpoch();
  std::vector<PublishedTag> tags_;  // for writes, which are off
  testing_support::MemoryStream out_, err_;
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<WebConsole> console_;
};

TEST_F(GatewayConsoleStreams, EveryStreamGetsEachScansEventAsTheOthersDo) {
  std::vector<std::unique_ptr<EventStream>> streams = Open(3);
  for (const int value : {5, 6, 7}) {
    SCOPED_TRACE(value);
    Read(model_, kSpeed, value, now_ + value);
    model_.Publish();
    std::optional<QByteArray> first;
    for (auto &stream : streams) {
      const std::optional<QByteArray> event = stream->Next("tags");
      ASSERT_TRUE(event.has_value());
      if (!first) first = event;
      EXPECT_EQ(*event, *first);
      EXPECT_EQ(NamesOf(*event), Names{"speed"});
      EXPECT_EQ(TagsOf(*event)[0].second.value(QStringLiteral("value")).toInt(), value);
    }
  }
}

// Scans that change nothing send nothing: the event after them is the next change's, alone.
TEST_F(GatewayConsoleStreams, ScansThatChangeNothingSendNothing) {
  Read(model_, kSpeed, 5, now_);
  model_.Bad(kLevel, QStringLiteral("no reply"));
  model_.Publish();
  std::vector<std::unique_ptr<EventStream>> streams = Open(2);
  for (int scan = 1; scan <= 3; ++scan) {
    model_.Fresh(kSpeed, now_ + 100 * scan, QStringLiteral("t"));  // within its second
    model_.Bad(kLevel, QStringLiteral("no reply"));
    model_.Publish();
  }
  Read(model_, kLamp, 1, now_ + 400);
  model_.Publish();
  for (auto &stream : streams) {
    const std::optional<QByteArray> event = stream->Next("tags");
    ASSERT_TRUE(event.has_value());
    EXPECT_EQ(NamesOf(*event), Names{"lamp"}) << event->constData();
  }
}

// ---- Writes through the console's server ---------------------------------------------------

// One request as the bytes given, on a connection of its own; the answer's status line (its
// code), or 0 when none came.
int StatusOf(int port, const std::string &request) {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (!fd.valid() ||
      ::connect(fd.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0 ||
      ::send(fd.get(), request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    return 0;
  }
  std::string answer;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kReplyMs);
  while (answer.find("\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd fds{fd.get(), POLLIN, 0};
    if (left.count() <= 0 || ::poll(&fds, 1, static_cast<int>(left.count())) <= 0) return 0;
    char buffer[1024];
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) return 0;
    answer.append(buffer, static_cast<std::size_t>(got));
  }
  int code = 0;
  if (answer.compare(0, 9, "HTTP/1.1 ") == 0) {
    std::from_chars(answer.data() + 9, answer.data() + answer.size(), code);
  }
  return code;
}

class GatewayConsoleWrites : public testing::Test {
 protected:
  void SetUp() override {
    host::Variable speed;
    speed.label = QStringLiteral("speed");
    speed.area = QStringLiteral("D");
    speed.addr = 100;
    tags_ = {PublishedTag{QStringLiteral("speed"), speed, true}, PublishedTag{}, PublishedTag{}};
    ConsoleHooks hooks;
    hooks.status = [](bool) { return QByteArray("{\"state\": \"up\"}"); };
    hooks.write = [this](const host::Variable &, std::vector<std::uint16_t> values,
                         WriteDone done) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        written_.push_back(values);
      }
      done(0, QString(), false);
    };
    WebSettings settings;
    settings.port = 0;
    settings.writes = true;
    settings.token = "the-token";
    console_ = std::make_unique<WebConsole>(settings, model_, tags_, hooks, output_);
    QString error;
    ASSERT_TRUE(console_->Start(error)) << error.toStdString();
  }
  void TearDown() override { console_.reset(); }

  std::vector<std::vector<std::uint16_t>> Written() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return written_;
  }

  ConsoleModel model_ = ThreeTags(std::chrono::hours(1));
  std::vector<PublishedTag> tags_;
  std::mutex mutex_;
  std::vector<std::vector<std::uint16_t>> written_;
  testing_support::MemoryStream out_, err_;
  host::Output output_{out_.file(), err_.file()};
  std::unique_ptr<WebConsole> console_;
};

// A write's request with its length given once is taken; given twice, or as a list, it is
// refused with 400 before any body is read, and nothing is written: a proxy in front may have
// taken the other length, and the rest of the body for a request of its own. The scheme of the
// token is matched without regard to case.
TEST_F(GatewayConsoleWrites, ALengthGivenOnceAndTheTokenInAnyCase) {
  struct Case {
    const char *name;
    std::string headers;  // after Host, before the blank line
    int status;
    bool written;
  };
  const Case cases[] = {
      {"one length", "Authorization: Bearer the-token\r\nContent-Length: 4\r\n", 200, true},
      {"two lengths that differ",
       "Authorization: Bearer the-token\r\nContent-Length: 1\r\nContent-Length: 4\r\n", 400, false},
      {"the same length twice",
       "Authorization: Bearer the-token\r\nContent-Length: 4\r\nContent-Length: 4\r\n", 400, false},
      {"lengths as a list", "Authorization: Bearer the-token\r\nContent-Length: 1, 4\r\n", 400,
       false},
      {"the scheme in lower case", "Authorization: bearer the-token\r\nContent-Length: 4\r\n", 200,
       true},
      {"the scheme in capitals", "Authorization: BEARER the-token\r\nContent-Length: 4\r\n", 200,
       true},
      {"a wrong token", "Authorization: Bearer the-tokem\r\nContent-Length: 4\r\n", 401, false},
      {"another scheme", "Authorization: Basic the-token\r\nContent-Length: 4\r\n", 401, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = Written().size();
    const std::string request = "POST /api/tags/speed HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.headers +
                                "Content-Type: text/plain\r\n\r\n1234";
    EXPECT_EQ(StatusOf(console_->port(), request), c.status);
    const std::vector<std::vector<std::uint16_t>> written = Written();
    ASSERT_EQ(written.size(), before + (c.written ? 1 : 0));
    if (c.written) {
      EXPECT_EQ(written.back(), std::vector<std::uint16_t>{1234});
    }
  }
}

// Three wrong tokens hold the address's writes: the right token is then refused unheard with
// 429 and when to try again, and the log says the burst once (its first refusal and the hold),
// not each refusal.
TEST_F(GatewayConsoleWrites, WrongTokensHoldTheAddressAndAreSaidOnce) {
  const auto post = [&](const char *token) {
    return StatusOf(console_->port(), std::string("POST /api/tags/speed HTTP/1.1\r\nHost: "
                                                  "127.0.0.1\r\nAuthorization: Bearer ") +
                                          token + "\r\nContent-Length: 4\r\n\r\n1234");
  };
  for (int i = 0; i < 3; ++i) EXPECT_EQ(post("a-wrong-one"), 401) << i;
  EXPECT_EQ(post("the-token"), 429);
  EXPECT_EQ(post("a-wrong-one"), 429);
  EXPECT_TRUE(Written().empty());
  output_.Flush();
  const QStringList said = err_.Text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(said.size(), 2) << err_.Text().toStdString();
  EXPECT_TRUE(said[0].endsWith(QStringLiteral("refused: not authorised"))) << said[0].toStdString();
  EXPECT_TRUE(said[1].endsWith(QStringLiteral("its writes are refused for 1 s")))
      << said[1].toStdString();
}

// A port another program listens on: the console says why it cannot have it, as the Modbus
// server does.
TEST(GatewayConsoleListen, APortTakenIsRefusedWithTheReason) {
  Fd taken(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(taken.get(), reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(taken.get(), 1), 0);
  ASSERT_EQ(::getsockname(taken.get(), reinterpret_cast<sockaddr *>(&address), &size), 0);
  const int port = ntohs(address.sin_port);

  ConsoleModel model = ThreeTags();
  const std::vector<PublishedTag> tags;
  testing_support::MemoryStream out, err;
  host::Output output(out.file(), err.file());
  WebSettings settings;
  settings.port = port;
  WebConsole console(settings, model, tags, ConsoleHooks{}, output);
  QString error;
  EXPECT_FALSE(console.Start(error));
  EXPECT_EQ(error, QStringLiteral("cannot listen on 127.0.0.1:%1 for the web console: Address "
                                  "already in use")
                       .arg(port));
}

// A second console given the first one's port does not share it (browsers would reach either).
TEST(GatewayConsoleListen, AnotherConsolesPortIsNotShared) {
  ConsoleModel model = ThreeTags();
  const std::vector<PublishedTag> tags;
  testing_support::MemoryStream out, err;
  host::Output output(out.file(), err.file());
  WebSettings settings;
  WebConsole first(settings, model, tags, ConsoleHooks{}, output);
  QString error;
  ASSERT_TRUE(first.Start(error)) << error.toStdString();
  settings.port = first.port();
  WebConsole second(settings, model, tags, ConsoleHooks{}, output);
  EXPECT_FALSE(second.Start(error));
  EXPECT_EQ(error, QStringLiteral("cannot listen on 127.0.0.1:%1 for the web console: Address "
                                  "already in use")
                       .arg(first.port()));
  first.Stop();
}

}  // namespace
}  // namespace vantrel::gateway
