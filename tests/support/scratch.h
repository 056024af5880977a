// A fresh temporary directory for tests that create files.
//
// ScratchDir makes a new directory under $TMPDIR (or /tmp), makes it the
// working directory and, when destroyed, closes every file unit (so pending
// output reaches its file), restores the previous working directory and
// removes the directory with everything in it. ScratchTest is a GoogleTest
// fixture holding one. read_file/read_lines/write_file are plain
// whole-file helpers for checking what the program wrote and for
// preparing input files.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace keldar::testsupport {

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // The absolute path of the directory, and of a file in it.
  const std::string& path() const { return path_; }
  std::string file(std::string_view name) const;

 private:
  std::string path_;
  std::string previous_;
};

// A new directory "<prefix>-XXXXXX" under $TMPDIR (or /tmp); its path, or
// "" with `error` set to the system's code.
std::string make_temp_dir(std::string_view prefix, int& error);

// Whole-file helpers (the test's own access, not through the units).
std::string read_file(const std::string& path);
// The lines of a text file without their line ends.
std::vector<std::string> read_lines(const std::string& path);
bool file_exists(const std::string& path);
void write_file(const std::string& path, std::string_view bytes);

class ScratchTest : public ::testing::Test {
 protected:
  ScratchDir scratch;
};

}  // namespace keldar::testsupport
