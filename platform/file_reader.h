// A file read by offset through env(), for the inspection of files: opened
// for reading only, its size taken once, closed when the reader ends; and
// the little-endian words the inspected files hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace keldar::plat {

class FileReader {
 public:
  explicit FileReader(const std::string& path);
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // The system's code of a failed open (0 when it is open).
  int open_error() const { return open_error_; }
  // Open, and its size known.
  bool ok() const { return fd_ >= 0 && size_ >= 0; }
  // The size in bytes when it was opened; -1 when not known.
  std::int64_t size() const { return size_; }
  // `n` bytes from offset `at` on; false unless ok() and the file holds
  // them all.
  bool read(std::int64_t at, void* out, std::size_t n) const;
  // Up to `n` bytes from offset `at` on, whether or not the size is known:
  // `got` receives how many (fewer only at the end of the file). Returns
  // 0 or the system's code.
  int read_some(std::int64_t at, void* out, std::size_t n, std::size_t& got) const;

 private:
  int fd_ = -1;
  int open_error_ = 0;
  std::int64_t size_ = -1;
};

// The 32-bit integer of the four little-endian bytes at p.
inline std::int32_t le32(const unsigned char* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) |
                                   static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}

}  // namespace keldar::plat
