/*
 * Makes uniquely named files and directories and removes them in the destructors. path_ starts as
 * a template, and mkstemp or mkdtemp overwrites its X's in place, so afterwards it is the real
 * name.
 */
#include "support/temp_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "common/unique_fd.h"
#include "support/fail.h"
#include "support/write_all.h"

namespace vantrel::bench {
namespace {

std::string Template(const std::string &prefix) {
  // An empty TMPDIR counts as unset: the prefix sim then gives /tmp/sim.XXXXXX.
  const char *dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/" + prefix + ".XXXXXX";
}

}  // namespace

TempFile::TempFile(const std::string &prefix, const std::string &contents)
    : path_(Template(prefix)) {
  common::UniqueFd fd(::mkstemp(path_.data()));
  if (!fd.valid()) FailErrno("cannot make a file in " + path_);
  WriteAll(fd.get(), contents, path_);
}

TempFile::~TempFile() {
  ::unlink(path_.c_str());
}

TempDir::TempDir(const std::string &prefix) : path_(Template(prefix)) {
  if (::mkdtemp(path_.data()) == nullptr) FailErrno("cannot make a directory " + path_);
}

TempDir::~TempDir() {
  if (DIR *d = ::opendir(path_.c_str())) {
    // rmdir takes only an empty directory, so the entries go first. unlink does not remove
    // subdirectories: only files belong here.
    while (const dirent *e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((path_ + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(path_.c_str());
}

std::string TempDir::Write(const std::string &name, const std::string &contents) const {
  const std::string path = path_ + "/" + name;
  // A file already there under this name is emptied and rewritten.
  common::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) FailErrno("cannot write " + path);
  WriteAll(fd.get(), contents, path);
  return path;
}

}  // namespace vantrel::bench
