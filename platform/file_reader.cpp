/*
 * Wraps one descriptor got from env(): the constructor opens it and asks its size, reads go
 * through pread by offset, and the destructor gives it back.
 */
#include "platform/file_reader.h"

#include <cerrno>

#include "platform/env.h"

namespace keldar::plat {

FileReader::FileReader(const std::string& path) {
  open_error_ = env().open(path, OpenMode::Read, fd_);
  if (open_error_ != 0) {
    fd_ = -1;
    return;
  }
  // Without a size ok() is false and read() refuses, yet read_some() still works.
  if (env().file_size(fd_, size_) != 0) size_ = -1;
}

FileReader::~FileReader() {
  if (fd_ >= 0) env().close(fd_);
}

bool FileReader::read(std::int64_t at, void* out, std::size_t n) const {
  std::size_t got = 0;
  return ok() && at >= 0 && read_some(at, out, n, got) == 0 && got == n;
}

int FileReader::read_some(std::int64_t at, void* out, std::size_t n, std::size_t& got) const {
  got = 0;
  if (fd_ < 0) return EBADF;
  return env().pread(fd_, out, n, at, got);
}

}  // namespace keldar::plat
