// What the gateway says on MQTT and what it takes, as pure functions: a tag's sample, retained on
// PREFIX/<name>,
//
//   {"value": 1234, "time": "2026-12-23T02:45:40.123+00:00", "quality": "good"}
//   {"value": [1.5, -2], "time": "...", "quality": "good"}          a tag of several values
//   {"time": "...", "quality": "bad", "reason": "no reply"}         a read that failed
//
// the values typed and scaled as vantrel-poll shows them (hex and bits as strings, "0x00FF" and
// "0000000011111111"; the elements of bit and contact areas 0 or 1), and the words a message on
// PREFIX/<name>/set asks to write: a number ("1234", " -1.5 "), an array of them for a tag of
// several values, or either as {"value": ...}; for hex and bits also the strings a sample shows.
// A set of what a sample shows writes the words the sample was made of (a scaled float32: the
// nearest float to the product as shown, within a step or two of them).
#ifndef VANTREL_GATEWAY_MQTT_PAYLOAD_H
#define VANTREL_GATEWAY_MQTT_PAYLOAD_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <optional>
#include <vector>

#include "host/local_clock.h"
#include "host/variable.h"

namespace vantrel::gateway {

// A set payload longer than this is refused unread: no tag needs more.
inline constexpr qsizetype kMaxSetPayload = 4096;

// The JSON of the tag's value(s) from its words, as a sample carries it: a number or a string
// for a tag of one value, an array for one of several. count words at words; the values that
// many words hold are shown, at most the tag's.
QByteArray SampleValue(const host::Variable &tag, const quint16 *words, qsizetype count);

// The sample of a good read: {"value": ..., "time": "...", "quality": "good"}.
QByteArray GoodSample(const host::Variable &tag, const quint16 *words, qsizetype count,
                      const host::LocalTime &time);

// The sample of a failed read: {"time": "...", "quality": "bad", "reason": "..."}.
QByteArray BadSample(const QString &reason, const host::LocalTime &time);

// A sample's time as JSON, quoted: made once for the samples of a scan, which share it.
QByteArray SampleTime(const host::LocalTime &time);
// The same samples with that time (SampleTime's).
QByteArray GoodSampleAt(const host::Variable &tag, const quint16 *words, qsizetype count,
                        const QByteArray &timeJson);
QByteArray BadSampleAt(const QString &reason, const QByteArray &timeJson);

// The topic prefix of a line: "vantrel/127.0.0.1:5020", "vantrel/ttyUSB0" for /dev/ttyUSB0.
// What a topic level cannot hold ('/', '+', '#', control characters, noncharacters, a lone
// surrogate) becomes '_', and a name past 1024 bytes is cut, so that the prefix is always a
// valid topic name with room for the tags' names.
QString TopicPrefix(const QString &lineName);
// A site's own topics' prefix (its status) unless --mqtt-topic gives one.
inline constexpr char kSiteTopicPrefix[] = "vantrel/site";

// Whether name can be published on: no '+' or '#', no empty level (nor an empty name), at most
// 65535 bytes of UTF-8, and none of what libmosquitto refuses in a topic: NUL, the control
// characters U+0001 to U+001F and U+007F to U+009F, noncharacters, lone surrogates.
bool ValidTopicName(const QString &name);

// The words a set payload writes to the tag: tag.count of them, in the tag's word order. A bare
// payload is a decimal number, with spaces around it, a sign and leading zeros allowed; inside
// JSON, JSON's numbers only. A number is divided by the tag's scale (not for hex and bits) and
// rounded to the nearest (ties away from zero) for the integer types, hex and bits; it must then
// lie in the type's range (int16 -32768 to 32767, uint16, hex and bits 0 to 65535, int32,
// uint32), be a finite float32 (rounded to the nearest float), or be 0 or 1 for an element of a
// bit or contact area. Nothing when the payload is refused, with the reason in why ("not a
// number", "65536 is out of range for uint16", "expected 3 values, got 2").
std::optional<std::vector<quint16>> ParseSet(const QByteArray &payload, const host::Variable &tag,
                                             QString &why);

}  // namespace vantrel::gateway

#endif  // VANTREL_GATEWAY_MQTT_PAYLOAD_H
