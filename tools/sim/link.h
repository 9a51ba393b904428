// The line the simulator serves, whatever carries it: a pseudo-terminal, TCP or a serial port.
// Each is a descriptor loop's part: it names the descriptors to wait on, handles what poll(2)
// reports on them (reading once per wake-up and handing the bytes to the sink), and writes
// replies straight to the descriptor. A link whose one descriptor blocks also offers its read
// as the loop's wait.
#ifndef VANTREL_SIM_LINK_H
#define VANTREL_SIM_LINK_H

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>
#include <span>
#include <vector>

#include <poll.h>

#include "common/options.h"
#include "common/serial_format.h"

namespace vantrel::sim {

// What a link tells the server.
class LinkSink {
 public:
  // Bytes from the line, as they came (valid during the call only).
  virtual void Received(const QByteArray &bytes) = 0;
  // A client came or went: a fresh line, no half-received frame, no replies owed. event is the
  // trace's text, "client 127.0.0.1:40000 connected".
  virtual void LineReset(const QString &event) = 0;
  // Something worth a trace line only: "client ... refused (busy): another client is served".
  virtual void LinkEvent(const QString &event) = 0;
  // The line failed and serves no more, but the run goes on: "pty: end of file".
  virtual void LinkFailed(const QString &message) = 0;

 protected:
  ~LinkSink() = default;
};

class Link {
 public:
  virtual ~Link() = default;

  // Where it serves: "pty /dev/pts/3", "tcp 127.0.0.1:5000", "serial /dev/ttyUSB0".
  virtual QString Where() const = 0;
  // Appends the descriptors to wait on now, with their events.
  virtual void Watch(std::vector<pollfd> &fds) const = 0;
  // Handles what poll reported on the entries Watch appended, in its order.
  virtual void Ready(std::span<const pollfd> fds, LinkSink &sink) = 0;
  // Writes a reply at once; what the descriptor does not take at once goes out when it can.
  // False when the reply is lost: nobody to take it, or too much waiting already.
  virtual bool Write(const QByteArray &bytes) = 0;
  // Waits for the line with one blocking read and hands on what came, when the link has nothing
  // else to wait for; false, at once, when it cannot (the loop polls then). A signal without
  // SA_RESTART ends the wait.
  virtual bool ReadBlocking(LinkSink &) { return false; }
};

// A pseudo-terminal in raw mode, its master blocking: a reply is written whole (as far as the
// client reads the line), and a request is waited for by reading. The slave is held open, so that
// clients can close and reopen it without a hang-up. With a symlink path, a symbolic link to the
// slave there (an existing link is replaced, anything else is an error), removed again when the
// link goes away.
std::unique_ptr<Link> OpenPtyLink(const QString &symlink, QString &error);

// TCP, one client at a time: a second connection while one is served is sent "busy\n" and closed.
std::unique_ptr<Link> OpenTcpLink(const common::ListenAddress &address, QString &error);

// A serial port at the line's rate and character format, no flow control.
std::unique_ptr<Link> OpenSerialLink(const QString &device, const common::SerialFormat &line,
                                     QString &error);

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_LINK_H
