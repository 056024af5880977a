/*
 * Gives each test its own directory to work in and standard-stream access to whole files. The
 * constructor notes the current directory before it creates and enters the new one. The destructor
 * closes the units, goes back and then deletes, and it skips going back or deleting when the path
 * for that step is empty. Set-up problems are recorded as test failures, not thrown.
 */
#include "support/scratch.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>
#include <unistd.h>

#include "platform/units.h"

namespace keldar::testsupport {

std::string make_temp_dir(std::string_view prefix, int& error) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  tmpl += "/" + std::string(prefix) + "-XXXXXX";
  // mkdtemp overwrites the six X's in place, so it needs a writable buffer with a terminating
  // zero.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr) {
    error = errno;
    return "";
  }
  error = 0;
  return buf.data();
}

ScratchDir::ScratchDir() {
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) != nullptr) previous_ = cwd;
  int error = 0;
  path_ = make_temp_dir("keldar-test", error);
  // The early return keeps the test in its old directory, and the empty path_ makes the destructor
  // skip the removal.
  if (path_.empty()) {
    ADD_FAILURE() << "mkdtemp failed: " << std::strerror(error);
    return;
  }
  if (::chdir(path_.c_str()) != 0) ADD_FAILURE() << "chdir failed: " << std::strerror(errno);
}

ScratchDir::~ScratchDir() {
  plat::unit_close_all();
  if (!previous_.empty() && ::chdir(previous_.c_str()) != 0) {
    ADD_FAILURE() << "cannot restore the working directory";
  }
  if (!path_.empty()) {
    // With an error code remove_all reports a failure there instead of throwing out of the
    // destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
}

std::string ScratchDir::file(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string read_file(const std::string& path) {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool file_exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

void write_file(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace keldar::testsupport
