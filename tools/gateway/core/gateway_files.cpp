/*
 * Builds what the gateway serves from its map file, poll texts and tag file. ReadGatewayFiles
 * loads the map, parses the poll list, loads the tags and hands them to PublishTags, which
 * resolves them through the driver and extends the poll list. Each step works on locals, and the
 * results are moved out only after the last check, so a refused reload leaves the caller's
 * configuration as it was.
 */
#include "gateway/core/gateway_files.h"

#include <algorithm>

#include "common/element.h"
#include "gateway/elements/driver_records.h"
#include "gateway/mqtt/mqtt_payload.h"
#include "host/targets.h"

namespace vantrel::gateway {

bool ReadGatewayFiles(const host::DriverApi &api, const GatewayFiles &files, ServedConfig &out,
                      QString &error) {
  ModbusMap map = DefaultMap();
  QString why;
  if (!files.mapFile.isEmpty() && !LoadMap(files.mapPath, map, why)) {
    error = files.mapFile + QStringLiteral(": ") + why;
    return false;
  }
  // The texts are copied out first because map.poll is both the source here and the target of
  // ParsePollList.
  QStringList pollTexts;
  for (const PollItem &item : map.poll) pollTexts << item.text;
  pollTexts << files.pollTexts;
  if (!ParsePollList(pollTexts, map.poll, why)) {
    error = QStringLiteral("--poll: ") + why;
    return false;
  }
  QList<host::Tag> tags;
  if (!files.tagFile.isEmpty() && !host::LoadTags(files.tagPath, tags, why)) {
    error = files.tagFile + QStringLiteral(": ") + why;
    return false;
  }
  std::vector<PublishedTag> published;
  if (!PublishTags(api, files, tags, map, published, error)) return false;
  out.map = std::move(map);
  out.tags = std::move(published);
  return true;
}

bool PublishTags(const host::DriverApi &api, const GatewayFiles &files,
                 const QList<host::Tag> &tags, ModbusMap &map, std::vector<PublishedTag> &published,
                 QString &error) {
  std::vector<PublishedTag> shown;
  // A copy, so that map keeps its old poll list when a tag is refused halfway.
  std::vector<PollItem> poll = map.poll;
  // The poll list's own elements, each under its name.
  if (files.shown) {
    for (const PollItem &item : poll) {
      // An item with first 100 and count 3 becomes three tags, for elements 100, 101 and 102, each
      // a run of one.
      for (int i = 0; i < item.count; ++i) {
        PublishedTag tag;
        tag.name = common::ElementName(item.area, item.first + i);
        tag.value = VariableOf(Run{item.area, item.first + i, 1});
        shown.push_back(tag);
      }
    }
  }
  if (!tags.isEmpty()) {
    host::TargetTexts targets;
    targets.tagFile = files.tagFile;
    targets.tags = tags;
    QList<host::Variable> variables;
    QList<host::WriteRequest> writes;
    if (!host::ResolveTargets(api, targets, variables, writes, error)) return false;
    // Variables and tags are paired by index, the bound on both sizes keeping either from being
    // overrun.
    for (int i = 0; i < variables.size() && i < tags.size(); ++i) {
      const host::Variable &variable = variables[i];
      const std::optional<Area> area = FindArea(variable.area);
      if (!area) continue;  // the driver checked it
      PublishedTag tag;
      tag.name = variable.label.isEmpty() ? tags[i].address : variable.label;
      tag.value = variable;
      tag.writable = tags[i].writable;
      if (files.mqtt && !ValidTopicName(tag.name)) {
        error = QStringLiteral("%1: %2: the name %3 cannot be a topic (no +, # or empty levels)")
                    .arg(files.tagFile, tags[i].where, tag.name);
        return false;
      }
      // PREFIX/status, and PREFIX/<tag>/set and .../set/result, are the gateway's own.
      if (files.mqtt &&
          (tag.name == QLatin1String("status") || tag.name.endsWith(QLatin1String("/set")) ||
           tag.name.endsWith(QLatin1String("/set/result")))) {
        error = QStringLiteral(
                    "%1: %2: the name %3 is one of the gateway's own topics (status, "
                    "NAME/set, NAME/set/result)")
                    .arg(files.tagFile, tags[i].where, tag.name);
        return false;
      }
      shown.push_back(tag);
      // Polled with the rest; elements polled twice are read twice, and answered alike.
      poll.push_back(PollItem{tag.name, *area, variable.addr, std::max(variable.count, 1)});
    }
  }
  map.poll = std::move(poll);
  // Otherwise published is left alone, which for ReadGatewayFiles means empty.
  if (files.shown) published = std::move(shown);
  return true;
}

}  // namespace vantrel::gateway
