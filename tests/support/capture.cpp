/*
 * Redirects a unit, the console or the program's exit for the lifetime of an object. ConsoleScript
 * and ExitTrap save what they replace, so nested ones must end in reverse order. Unit output may
 * still be pending, hence text() and out() flush before they read.
 */
#include "support/capture.h"

#include <algorithm>
#include <filesystem>

#include "support/scratch.h"

namespace keldar::testsupport {

UnitCapture::UnitCapture(int unit) : unit_(unit) {
  dir_ = make_temp_dir("keldar-capture", open_error_);
  // Without a directory the unit is never opened here, and open_error_ keeps what make_temp_dir
  // reported.
  if (dir_.empty()) return;
  file_ = dir_ + "/unit" + std::to_string(unit) + ".txt";
  plat::OpenSpec how;
  how.status = plat::FileStatus::Unknown;
  open_error_ = plat::unit_open(unit, file_, how);
}

UnitCapture::~UnitCapture() {
  plat::unit_close(unit_);
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string UnitCapture::text() {
  plat::unit_flush(unit_);
  return read_file(file_);
}

std::string UnitCapture::take() {
  std::string all = text();
  std::string fresh = all.substr(std::min(taken_, all.size()));
  taken_ = all.size();
  return fresh;
}

ConsoleScript::ConsoleScript(std::string_view input) : plat::EnvWrapper(plat::env()), in_(input) {
  // Earlier pending output belongs to the old Env; flushed later, it would land in out_.
  plat::unit_flush(plat::kConsoleOut);
  previous_ = plat::set_env(this);
}

ConsoleScript::~ConsoleScript() {
  // Flushing after set_env would send captured text to the restored Env.
  plat::unit_flush(plat::kConsoleOut);
  plat::set_env(previous_);
}

void ConsoleScript::set_input(std::string_view input) {
  in_.assign(input.data(), input.size());
  in_pos_ = 0;
}

std::string ConsoleScript::out() {
  plat::unit_flush(plat::kConsoleOut);
  return out_;
}

void ConsoleScript::clear() {
  plat::unit_flush(plat::kConsoleOut);
  out_.clear();
  err_.clear();
}

int ConsoleScript::read_line(std::string& line, bool& eof) {
  line.clear();
  eof = false;
  if (in_pos_ >= in_.size()) {
    eof = true;
    return 0;
  }
  const std::size_t nl = in_.find('\n', in_pos_);
  // A last line without a newline still counts: "a\nb" gives a, then b, and eof only on the third
  // call.
  if (nl == std::string::npos) {
    line = in_.substr(in_pos_);
    in_pos_ = in_.size();
  } else {
    line = in_.substr(in_pos_, nl - in_pos_);
    in_pos_ = nl + 1;
  }
  return 0;
}

namespace {
[[noreturn]] void throw_exit(int status) { throw ProgramExit{status}; }
}  // namespace

ExitTrap::ExitTrap() : previous_(plat::set_exit_hook(throw_exit)) {}
ExitTrap::~ExitTrap() { plat::set_exit_hook(previous_); }

}  // namespace keldar::testsupport
