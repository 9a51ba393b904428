#include "gateway/site/site_file.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtNetwork/QHostAddress>

#include <array>
#include <cmath>
#include <optional>
#include <utility>

#include "common/json_layout.h"
#include "common/options.h"
#include "common/printable.h"
#include "common/text_file.h"
#include "gateway/core/gateway_options.h"
#include "gateway/mqtt/mqtt_payload.h"

namespace vantrel::gateway {

namespace {

// Where things are in the file: a scan of its text (common::ScanJson).
using common::LineAt;
using Member = common::JsonMember;
using Node = common::JsonNode;

// ---------------------------------------------------------------------------------------------
// A line's keys: its worker's options, by the names the options have.

enum class Kind {
  Name,          // the line's name
  Unit,          // its unit id
  Text,          // a string, the option's value
  Path,          // a string, a path from the site file's directory
  Number,        // a number, the option's value; its range is the gateway parser's
  Flag,          // true: the option, false: nothing
  List,          // strings, the option once for each
  Topic,         // the topic prefix
  MqttInterval,  // the publisher's interval
};

enum KeyIndex {
  kName,
  kUnit,
  kTcp,
  kSerial,
  kBaud,
  kParity,
  kDataBits,
  kStopBits,
  kTimeout,
  kRetries,
  kBlockSize,
  kStation,
  kCharTimeout,
  kEcho,
  kInterFrameDelay,
  kMap,
  kPoll,
  kInterval,
  kTags,
  kMqttTopic,
  kMqttInterval,
  kKeyCount
};

struct Key {
  const char *name;
  const char *option;  // the worker's option, without its dashes
  Kind kind;
};

// In the order of the worker's arguments: the line first, as the gateway's own usage writes it.
constexpr std::array<Key, kKeyCount> kKeys = {{
    {"name", "", Kind::Name},
    {"unit", "", Kind::Unit},
    {"tcp", "tcp", Kind::Text},
    {"serial", "serial", Kind::Path},
    {"baud", "baud", Kind::Number},
    {"parity", "parity", Kind::Text},
    {"data_bits", "data-bits", Kind::Number},
    {"stop_bits", "stop-bits", Kind::Number},
    {"timeout", "timeout", Kind::Number},
    {"retries", "retries", Kind::Number},
    {"block_size", "block-size", Kind::Number},
    {"station", "station", Kind::Number},
    {"char_timeout", "char-timeout", Kind::Number},
    {"echo", "echo", Kind::Flag},
    {"inter_frame_delay", "inter-frame-delay", Kind::Number},
    {"map", "map", Kind::Path},
    {"poll", "poll", Kind::List},
    {"interval", "interval", Kind::Number},
    {"tags", "tags", Kind::Path},
    {"mqtt_topic", "mqtt-topic", Kind::Topic},
    {"mqtt_interval", "mqtt-interval", Kind::MqttInterval},
}};

// The gateway's options that are the whole site's, given once on the supervisor's command line:
// a line entry that names one is told so rather than given the list of keys.
constexpr std::array<const char *, 26> kSiteKeys = {"listen",
                                                    "max_clients",
                                                    "client_idle",
                                                    "spin",
                                                    "trace",
                                                    "stats",
                                                    "driver",
                                                    "mqtt",
                                                    "mqtt_user",
                                                    "mqtt_password_file",
                                                    "mqtt_tls_ca",
                                                    "mqtt_cert",
                                                    "mqtt_key",
                                                    "mqtt_client_id",
                                                    "mqtt_spool",
                                                    "mqtt_spool_max",
                                                    "mqtt_inflight",
                                                    "http",
                                                    "http_writes",
                                                    "http_token_file",
                                                    "http_history_mb",
                                                    "http_cert",
                                                    "http_key",
                                                    "http_plain_writes",
                                                    "http_max_per_client",
                                                    "metrics"};

int KeyOf(const QString &key) {
  for (int k = 0; k < kKeyCount; ++k) {
    if (key == QLatin1String(kKeys[static_cast<std::size_t>(k)].name)) return k;
  }
  return -1;
}

bool IsSiteKey(const QString &key) {
  for (const char *name : kSiteKeys) {
    if (key == QLatin1String(name)) return true;
  }
  return false;
}

QString KeyList() {
  QStringList names;
  for (const Key &key : kKeys) names << QLatin1String(key.name);
  return names.join(QStringLiteral(", "));
}

const Key &KeyAt(int k) {
  return kKeys[static_cast<std::size_t>(k)];
}

QString OptionOf(int k) {
  return QStringLiteral("--") + QLatin1String(KeyAt(k).option);
}

// Why a key is none of a line's: a site's setting, an option's spelling, or unknown.
QString UnknownKey(const QString &key) {
  QString plain = key;
  while (plain.startsWith(QLatin1Char('-'))) plain.remove(0, 1);
  plain.replace(QLatin1Char('-'), QLatin1Char('_'));
  const QString shown = common::Printable(key);
  if (IsSiteKey(plain)) {
    return QStringLiteral(
               "unknown key \"%1\": --%2 is the whole site's, on the supervisor's "
               "command line")
        .arg(shown, QString(plain).replace(QLatin1Char('_'), QLatin1Char('-')));
  }
  if (plain != key && KeyOf(plain) >= 0) {
    return QStringLiteral("unknown key \"%1\": the key is \"%2\"").arg(shown, plain);
  }
  return QStringLiteral("unknown key \"%1\" (the keys: %2)").arg(shown, KeyList());
}

// A number as the file wrote it, near enough: whole ones in full, others as %g does.
QString NumberText(double value) {
  constexpr double kExact = 9007199254740992.0;  // 2^53: every whole double up to it is exact
  if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) <= kExact) {
    return QString::number(static_cast<qint64>(value));
  }
  return QString::number(value, 'g', 15);
}

bool HasControlCharacter(const QString &text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return true;
  }
  return false;
}

bool IsLineName(const QString &name) {
  if (name.isEmpty() || name.size() > kMaxLineNameLength) return false;
  for (const QChar c : name) {
    const char16_t u = c.unicode();
    const bool ok = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') ||
                    (u >= u'0' && u <= u'9') || u == u'_' || u == u'-';
    if (!ok) return false;
  }
  return true;
}

QString SiteExample() {
  return QStringLiteral(
      "{\"lines\": [{\"name\": \"press1\", \"unit\": 1, \"tcp\": \"192.168.0.21:4001\"}]}");
}

// ---------------------------------------------------------------------------------------------
// The lines

// One argument of a worker's, and the key it came from.
struct Given {
  int key = 0;
  QString value;  // a path resolved
};

// A line while the file is read: what its entry gave, and where.
struct Entry {
  SiteLine line;
  QString label;                       // lines[1] ("press2"), or lines[1] without a good name
  std::array<int, kKeyCount> lines{};  // each key's line in the file, -1 for one not given
  std::vector<Given> given;
  int transport = -1;  // kTcp or kSerial
  QString endpoint;    // the device or the address, as two lines would share it
};

// Messages are made with one arg() call each: a second call would also fill a "%1" that the
// file's text (a topic, a path) brought in with the first.
class SiteReader {
 public:
  SiteReader(const QString &path, QString &error)
      : path_(path), dir_(QFileInfo(path).absoluteDir()), error_(error) {}

  bool Read(const QByteArray &contents, Site &site) {
    QByteArray text = contents;
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);  // a byte order mark, as editors write
    QJsonParseError parsed;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parsed);
    if (parsed.error != QJsonParseError::NoError) {
      return Fail(LineAt(text, parsed.offset), parsed.errorString());
    }
    if (!document.isObject()) {
      return Fail(0, QStringLiteral("the site file must be a JSON object: ") + SiteExample());
    }
    // The top object, "lines", its entries, their keys and the entries of their arrays.
    const Node top = common::ScanJson(text, 4);
    const Node *linesNode = nullptr;
    int linesLine = 0;
    for (const Member &member : top.members) {
      if (!member.key) {
        return Fail(member.line,
                    QStringLiteral("a key holds a control character or a byte-order mark"));
      }
      if (*member.key != QLatin1String("lines")) {
        return Fail(member.line, QStringLiteral("unknown key \"%1\" (the keys: lines)")
                                     .arg(common::Printable(*member.key)));
      }
      if (linesNode != nullptr) {
        return Fail(member.line, QStringLiteral("the key \"lines\" comes twice"));
      }
      linesNode = &member.value;
      linesLine = member.line;
    }
    if (linesNode == nullptr) {
      return Fail(0, QStringLiteral("the key \"lines\" is missing: ") + SiteExample());
    }
    const QJsonValue linesValue = document.object().value(QStringLiteral("lines"));
    if (!linesValue.isArray()) return Fail(linesLine, QStringLiteral("lines: not an array"));
    const QJsonArray array = linesValue.toArray();
    if (array.isEmpty()) {
      return Fail(linesLine,
                  QStringLiteral("lines: empty: a site has 1 to %1 lines").arg(kMaxSiteLines));
    }
    if (array.size() > kMaxSiteLines) {
      return Fail(linesLine, QStringLiteral("lines: %1 lines, and a site has at most %2")
                                 .arg(array.size())
                                 .arg(kMaxSiteLines));
    }

    // Every entry on its own and against those before it, then each line's options by the
    // gateway's parser: what is cheap to check is said before files are read.
    std::vector<Entry> entries;
    for (qsizetype i = 0; i < array.size(); ++i) {
      const std::size_t index = static_cast<std::size_t>(i);
      const Node *node = index < linesNode->items.size() ? &linesNode->items[index] : nullptr;
      Entry entry;
      if (!ReadEntry(static_cast<int>(i), array.at(i), node, node ? node->line : linesLine, entries,
                     entry)) {
        return false;
      }
      entries.push_back(std::move(entry));
    }
    for (const Entry &entry : entries) {
      if (!CheckOptions(entry)) return false;
    }
    Site result;
    for (Entry &entry : entries) result.lines.push_back(std::move(entry.line));
    site = std::move(result);
    return true;
  }

 private:
  // "site.json: line 7: why", or without a line for the file as a whole.
  bool Fail(int line, const QString &why) {
    error_ = line > 0 ? QStringLiteral("%1: line %2: %3").arg(path_, QString::number(line), why)
                      : QStringLiteral("%1: %2").arg(path_, why);
    return false;
  }

  // "site.json: line 7, lines[1] ("press2"): why".
  bool FailAt(int line, const QString &label, const QString &why) {
    error_ = QStringLiteral("%1: line %2, %3: %4").arg(path_, QString::number(line), label, why);
    return false;
  }

  QString Resolve(const QString &path) const {
    return QDir::cleanPath(dir_.absoluteFilePath(path));
  }

  bool ReadEntry(int index, const QJsonValue &value, const Node *node, int entryLine,
                 const std::vector<Entry> &before, Entry &entry) {
    entry.label = QStringLiteral("lines[%1]").arg(index);
    entry.line.fileLine = entryLine;
    entry.lines.fill(-1);
    if (!value.isObject() || node == nullptr) {
      return FailAt(entryLine, entry.label,
                    QStringLiteral("not an object: a line is {\"name\": \"press1\", \"unit\": 1, "
                                   "\"tcp\": \"192.168.0.21:4001\"}"));
    }
    const QJsonObject object = value.toObject();
    // A good name labels every message about the entry, wherever in it the name stands.
    const QJsonValue nameValue = object.value(QStringLiteral("name"));
    if (nameValue.isString() && IsLineName(nameValue.toString())) {
      entry.label += QStringLiteral(" (\"%1\")").arg(nameValue.toString());
    }
    const auto fail = [&](int line, const QString &why) { return FailAt(line, entry.label, why); };
    const auto lineOf = [&](int k) {
      return entry.lines[static_cast<std::size_t>(k)] >= 0
                 ? entry.lines[static_cast<std::size_t>(k)]
                 : entryLine;
    };
    const auto has = [&](int k) { return entry.lines[static_cast<std::size_t>(k)] >= 0; };
    for (const Member &member : node->members) {
      if (!member.key) {
        return fail(member.line,
                    QStringLiteral("a key holds a control character or a byte-order mark"));
      }
      const int k = KeyOf(*member.key);
      if (k < 0) return fail(member.line, UnknownKey(*member.key));
      if (has(k)) {
        return fail(member.line, QStringLiteral("the key \"%1\" comes twice").arg(*member.key));
      }
      entry.lines[static_cast<std::size_t>(k)] = member.line;
    }
    const auto valueOf = [&](int k) { return object.value(QLatin1String(KeyAt(k).name)); };

    // The name.
    if (!has(kName)) return fail(entryLine, QStringLiteral("the key \"name\" is missing"));
    if (!nameValue.isString()) return fail(lineOf(kName), QStringLiteral("name: not a string"));
    const QString name = nameValue.toString();
    if (!IsLineName(name)) {
      return fail(lineOf(kName),
                  QStringLiteral("name \"%1\" is no line name: 1 to %2 letters (A-Z, a-z), "
                                 "digits, '_' or '-'")
                      .arg(common::Printable(name), QString::number(kMaxLineNameLength)));
    }
    for (const Entry &other : before) {
      if (other.line.name == name) {
        return fail(lineOf(kName),
                    QStringLiteral("name \"%1\" is given twice: %2 has it too, on line %3")
                        .arg(name, other.label, QString::number(other.lines[kName])));
      }
    }
    entry.line.name = name;

    // The unit id.
    if (!has(kUnit)) {
      return fail(entryLine, QStringLiteral("the key \"unit\" is missing: the Modbus unit id "
                                            "that picks the line, %1 to %2")
                                 .arg(kMinSiteUnit)
                                 .arg(kMaxSiteUnit));
    }
    const QJsonValue unitValue = valueOf(kUnit);
    if (!unitValue.isDouble()) return fail(lineOf(kUnit), QStringLiteral("unit: not a number"));
    const double unit = unitValue.toDouble();
    if (unit != std::floor(unit)) {
      return fail(lineOf(kUnit), QStringLiteral("unit %1 is not a whole number from %2 to %3")
                                     .arg(NumberText(unit))
                                     .arg(kMinSiteUnit)
                                     .arg(kMaxSiteUnit));
    }
    if (!(unit >= kMinSiteUnit && unit <= kMaxSiteUnit)) {
      return fail(lineOf(kUnit), QStringLiteral("unit %1 is not from %2 to %3")
                                     .arg(NumberText(unit))
                                     .arg(kMinSiteUnit)
                                     .arg(kMaxSiteUnit));
    }
    entry.line.unit = static_cast<int>(unit);
    for (const Entry &other : before) {
      if (other.line.unit == entry.line.unit) {
        return fail(lineOf(kUnit),
                    QStringLiteral("unit %1 is given twice: %2 has it too, on line %3")
                        .arg(QString::number(entry.line.unit), other.label,
                             QString::number(other.lines[kUnit])));
      }
    }

    // The line itself: one transport.
    if (!has(kTcp) && !has(kSerial)) {
      return fail(entryLine,
                  QStringLiteral("no line: give \"tcp\" (HOST:PORT) or \"serial\" (DEVICE); the "
                                 "built-in simulated controller is for a gateway of one line"));
    }
    if (has(kTcp) && has(kSerial)) {
      return fail(std::max(lineOf(kTcp), lineOf(kSerial)),
                  QStringLiteral("give \"serial\" or \"tcp\", not both"));
    }
    entry.transport = has(kTcp) ? kTcp : kSerial;

    // Every option in the worker's order.
    for (int k = kTcp; k < kKeyCount; ++k) {
      if (!has(k)) continue;
      const Key &key = KeyAt(k);
      const QString keyName = QLatin1String(key.name);
      const QJsonValue given = valueOf(k);
      const int at = lineOf(k);
      switch (key.kind) {
        case Kind::Text:
        case Kind::Path: {
          if (!given.isString()) return fail(at, keyName + QStringLiteral(": not a string"));
          const QString text = given.toString();
          if (text.isEmpty()) return fail(at, keyName + QStringLiteral(": an empty text"));
          // No command line could carry a NUL, and a path or address holds no line end.
          if (HasControlCharacter(text)) {
            return fail(at, keyName + QStringLiteral(": a control character in the text"));
          }
          const QString resolved = key.kind == Kind::Path ? Resolve(text) : text;
          entry.line.arguments << OptionOf(k) << resolved;
          entry.given.push_back({k, resolved});
          break;
        }
        case Kind::Number: {
          if (!given.isDouble()) return fail(at, keyName + QStringLiteral(": not a number"));
          const QString text = NumberText(given.toDouble());
          entry.line.arguments << OptionOf(k) << text;
          entry.given.push_back({k, text});
          break;
        }
        case Kind::Flag:
          if (!given.isBool()) return fail(at, keyName + QStringLiteral(": not true or false"));
          if (given.toBool()) {
            entry.line.arguments << OptionOf(k);
            entry.given.push_back({k, QString()});
          }
          break;
        case Kind::List: {
          if (!given.isArray()) return fail(at, keyName + QStringLiteral(": not an array"));
          const QJsonArray items = given.toArray();
          const Node *list = nullptr;
          for (const Member &member : node->members) {
            if (member.key && *member.key == keyName) list = &member.value;
          }
          for (qsizetype i = 0; i < items.size(); ++i) {
            const std::size_t item = static_cast<std::size_t>(i);
            const int itemLine = list && item < list->items.size() ? list->items[item].line : at;
            if (!items.at(i).isString()) {
              return fail(itemLine,
                          QStringLiteral("%1: entry %2 is not a string: an element and a count, "
                                         "as \"D100:10\"")
                              .arg(keyName, QString::number(i + 1)));
            }
            if (HasControlCharacter(items.at(i).toString())) {
              return fail(itemLine, QStringLiteral("%1: entry %2: a control character in the text")
                                        .arg(keyName, QString::number(i + 1)));
            }
            entry.line.arguments << OptionOf(k) << items.at(i).toString();
            entry.given.push_back({k, items.at(i).toString()});
          }
          break;
        }
        case Kind::Topic:
          if (!given.isString()) return fail(at, keyName + QStringLiteral(": not a string"));
          break;
        case Kind::MqttInterval: {
          if (!given.isDouble()) return fail(at, keyName + QStringLiteral(": not a number"));
          const QString text = NumberText(given.toDouble());
          const std::optional<int> ms = common::ParseInt(text, 0, 86400000);
          if (!ms) {
            return fail(at, QStringLiteral("%1: %2 takes milliseconds from 0 to 86400000, not %3")
                                .arg(keyName, OptionOf(k), text));
          }
          entry.line.mqttInterval = std::chrono::milliseconds(*ms);
          break;
        }
        case Kind::Name:
        case Kind::Unit:
          break;
      }
    }

    // The device or address, which no two lines share: two workers on one line would take
    // turns at its frames.
    const QString endpointText = entry.given.front().value;
    if (entry.transport == kSerial) {
      // A device by two names (/dev/serial/by-id/... and /dev/ttyUSB0) is one device.
      const QString canonical = QFileInfo(endpointText).canonicalFilePath();
      entry.endpoint = canonical.isEmpty() ? endpointText : canonical;
    } else if (const std::optional<common::ConnectAddress> address =
                   common::ParseConnectAddress(endpointText)) {
      // An address by two spellings (::1, 0:0::1) is one address; a name is not resolved here.
      const QHostAddress ip(address->host);
      const QString host = ip.isNull() ? address->host.toLower() : ip.toString();
      entry.endpoint = host + QLatin1Char(' ') + QString::number(address->port);
    }  // else the gateway's parser refuses it below
    for (const Entry &other : before) {
      if (!entry.endpoint.isEmpty() && other.transport == entry.transport &&
          other.endpoint == entry.endpoint) {
        const QString key = QLatin1String(KeyAt(entry.transport).name);
        return fail(
            lineOf(entry.transport),
            QStringLiteral("%1 \"%2\" is given twice: %3 has the same %4, on line %5")
                .arg(key, common::Printable(valueOf(entry.transport).toString()), other.label,
                     entry.transport == kSerial ? QStringLiteral("device")
                                                : QStringLiteral("address"),
                     QString::number(other.lines[static_cast<std::size_t>(entry.transport)])));
      }
    }

    // The topic prefix: its own, and apart from every other line's.
    QString what;
    if (has(kMqttTopic)) {
      entry.line.topicPrefix = valueOf(kMqttTopic).toString();
      what = QStringLiteral("mqtt_topic \"%1\"").arg(common::Printable(entry.line.topicPrefix));
      if (!ValidTopicName(entry.line.topicPrefix) ||
          entry.line.topicPrefix.endsWith(QLatin1Char('/'))) {
        return fail(lineOf(kMqttTopic),
                    what + QStringLiteral(" is no topic prefix (no +, #, empty levels or a / at "
                                          "the end)"));
      }
    } else {
      entry.line.topicPrefix = TopicPrefix(name);
      what = QStringLiteral("the default topic prefix \"%1\"").arg(entry.line.topicPrefix);
    }
    const QString &mine = entry.line.topicPrefix;
    for (const Entry &other : before) {
      const QString &theirs = other.line.topicPrefix;
      const int theirLine =
          other.lines[kMqttTopic] >= 0 ? other.lines[kMqttTopic] : other.line.fileLine;
      if (mine == theirs) {
        return fail(lineOf(kMqttTopic),
                    QStringLiteral("%1 is given twice: %2 has it too, on line %3")
                        .arg(what, other.label, QString::number(theirLine)));
      }
      const bool inside = mine.startsWith(theirs + QLatin1Char('/'));
      if (inside || theirs.startsWith(mine + QLatin1Char('/'))) {
        return fail(lineOf(kMqttTopic),
                    QStringLiteral("%1 %2 %3's \"%4\", on line %5: their set topics would overlap")
                        .arg(what, inside ? QStringLiteral("lies inside") : QStringLiteral("holds"),
                             other.label, common::Printable(theirs), QString::number(theirLine)));
      }
    }
    return true;
  }

  // The worker's arguments through the gateway's own parser: a refusal is said in its words,
  // after the place of the key it is about.
  bool CheckOptions(const Entry &entry) {
    QStringList arguments{QStringLiteral("vantrel-gateway")};
    arguments += entry.line.arguments;
    const ParsedGatewayOptions parsed = ParseGatewayOptions(arguments);
    if (parsed.outcome == ParsedGatewayOptions::Outcome::Run) return true;
    const QString &text = parsed.text;
    for (const Given &given : entry.given) {
      const QString option = OptionOf(given.key);
      const bool named =
          text.startsWith(option + QLatin1Char(' ')) || text.startsWith(option + QLatin1Char(':'));
      const bool itsFile = KeyAt(given.key).kind == Kind::Path &&
                           text.startsWith(given.value + QStringLiteral(": "));
      if (named || itsFile) {
        return FailAt(entry.lines[static_cast<std::size_t>(given.key)], entry.label,
                      QLatin1String(KeyAt(given.key).name) + QStringLiteral(": ") + text);
      }
    }
    return FailAt(entry.line.fileLine, entry.label, text);
  }

  const QString path_;
  const QDir dir_;
  QString &error_;
};

}  // namespace

bool ParseSiteFile(const QByteArray &contents, const QString &path, Site &site, QString &error) {
  return SiteReader(path, error).Read(contents, site);
}

bool LoadSiteFile(const QString &path, Site &site, QString &error) {
  QByteArray contents;
  QString why;
  if (!common::ReadTextFile(path, contents, why)) {
    error = path + QStringLiteral(": ") + why;
    return false;
  }
  return ParseSiteFile(contents, path, site, error);
}

}  // namespace vantrel::gateway
