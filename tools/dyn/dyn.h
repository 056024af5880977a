// dyn: the results database from the command line.
//
// The subcommands are a table (subcommands.h), each in a file of its own.
// Every subcommand reads the database through the reader (reader/reader.h)
// and streams its packs; the routines' messages go to standard error with
// --verbose and nowhere otherwise. A failure is one line "dyn: FILE: what
// is wrong" on standard error and exit status 1; a wrong command line
// prints the usage of its subcommand and exits with 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "reader/reader.h"

namespace keldar::dyn {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Runs dyn with the command-line words args (args[0] the program name)
// and returns its exit status: 0, 1, 2, or 128 + a signal's number after
// an interruption. Leaves the platform as it found it (message route,
// program name, exit hook), so tests can run it in the test process.
int run(const std::vector<std::string>& args);

// A usage error found after the command line was read (a selection that
// does not fit the file): run prints it with the usage and exits with 2.
struct UsageError {
  explicit UsageError(std::string what, std::optional<std::string> of = std::nullopt)
      : text(std::move(what)), about(std::move(of)) {}
  std::string text;
  // What it is about when that is not the subcommand's FILE: one file of
  // several, an output, or "" for the command line as a whole.
  std::optional<std::string> about;
};

// One line on standard error: "dyn: FILE: what"; returns kExitFailed.
int fail(const std::string& file, const std::string& what);
// The same for a failure of the reader or of an output; after an
// interruption, which the platform has said already, nothing is written,
// the signal's record is cleared and 128 + the signal is returned.
int fail(const std::string& file, const reader::Failure& failure);

// The options of the databases dyn opens: the routines' messages on
// standard error with --verbose, progress on a terminal, dyn's name.
reader::Options reading_options();

// The names of the selected results, in the selection's order.
std::vector<std::string> selected_names(const reader::Database& db,
                                        const std::vector<std::int32_t>& sel);

// Writes text on standard output; a failure is said as FILE's and gives
// kExitFailed.
int write_stdout(const std::string& file, const std::string& text);

// Opens the database FILE, which must hold results, and resolves the
// selection on it (a selection that does not fit throws UsageError).
// Returns 0, or the exit status of the failure, said on standard error.
int open_selected(const std::string& file, const reader::Selection& wanted, reader::Database& db,
                  std::vector<std::int32_t>& sel);

// Help and version texts on standard output; a failed write is a failure
// (kExitFailed).
int print_help(const std::string& text);

// The version text of dyn --version and of the HDF5 files.
std::string version_text();

}  // namespace keldar::dyn
