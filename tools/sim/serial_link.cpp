// The serial link: QSerialPort opens the device and sets its rate and format; the bytes go
// through its descriptor directly, in the same loop as the other links (Qt's event loop does not
// run, so the port's own buffers stay empty).
#include <QtSerialPort/QSerialPort>

#include <array>
#include <cerrno>

#include <unistd.h>

#include "sim/descriptors.h"
#include "sim/link.h"

namespace vantrel::sim {

namespace {

class SerialLink final : public Link {
 public:
  SerialLink(std::unique_ptr<QSerialPort> port, QString device)
      : port_(std::move(port)), device_(std::move(device)), fd_(port_->handle()) {}

  QString Where() const override { return QStringLiteral("serial ") + device_; }

  void Watch(std::vector<pollfd> &fds) const override {
    if (fd_ >= 0)
      fds.push_back({fd_, static_cast<short>(POLLIN | (out_.Waiting() ? POLLOUT : 0)), 0});
  }

  void Ready(std::span<const pollfd> fds, LinkSink &sink) override {
    for (const pollfd &p : fds) {
      if (fd_ < 0 || p.fd != fd_ || p.revents == 0) continue;
      if ((p.revents & POLLOUT) != 0 && out_.Flush(fd_) == Outbox::Result::Failed) {
        Lost(sink, errno);
        continue;
      }
      if ((p.revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) Read(sink);
    }
  }

  bool Write(const QByteArray &bytes) override {
    if (fd_ < 0) return false;
    return out_.Write(fd_, bytes) == Outbox::Result::Sent;
  }

 private:
  void Read(LinkSink &sink) {
    int error = 0;
    if (!ReadOnce(
            fd_, [&sink](const QByteArray &bytes) { sink.Received(bytes); }, error)) {
      Lost(sink, error);
    }
  }

  // The device went away: nothing more to serve, but the run goes on. The port itself is
  // closed with the link, from the thread that opened it.
  void Lost(LinkSink &sink, int error) {
    const QString why = error == 0 ? QStringLiteral("end of file") : SystemError(error);
    fd_ = -1;
    out_.Clear();
    sink.LinkFailed(QStringLiteral("%1: %2").arg(device_, why));
  }

  std::unique_ptr<QSerialPort> port_;
  QString device_;
  int fd_;  // the port's, while it serves
  Outbox out_;
};

}  // namespace

std::unique_ptr<Link> OpenSerialLink(const QString &device, const common::SerialFormat &line,
                                     QString &error) {
  auto port = std::make_unique<QSerialPort>(device);
  if (!port->open(QIODevice::ReadWrite) || port->handle() < 0) {
    error =
        QStringLiteral("cannot open %1: %2")
            .arg(device, port->isOpen() ? QStringLiteral("no descriptor") : port->errorString());
    return nullptr;
  }
  // A setting the device refuses is named, with the device, by ApplyTo.
  if (const std::optional<QString> why = common::ApplyTo(line, *port)) {
    error = *why;
    return nullptr;
  }
  return std::make_unique<SerialLink>(std::move(port), device);
}

}  // namespace vantrel::sim
