// What the fuzz targets share: a private working directory, an Env that
// keeps every file inside it and serves standard input from the fuzz
// input, an exit hook that returns to the target, and the reset of the
// libraries' state between inputs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace keldar::fuzz {

// Thrown by the exit hook: the program asked to end with `status`.
struct ProgramExit {
  int status;
};

// Forwards file calls to the real Env, but refuses (EACCES) to open, lock
// or remove anything outside the working directory: a name must not contain
// a slash unless it starts with the directory's own absolute path and
// names a file directly in it. Standard input is the text given by
// set_input; standard output and error are dropped (kept when the
// environment variable KELDAR_FUZZ_ECHO is set, for looking at one input).
class SandboxEnv : public plat::EnvWrapper {
 public:
  explicit SandboxEnv(std::string dir);

  void set_input(const std::uint8_t* data, std::size_t size);

  int open(const std::string& path, plat::OpenMode mode, int& fd) override;
  int remove(const std::string& path) override;
  int lock_name(const std::string& path, int& fd) override;
  int read_line(std::string& line, bool& eof) override;
  int write_stdout(const char* d, std::size_t n) override;
  int write_stderr(const char* d, std::size_t n) override;
  bool stderr_is_terminal() override { return false; }
  plat::DateTime now() override { return plat::DateTime{2011, 5, 26, 12, 0, 0}; }

 private:
  bool allowed(const std::string& path) const;
  std::string dir_;
  std::string_view in_;
  std::size_t pos_ = 0;
  bool echo_ = false;
};

// Makes a fresh directory under $TMPDIR (or /tmp), enters it, points
// TMPDIR at it (scratch files land there too), installs the SandboxEnv
// and the throwing exit hook; later calls return the same Env. Called from
// the first input, not from LLVMFuzzerInitialize, so that the supervising
// process of -jobs/-fork runs keeps its own working directory (give the
// corpus and artifact paths absolute all the same).
SandboxEnv& setup(const char* tag);
const std::string& work_dir();

// Brings the libraries back to their state before an input: closes the
// results file and every unit, resets the TS-file library, and removes
// every file of the working directory except `keep` (a plain name).
void reset_state(std::string_view keep = {});

// Writes `bytes` to the file `name` in the working directory (the target's
// own access, not through the units).
void write_whole(const std::string& name, const std::uint8_t* data, std::size_t size);

}  // namespace keldar::fuzz
