// Files of a run (a simulator's memory, a broker's configuration) in TMPDIR, removed when they go
// out of scope, on an error too.
#ifndef VANTREL_BENCH_SUPPORT_TEMP_FILE_H
#define VANTREL_BENCH_SUPPORT_TEMP_FILE_H

#include <string>

namespace vantrel::bench {

// A file of contents, named prefix.XXXXXX.
class TempFile {
 public:
  TempFile(const std::string &prefix, const std::string &contents);
  ~TempFile();
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;

  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

// A directory named prefix.XXXXXX, its files removed with it.
class TempDir {
 public:
  explicit TempDir(const std::string &prefix);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  // Writes a file of the directory; its path.
  std::string Write(const std::string &name, const std::string &contents) const;
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantrel::bench

#endif  // VANTREL_BENCH_SUPPORT_TEMP_FILE_H
