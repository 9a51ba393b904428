// A C stream held in memory, for tests of code that writes to standard output or error.
#ifndef VANTREL_TESTS_MEMORY_STREAM_H
#define VANTREL_TESTS_MEMORY_STREAM_H

#include <QtCore/QString>

#include <cstdio>
#include <cstdlib>

#include <stdio.h>

namespace vantrel::testing_support {

// What was written is read once the stream has been flushed.
class MemoryStream {
 public:
  MemoryStream() : file_(::open_memstream(&data_, &size_)) {}
  ~MemoryStream() {
    std::fclose(file_);
    std::free(data_);
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  std::FILE *file() { return file_; }
  QString Text() const { return QString::fromUtf8(data_, static_cast<int>(size_)); }

 private:
  char *data_ = nullptr;
  size_t size_ = 0;
  std::FILE *file_;
};

}  // namespace vantrel::testing_support

#endif  // VANTREL_TESTS_MEMORY_STREAM_H
