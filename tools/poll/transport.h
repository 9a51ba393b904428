// The host's side of the line: one small interface for every kind of link, so that the polling
// loop never asks what the link is.
#ifndef VANTREL_HOST_TRANSPORT_H
#define VANTREL_HOST_TRANSPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/line_settings.h"

namespace vantrel::host {

class Transport {
 public:
  virtual ~Transport() = default;

  // Sends a request; false when the link is broken.
  virtual bool Send(const QByteArray &request) = 0;
  // Collects one reply: bytes until expected have come (expected -1: until the line has been
  // quiet for a while after the first byte), or until timeout has passed. Returns what came,
  // possibly nothing.
  virtual QByteArray Collect(int expected, std::chrono::milliseconds timeout) = 0;
  // The same into reply, which keeps its room from one reply to the next: a polling loop that
  // collects into one buffer allocates nothing per reply on a line that reads into it.
  virtual void CollectInto(QByteArray &reply, int expected, std::chrono::milliseconds timeout) {
    reply = Collect(expected, timeout);
  }
  // Drops whatever is waiting on the line: the rest of a late reply must not be taken for the
  // next one. Returns how many bytes it dropped (as far as it can tell).
  virtual qsizetype Flush() = 0;
  // The link went away (a closed socket, a vanished device); reopen it to go on.
  virtual bool Broken() const = 0;
  // Why the other end refused the link, when it said so before closing it ("busy: it serves
  // another client"); empty otherwise.
  virtual QString Refusal() const { return {}; }
  virtual QString Describe() const = 0;
};

// A serial line's rate and character format, as both programs take them.
using SerialSettings = common::LineSettings;

// A serial port (or a pseudo-terminal) through QSerialPort, with the given settings. A wait for
// a reply ends within a tenth of a second once stop is set.
std::unique_ptr<Transport> OpenDevice(const QString &path, const SerialSettings &settings,
                                      QString &error, const std::atomic<bool> *stop = nullptr);
// A TCP connection, as to a serial device server. The connection is given timeout to be made
// (a powered-off server would otherwise hold the host for the kernel's minutes), and gives up
// at once when stop is set; so does a wait for a reply, within a tenth of a second.
std::unique_ptr<Transport> OpenTcp(const QString &host, int port, QString &error,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   const std::atomic<bool> *stop = nullptr);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TRANSPORT_H
