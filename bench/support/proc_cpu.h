// The CPU a running process (or one of its threads) has had so far, from /proc: rusage comes only
// once a child has ended, and the benchmarks measure programs while they serve.
#ifndef VANTREL_BENCH_SUPPORT_PROC_CPU_H
#define VANTREL_BENCH_SUPPORT_PROC_CPU_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace vantrel::bench {

// utime + stime of a stat file (/proc/PID/stat, /proc/PID/task/TID/stat), in seconds; none when
// it cannot be read (the process has gone). Never throws: benchmark threads call it.
std::optional<double> StatCpuSeconds(const std::string &statPath);

// The same for the whole process: all its threads.
std::optional<double> ProcessCpuSeconds(pid_t pid);

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_PROC_CPU_H
