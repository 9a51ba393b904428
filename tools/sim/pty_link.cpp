// The pseudo-terminal link: the master end, read and written directly. It blocks: a reply the
// client has no room for yet waits in the write, as on a line with flow control, and a request
// is waited for in the read.
#include <QtCore/QFile>

#include <array>
#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "sim/descriptors.h"
#include "sim/link.h"

namespace vantrel::sim {

namespace {

class PtyLink final : public Link {
 public:
  PtyLink(common::UniqueFd master, common::UniqueFd slave, QString path, QString symlink)
      : master_(std::move(master)),
        slave_(std::move(slave)),
        path_(std::move(path)),
        symlink_(std::move(symlink)) {}

  ~PtyLink() override {
    if (symlink_.isEmpty()) return;
    const QByteArray at = QFile::encodeName(symlink_);
    struct stat st {};
    if (::lstat(at.constData(), &st) == 0 && S_ISLNK(st.st_mode)) ::unlink(at.constData());
  }

  QString Where() const override { return QStringLiteral("pty ") + path_; }

  void Watch(std::vector<pollfd> &fds) const override {
    const short events =
        static_cast<short>((reading_ ? POLLIN : 0) | (out_.Waiting() ? POLLOUT : 0));
    if (events != 0) fds.push_back({master_.get(), events, 0});
  }

  void Ready(std::span<const pollfd> fds, LinkSink &sink) override {
    for (const pollfd &p : fds) {
      if (p.fd != master_.get()) continue;
      if ((p.revents & POLLOUT) != 0) out_.Flush(master_.get());
      if (reading_ && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0) Read(sink);
    }
  }

  bool Write(const QByteArray &bytes) override {
    // A write the master refuses is lost as on a line nobody listens to; it counts as sent.
    // What a signal cuts short waits in the outbox.
    return out_.Write(master_.get(), bytes) != Outbox::Result::Full;
  }

  bool ReadBlocking(LinkSink &sink) override {
    if (!reading_ || out_.Waiting()) return false;
    Read(sink);
    return true;
  }

 private:
  void Read(LinkSink &sink) {
    int error = 0;
    if (ReadOnce(
            master_.get(), [&sink](const QByteArray &bytes) { sink.Received(bytes); }, error)) {
      return;
    }
    // The slave is held open here, so neither end of file nor EIO should come; should they,
    // stop reading rather than spin.
    reading_ = false;
    sink.LinkFailed(QStringLiteral("pty: ") +
                    (error == 0 ? QStringLiteral("end of file") : SystemError(error)));
  }

  common::UniqueFd master_;
  common::UniqueFd slave_;  // held open so the master sees no hang-up between clients
  QString path_;
  QString symlink_;
  bool reading_ = true;
  Outbox out_;
};

}  // namespace

std::unique_ptr<Link> OpenPtyLink(const QString &symlink, QString &error) {
  common::UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master.valid()) {
    error = QStringLiteral("cannot open a pseudo-terminal: ") + SystemError(errno);
    return nullptr;
  }
  const auto fail = [&](const char *what) {
    const QString why = SystemError(errno);
    error = QStringLiteral("%1: %2").arg(QString::fromLocal8Bit(what), why);
    return nullptr;
  };
  if (::grantpt(master.get()) != 0) return fail("grantpt");
  if (::unlockpt(master.get()) != 0) return fail("unlockpt");
  std::array<char, 128> name{};
  if (::ptsname_r(master.get(), name.data(), name.size()) != 0) return fail("ptsname");
  common::UniqueFd slave(::open(name.data(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!slave.valid()) return fail(name.data());
  termios raw{};
  if (::tcgetattr(slave.get(), &raw) != 0) return fail("tcgetattr");
  ::cfmakeraw(&raw);
  if (::tcsetattr(slave.get(), TCSANOW, &raw) != 0) return fail("tcsetattr");

  if (!symlink.isEmpty()) {
    const QByteArray at = QFile::encodeName(symlink);
    struct stat st {};
    if (::lstat(at.constData(), &st) == 0) {
      if (!S_ISLNK(st.st_mode)) {
        error = symlink + QStringLiteral(": exists and is not a symbolic link");
        return nullptr;
      }
      if (::unlink(at.constData()) != 0) return fail(at.constData());
    }
    if (::symlink(name.data(), at.constData()) != 0) return fail(at.constData());
  }
  return std::make_unique<PtyLink>(std::move(master), std::move(slave),
                                   QString::fromLocal8Bit(name.data()), symlink);
}

}  // namespace vantrel::sim
