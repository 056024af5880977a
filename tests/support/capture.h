// Capturing what the program writes, and scripting what it reads.
//
// UnitCapture connects a file unit to a file of its own (in a private
// temporary directory) so that a test can read back exactly what was
// written on it; text() flushes the unit first and returns everything,
// take() only what came since the last take(). Works for unit 6 too (the
// console output goes to the file until the capture ends). The destructor
// closes the unit and removes the file.
//
// ConsoleScript installs an Env (forwarding every file call to the real
// one) whose standard input is a given text and whose standard output and
// standard error are kept in strings; the clock can be fixed. It restores
// the previous Env when destroyed. Unit 6 writes go through it, so
// out() flushes unit 6 and returns everything written so far.
//
// ExitTrap makes stop_program throw ProgramExit{status} instead of ending
// the test process (the units are closed first, as on a real exit), and
// restores the previous exit hook when destroyed:
//   ExitTrap trap;
//   try { plat::read_answer_int(5, "a number"); FAIL(); }
//   catch (const ProgramExit& e) { EXPECT_EQ(e.status, 1); }
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/units.h"

namespace keldar::testsupport {

class UnitCapture {
 public:
  explicit UnitCapture(int unit);
  ~UnitCapture();
  UnitCapture(const UnitCapture&) = delete;
  UnitCapture& operator=(const UnitCapture&) = delete;

  // Everything written on the unit since the capture began.
  std::string text();
  // What was written since the last take() (or the start).
  std::string take();
  const std::string& path() const { return file_; }
  int open_error() const { return open_error_; }

 private:
  int unit_;
  std::string dir_, file_;
  int open_error_ = 0;
  std::size_t taken_ = 0;
};

class ConsoleScript : public plat::EnvWrapper {
 public:
  explicit ConsoleScript(std::string_view input = {});
  ~ConsoleScript() override;
  ConsoleScript(const ConsoleScript&) = delete;
  ConsoleScript& operator=(const ConsoleScript&) = delete;

  void set_input(std::string_view input);
  void set_now(const plat::DateTime& t) {
    now_ = t;
    fixed_now_ = true;
  }
  // Standard output (unit 6 flushed first) and standard error so far.
  std::string out();
  const std::string& err() const { return err_; }
  void clear();

  int read_line(std::string& line, bool& eof) override;
  // Readers on threads may write at the same time, as to the system's
  // streams.
  int write_stdout(const char* d, std::size_t n) override {
    std::lock_guard<std::mutex> lock(m_);
    out_.append(d, n);
    return 0;
  }
  int write_stderr(const char* d, std::size_t n) override {
    std::lock_guard<std::mutex> lock(m_);
    err_.append(d, n);
    return 0;
  }
  bool stderr_is_terminal() override { return false; }
  // Standard output is no terminal unless a test says so.
  void set_stdout_terminal(bool terminal) { stdout_terminal_ = terminal; }
  bool stdout_is_terminal() override { return stdout_terminal_; }
  plat::DateTime now() override { return fixed_now_ ? now_ : inner().now(); }

 private:
  plat::Env* previous_;
  std::string in_;
  std::size_t in_pos_ = 0;
  std::mutex m_;
  std::string out_, err_;
  plat::DateTime now_;
  bool fixed_now_ = false;
  bool stdout_terminal_ = false;
};

struct ProgramExit {
  int status;
};

class ExitTrap {
 public:
  ExitTrap();
  ~ExitTrap();
  ExitTrap(const ExitTrap&) = delete;
  ExitTrap& operator=(const ExitTrap&) = delete;

 private:
  plat::ExitHook previous_;
};

}  // namespace keldar::testsupport
