// The host's side of the line: one small interface for every kind of link, so that the polling
// loop never asks what the link is.
#ifndef VANTREL_HOST_TRANSPORT_H
#define VANTREL_HOST_TRANSPORT_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <chrono>
#include <memory>

#include "common/serial_format.h"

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
  // Appends to into up to most bytes (most -1: whatever comes until the line is quiet), waiting
  // up to timeout; once a byte has come it also ends when the line has been quiet for quiet
  // (0: only most or the timeout end it). A reply that comes in pieces is read on; one that
  // stops short costs the quiet time, not the whole timeout.
  virtual void CollectMore(QByteArray &into, int most, std::chrono::milliseconds timeout,
                           std::chrono::milliseconds quiet) {
    static_cast<void>(quiet);
    into += Collect(most, timeout);
  }
  // The line's clock, for what is left of a reply timeout over several collects.
  virtual std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::now();
  }
  // Drops whatever is waiting on the line: the rest of a late reply must not be taken for the
  // next one. Returns how many bytes it dropped (as far as it can tell).
  virtual qsizetype Flush() = 0;
  // Drops what is waiting and what keeps coming, until the line has been quiet for quiet (but
  // no longer than longest: a babbling line is not waited out). After a timeout the rest of a
  // late reply may still be on its way. Returns how many bytes it dropped.
  virtual qsizetype Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds longest) {
    static_cast<void>(quiet);
    static_cast<void>(longest);
    return Flush();
  }
  // Whether a read would not wait: something has come, or the link has ended. Looked at without
  // sleeping while a reply is due any moment; a link that cannot tell says yes.
  virtual bool Readable() { return true; }
  // The link went away (a closed socket, a vanished device); reopen it to go on.
  virtual bool Broken() const = 0;
  // Why the other end refused the link, when it said so before closing it ("busy: it serves
  // another client"); empty otherwise.
  virtual QString Refusal() const { return {}; }
  virtual QString Describe() const = 0;
};

// A serial port (or a pseudo-terminal) through QSerialPort, with the given settings. A wait for
// a reply ends within a tenth of a second once stop is set.
std::unique_ptr<Transport> OpenDevice(const QString &path, const common::SerialFormat &settings,
                                      QString &error, const std::atomic<bool> *stop = nullptr);
// A TCP connection, as to a serial device server. The connection is given timeout to be made
// (a powered-off server would otherwise hold the host for the kernel's minutes), and gives up
// at once when stop is set; so does a wait for a reply, within a tenth of a second.
std::unique_ptr<Transport> OpenTcp(const QString &host, int port, QString &error,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(10),
                                   const std::atomic<bool> *stop = nullptr);

}  // namespace vantrel::host

#endif  // VANTREL_HOST_TRANSPORT_H
