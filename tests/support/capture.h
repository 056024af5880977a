// Capturing what the program writes, and scripting what it reads.
//
// UnitCapture connects a file unit to a file of its own (in a private
// temporary directory) so that a test can read back exactly what was
// written on it; text() flushes the unit first. Works for unit 6 too (the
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
  const std::string& path() const { return file_; }
  int open_error() const { return open_error_; }

 private:
  int unit_;
  std::string dir_, file_;
  int open_error_ = 0;
};

class ConsoleScript : public plat::Env {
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

  int open(const std::string& path, plat::OpenMode mode, int& fd) override {
    return inner_->open(path, mode, fd);
  }
  int close(int fd) override { return inner_->close(fd); }
  int pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) override {
    return inner_->pread(fd, buf, n, offset, got);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    return inner_->pwrite(fd, buf, n, offset);
  }
  int file_size(int fd, std::int64_t& bytes) override { return inner_->file_size(fd, bytes); }
  int remove(const std::string& path) override { return inner_->remove(path); }
  int exists(const std::string& path, bool& e) override { return inner_->exists(path, e); }
  int full_name(const std::string& path, std::string& out) override {
    return inner_->full_name(path, out);
  }
  int truncate(int fd, std::int64_t bytes) override { return inner_->truncate(fd, bytes); }
  int file_id(int fd, plat::FileId& id) override { return inner_->file_id(fd, id); }
  int path_id(const std::string& path, plat::FileId& id) override {
    return inner_->path_id(path, id);
  }
  int lock(int fd) override { return inner_->lock(fd); }
  int rename(const std::string& from, const std::string& to) override {
    return inner_->rename(from, to);
  }
  int make_directory(const std::string& path) override { return inner_->make_directory(path); }
  int remove_directory(const std::string& path) override {
    return inner_->remove_directory(path);
  }
  int read_line(std::string& line, bool& eof) override;
  int write_stdout(const char* d, std::size_t n) override {
    out_.append(d, n);
    return 0;
  }
  int write_stderr(const char* d, std::size_t n) override {
    err_.append(d, n);
    return 0;
  }
  bool stderr_is_terminal() override { return false; }
  plat::DateTime now() override { return fixed_now_ ? now_ : inner_->now(); }

 private:
  plat::Env* inner_;
  plat::Env* previous_;
  std::string in_;
  std::size_t in_pos_ = 0;
  std::string out_, err_;
  plat::DateTime now_;
  bool fixed_now_ = false;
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
