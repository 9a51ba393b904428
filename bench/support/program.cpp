/*
 * Starts a program with posix_spawn, its standard streams set up beforehand, and lets the
 * benchmark talk to it. The constructor opens the streams, spawns and hands the pid to Watch.
 * FirstLine then reads one line from the output pipe and, for a drained program, starts the thread
 * that reads the rest; Send writes to the input pipe. Standard error goes to a memory file, whose
 * text ends the messages about a program that ended early. The destructor kills the program before
 * it joins the thread.
 */
#include "support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

#include "support/clock.h"
#include "support/fail.h"
#include "support/write_all.h"

extern char **environ;

namespace vantrel::bench {
namespace {

using Fd = common::UniqueFd;

std::string BaseName(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

Program::Program(std::vector<std::string> args, Input input, Output output)
    : Child(BaseName(args.at(0))), output_(output) {
  const std::string cannot = "cannot start " + name();
  // in and out are the program's ends, closed on this side when the constructor returns. Were the
  // output pipe's write end kept open here, FirstLine would not see the end of output when the
  // program ends.
  Fd in;
  if (input == Input::kPipe) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) FailErrno(cannot);
    in.Reset(ends[0]);
    in_.Reset(ends[1]);
  } else {
    in.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in.valid()) FailErrno(cannot);
  }
  Fd out;
  if (output == Output::kNull) {
    out.Reset(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!out.valid()) FailErrno(cannot);
  } else {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) FailErrno(cannot);
    out_.Reset(ends[0]);
    out.Reset(ends[1]);
  }
  err_.Reset(::memfd_create("stderr", MFD_CLOEXEC));
  if (!err_.valid()) FailErrno(cannot);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 leaves the copies without close-on-exec, so these three pass to the program while the
  // O_CLOEXEC originals close.
  posix_spawn_file_actions_adddup2(&actions, in.get(), STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_.get(), STDERR_FILENO);
  // The program gets the signals as a shell would give them, not what this process ignores.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // argv points into the strings of args, which must stay unchanged until the spawn; a null
  // pointer ends the list.
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns its error number, hence strerror below and not FailErrno.
  const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) Fail("cannot run " + args[0] + ": " + std::strerror(error));
  Watch(pid);
}

Program::~Program() {
  // Its end closes the pipe the drain thread reads.
  Kill();
  if (drain_.joinable()) drain_.join();
}

std::string Program::FirstLine(long long timeoutMs) {
  if (!out_.valid()) Fail(name() + "'s output is not kept");
  const long long deadline = NowMs() + timeoutMs;
  std::string text;
  for (;;) {
    const long long left = deadline - NowMs();
    if (left <= 0) Fail(name() + " printed no line within " + std::to_string(timeoutMs) + " ms");
    pollfd fds{out_.get(), POLLIN, 0};
    // poll takes an int, so a longer wait is clamped. A timeout or a signal goes back to the
    // deadline check above.
    const int n = ::poll(&fds, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (n < 0 && errno != EINTR) FailErrno("poll");
    if (n <= 0) continue;
    char c = 0;
    const ssize_t got = ::read(out_.get(), &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      // Its output closed: it has ended, or is about to.
      WaitFor(std::max(deadline - NowMs(), 0LL));
      Fail(name() + " ended (" + How() + ") before printing its line" + Said());
    }
    if (c == '\n') break;
    text += c;
    if (text.size() > 4096) Fail(name() + " printed a line too long to be its address");
  }
  if (output_ == Output::kDrained) {
    // Started after the line is read, so that it takes no byte of it. It holds only the
    // descriptor's number: out_ must stay open until the thread is joined.
    drain_ = std::thread([fd = out_.get()] {
      char buffer[65536];
      for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
      }
    });
  }
  return text;
}

void Program::Send(std::string_view text) {
  if (!in_.valid()) Fail(name() + "'s input is /dev/null");
  WriteAll(in_.get(), text, name() + "'s input");
}

int Program::RunFor(long long ms) {
  if (WaitFor(ms)) Fail(name() + " ended (" + How() + ") while it ran" + Said());
  return Stop(SIGTERM);
}

// The program writes through the same file offset, shared by dup2. pread keeps its own position,
// from 0, and so leaves the program's next write where it was.
std::string Program::ErrorText() const {
  std::string text;
  char buffer[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(err_.get(), buffer, sizeof buffer, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
}

std::string Program::Said() const {
  std::string text = ErrorText();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text.empty() ? "" : ":\n" + text;
}

void CheckRunnable(std::initializer_list<const char *> programs) {
  for (const char *program : programs) {
    if (::access(program, X_OK) != 0) FailErrno(std::string("cannot run ") + program);
  }
}

}  // namespace vantrel::bench
