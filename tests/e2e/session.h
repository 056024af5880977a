// Runs the built program as a user would: in a scratch directory, with
// scripted answers on standard input, capturing standard output, standard
// error and the exit status.
#pragma once

#include <string>
#include <string_view>

namespace keldar::e2e {

struct Session {
  int status = -1;
  std::string out;
  std::string err;
};

// The absolute path of a built program (keldar, mkdyn, ...).
std::string program(std::string_view name);

// Runs `command` (a shell command line run in `dir`) with `input` on its
// standard input.
Session run_in(const std::string& dir, const std::string& command, std::string_view input);

// Runs keldar with `args` in `dir`, its standard input the file `answers`
// in that directory.
Session keldar_reading(const std::string& dir, const std::string& args, const std::string& answers);

// Starts keldar with the one argument `arg` in `dir`, its standard input
// the descriptor `in_fd`, standard output and error into dir/.stdout and
// dir/.stderr; returns the process id. finish() waits for it and returns
// the session (status as run_in gives it, 128 + n for a signal n); one
// that has not ended after a minute is killed and the test fails.
int start_keldar(const std::string& dir, const std::string& arg, int in_fd);
Session finish(const std::string& dir, int pid);

// Runs keldar with `args` in `dir`.
Session keldar(const std::string& dir, const std::string& args, std::string_view input);

// Writes a database with mkdyn in `dir`; fails the test on an error.
void make_database(const std::string& dir, const std::string& args);

// The transcript with the clock stamp of every PERLOX message header
// replaced by "YY-MM-DD hh:mm:ss", so that it compares with a golden file.
std::string masked(std::string text);

// Compares `actual` with tests/e2e/golden/<name>; with KELDAR_UPDATE_GOLDEN
// set in the environment, writes it instead.
void expect_golden(const std::string& name, const std::string& actual);

}  // namespace keldar::e2e
