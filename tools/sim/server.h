// The simulator's server: the controller model on a line (a pseudo-terminal, a TCP port or a
// serial port). It feeds the bytes that arrive to the controller, injects the planned faults,
// paces the replies at the line's rate, keeps the demo values moving, and takes the runtime
// commands. Everything is driven by the Qt event loop of the calling thread; Feed() and
// Command() can be driven directly, without a transport.
#ifndef VANTREL_SIM_SERVER_H
#define VANTREL_SIM_SERVER_H

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "sim/controller.h"
#include "sim/faults.h"
#include "sim/memory.h"

class QHostAddress;
class QSerialPort;
class QSocketNotifier;
class QTcpServer;
class QTcpSocket;

namespace vantrel::sim {

enum class Parity { None, Even, Odd };

// The character format of the line, and the controller's own reaction time.
struct LineSettings {
  int baud = 0;  // 0: replies go out at once; else they take the line's transmission time
  Parity parity = Parity::None;
  int dataBits = 8;
  int stopBits = 1;
  int turnaroundMs = 0;  // the controller's delay before it answers

  // Start bit, data bits, parity bit, stop bits.
  int BitsPerCharacter() const {
    return 1 + dataBits + (parity == Parity::None ? 0 : 1) + stopBits;
  }
  // How long bytes take on the line, in whole milliseconds (rounded up); 0 without a baud rate.
  int TransmissionMs(qint64 bytes) const;
};

struct ServerOptions {
  LineSettings line;
  bool trace = false;  // one line per exchange on standard error
  QString saveFile;    // where "save" and the exit write the memory presets; empty: nowhere
};

class Server {
 public:
  Server(Memory &memory, FaultPlan &plan, ServerOptions options);
  ~Server();
  Server(const Server &) = delete;
  Server &operator=(const Server &) = delete;

  // Transports, one per server. Each returns why it could not be opened, or nothing.
  // A pseudo-terminal in raw mode; with a link path, a symbolic link to its slave (an existing
  // link there is replaced; the link is removed again by Finish).
  std::optional<QString> ServePty(const QString &link = {});
  // One client at a time: a second connection while one is served is closed at once.
  std::optional<QString> ServeTcp(const QHostAddress &host, quint16 port);
  // A serial port at the given rate, in the character format of the line settings.
  std::optional<QString> ServeSerial(const QString &device, int baud);
  // Where the server serves: "pty /dev/pts/3", "tcp 127.0.0.1:5000", "serial /dev/ttyUSB0".
  QString Where() const { return where_; }

  // The demo values, every interval: D0 counts up (wrapping at 65536), a running light in
  // M bits 0 to 15, TV0 counts 0 to 999, contact T0 toggles every 10 ticks.
  void StartDemo(int intervalMs = 100);
  void DemoTick();

  // Reads runtime commands, a line each, from a descriptor (standard input) and prints the
  // answers to standard output. End of input only stops the reading.
  void ReadCommands(int fd);
  // One runtime command: a fault command, "stats", "save" or "help". Returns the answer.
  QString Command(const QString &line);

  // Bytes from the line, as they arrive.
  void Feed(const QByteArray &bytes);
  // Forgets a frame cut off by a client going away, and the replies still owed to it.
  void ResetLine();
  // Called with each reply as it is written to the line (also when there is no transport).
  void OnReply(std::function<void(const QByteArray &)> sent) { sent_ = std::move(sent); }
  // Pending replies, not yet written.
  int Pending() const { return static_cast<int>(queue_.size()); }

  const Counters &counters() const { return controller_->counters(); }
  // "requests N, replies N, malformed N, faults N"
  QString CountersText() const;

  // Writes the presets to the save file; an error, or nothing. Without a save file, nothing.
  std::optional<QString> Save() const;
  // The end of a run: writes the save file, removes the link, prints the counters to standard
  // error. Returns the exit status: 0, or 1 when the save file could not be written.
  int Finish();

 private:
  struct Outgoing {
    QByteArray bytes;  // empty: nothing to send, only the trace line
    QString what;      // for the trace
    int delayMs = 0;
  };

  void SendNext();
  void SendHead();
  bool Write(const QByteArray &bytes);
  void ReadPty();
  void FlushPty();
  void ReadCommandInput();
  void Trace(const char *direction, const QByteArray &bytes, const QString &what) const;
  void Event(const QString &what) const;
  void AcceptClient();

  Memory &memory_;
  FaultPlan &plan_;
  ServerOptions options_;
  std::optional<Controller> controller_;
  std::function<void(const QByteArray &)> sent_;
  QString where_;

  std::deque<Outgoing> queue_;
  QTimer replyTimer_;
  QTimer demoTimer_;
  std::uint64_t demoTicks_ = 0;

  // Pseudo-terminal.
  int ptyMaster_ = -1;
  int ptySlave_ = -1;  // held open so the master sees no hang-up between clients
  QString link_;
  std::unique_ptr<QSocketNotifier> ptyRead_;
  std::unique_ptr<QSocketNotifier> ptyWrite_;
  QByteArray ptyOut_;

  // TCP.
  std::unique_ptr<QTcpServer> tcp_;
  QTcpSocket *client_ = nullptr;

  // Serial port.
  std::unique_ptr<QSerialPort> serial_;

  // Runtime commands.
  int commandFd_ = -1;
  std::unique_ptr<QSocketNotifier> commandRead_;
  QByteArray commandLine_;
};

// Calls stop (from the event loop, not the signal handler) on SIGINT or SIGTERM. Returns an
// error, or nothing.
std::optional<QString> StopOnSignals(std::function<void()> stop);

// Opens /dev/null on standard input, output and error where they are closed, so that no
// descriptor the server opens is taken for one of them.
void OpenMissingStandardDescriptors();

}  // namespace vantrel::sim

#endif  // VANTREL_SIM_SERVER_H
