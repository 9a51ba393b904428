// A program run as a child by path, its standard streams as the benchmark needs them: standard
// error always kept in memory (a memfd: it can never fill up and hold the program, and its
// --stats are there to read at the end), standard input and output by choice.
#ifndef VANTREL_BENCH_SUPPORT_PROGRAM_H
#define VANTREL_BENCH_SUPPORT_PROGRAM_H

#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/unique_fd.h"
#include "support/child.h"

namespace vantrel::bench {

// Programs print their line within milliseconds; seconds mean something is stuck.
constexpr long long kStartupTimeoutMs = 10000;

enum class Input {
  kNull,  // /dev/null
  kPipe,  // a pipe, for commands (Send, input())
};

enum class Output {
  kNull,     // /dev/null: a program that writes a lot must not fill a pipe nobody reads
  kPipe,     // a pipe: its first line (FirstLine), and what follows left for a reader of output()
  kDrained,  // a pipe: its first line, then read away on a thread of its own
};

class Program : public Child {
 public:
  // args[0]: the program's path.
  explicit Program(std::vector<std::string> args, Input input = Input::kNull,
                   Output output = Output::kPipe);
  ~Program();

  int input() const { return in_.get(); }
  int output() const { return out_.get(); }

  // The first line of its standard output, without the newline. Read a byte at a time, so that
  // what follows is left in the pipe for its reader.
  std::string FirstLine(long long timeoutMs = kStartupTimeoutMs);
  // Lines on its standard input.
  void Send(std::string_view text);
  // Lets it run for ms, then ends it with SIGTERM; its exit status. A failure if it ends first.
  int RunFor(long long ms);

  // What it has written on standard error so far.
  std::string ErrorText() const;
  // The same as the end of a message: ":\n" and the text, or nothing.
  std::string Said() const;

 private:
  Output output_;
  common::UniqueFd in_;
  common::UniqueFd out_;
  common::UniqueFd err_;
  std::thread drain_;
};

// Fails unless each program can be run: before any run starts, rather than half-way.
void CheckRunnable(std::initializer_list<const char *> programs);

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_PROGRAM_H
