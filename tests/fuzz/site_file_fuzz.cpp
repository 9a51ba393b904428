// vantrel-gateway's site files from any bytes, each line's options checked by the gateway's own
// parser. Promises: a file refused says why after the file's path, on one line without control
// characters, and leaves the site as it was; a file accepted gives 1 to 32 lines whose names
// ([A-Za-z0-9_-], 1 to 32), unit ids (1 to 247) and topic prefixes are each one line's, no
// prefix inside another and each one a topic can start with, and whose arguments start with the
// line (--tcp or --serial, a serial path absolute) and are taken by the gateway's parser again.
// The files it names are looked for in an empty directory of the run's own: an input that names
// a path with a '/' is skipped, so that no run reads what the machine holds elsewhere.
#include <QtCore/QByteArray>
#include <QtCore/QDir>
#include <QtCore/QJsonArray>
#include <QtCore/QJsonDocument>
#include <QtCore/QJsonObject>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <cstdint>

#include "fuzz_input.h"
#include "gateway/core/gateway_options.h"
#include "gateway/mqtt/mqtt_payload.h"
#include "gateway/site/site_file.h"

namespace {

using namespace vantrel::gateway;

// Whether a line entry names a file or device by a path that could leave the run's directory.
bool NamesAPath(const QByteArray &contents) {
  const QJsonDocument document = QJsonDocument::fromJson(contents);
  const QJsonArray lines = document.object().value(QStringLiteral("lines")).toArray();
  for (const QJsonValue &line : lines) {
    for (const char *key : {"serial", "map", "tags"}) {
      if (line.toObject().value(QLatin1String(key)).toString().contains(QLatin1Char('/'))) {
        return true;
      }
    }
  }
  return false;
}

bool IsName(const QString &name) {
  if (name.isEmpty() || name.size() > kMaxLineNameLength) return false;
  for (const QChar c : name) {
    if (!(c.isDigit() || (c.unicode() < 0x80 && c.isLetter()) || c == u'_' || c == u'-')) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const QTemporaryDir dir;
  const QByteArray contents(reinterpret_cast<const char *>(data), static_cast<int>(size));
  QByteArray json = contents;
  if (json.startsWith("\xEF\xBB\xBF")) json.remove(0, 3);
  if (NamesAPath(json)) return 0;
  const QString path = QDir(dir.path()).filePath(QStringLiteral("site.json"));

  Site site;
  site.lines.push_back(SiteLine{QStringLiteral("kept"), 9, {}, {}, {}, 0});
  QString error;
  if (!ParseSiteFile(contents, path, site, error)) {
    FUZZ_REQUIRE(error.startsWith(path + QStringLiteral(": ")) && error.size() > path.size() + 2);
    for (const QChar c : error) FUZZ_REQUIRE(c.unicode() >= 0x20 && c.unicode() != 0x7F);
    FUZZ_REQUIRE(site.lines.size() == 1 && site.lines[0].name == QStringLiteral("kept"));
    return 0;
  }
  FUZZ_REQUIRE(!site.lines.empty() && site.lines.size() <= kMaxSiteLines);
  QSet<QString> names;
  QSet<int> units;
  for (std::size_t i = 0; i < site.lines.size(); ++i) {
    const SiteLine &line = site.lines[i];
    FUZZ_REQUIRE(IsName(line.name) && !names.contains(line.name));
    names.insert(line.name);
    FUZZ_REQUIRE(line.unit >= kMinSiteUnit && line.unit <= kMaxSiteUnit);
    FUZZ_REQUIRE(!units.contains(line.unit));
    units.insert(line.unit);
    FUZZ_REQUIRE(ValidTopicName(line.topicPrefix) && !line.topicPrefix.endsWith(u'/'));
    for (std::size_t j = 0; j < i; ++j) {
      const QString &other = site.lines[j].topicPrefix;
      FUZZ_REQUIRE(line.topicPrefix != other);
      FUZZ_REQUIRE(!line.topicPrefix.startsWith(other + u'/'));
      FUZZ_REQUIRE(!other.startsWith(line.topicPrefix + u'/'));
    }
    FUZZ_REQUIRE(line.mqttInterval.count() >= 0 && line.mqttInterval.count() <= 86400000);
    FUZZ_REQUIRE(line.fileLine >= 1);
    FUZZ_REQUIRE(line.arguments.size() >= 2);
    const QString &transport = line.arguments.at(0);
    FUZZ_REQUIRE(transport == QStringLiteral("--tcp") || transport == QStringLiteral("--serial"));
    if (transport == QStringLiteral("--serial")) {
      FUZZ_REQUIRE(QDir::isAbsolutePath(line.arguments.at(1)));
    }
    const ParsedGatewayOptions parsed =
        ParseGatewayOptions(QStringList{QStringLiteral("vantrel-gateway")} + line.arguments);
    FUZZ_REQUIRE(parsed.outcome == ParsedGatewayOptions::Outcome::Run);
  }
  return 0;
}
