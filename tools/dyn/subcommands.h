// dyn's subcommands as a table: each its name, its help, the options it
// adds to the command line and what it runs. The usage, the suggestions
// for a word that is no subcommand and the dispatch all come from the
// table (cli.cpp); each subcommand lives in a file of its own with its
// checks.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/reader.h"

namespace keldar::dyn {

// A subcommand as the command line gave it: its options' values (bound
// by the subcommand's add function), then what it does with them.
class Command {
 public:
  virtual ~Command() = default;
  // What the command line asks that cannot be done, said before anything
  // is read ("" when nothing).
  virtual std::string check() { return {}; }
  // The files it reads (none of them may be standard output or error);
  // the first is the FILE a failure is about unless it says otherwise.
  virtual std::vector<std::string> inputs() const = 0;
  // Runs it and returns the exit status; a usage error found on the way
  // is thrown as UsageError (dyn.h).
  virtual int run() = 0;
};

struct Subcommand {
  std::string_view name, help;
  // Adds the options to `sub` and gives the command that they fill.
  std::unique_ptr<Command> (*add)(CLI::App& sub);
};

// The table, in the order `dyn --help` lists the subcommands.
std::span<const Subcommand> subcommands();

// The help of dyn (`topic` empty) or of the subcommand `topic` of `app`,
// its usage line naming the program too; false for a topic that is no
// subcommand.
bool help_text(const CLI::App& app, const std::string& topic, std::string& text);

// ---- Options that several subcommands share

// The text of a selection, under each subcommand's own help.
extern const char kSelectionHelp[];

// -r LIST and --name PATTERN, both repeatable.
void add_selection(CLI::App& sub, reader::Selection& sel);

// --from and --to (finite times) and, when `every` is set, --every (a
// count of at least 1).
struct WindowOptions {
  CLI::Option *from = nullptr, *to = nullptr, *every = nullptr;
};
WindowOptions add_window(CLI::App& sub, reader::Window& w, bool every);
// Notes which bounds were given; what is wrong with the window ("" when
// nothing).
std::string settle_window(const WindowOptions& o, reader::Window& w);
// A count of at least 1 (CLI11's own range check would print the largest
// double in full).
extern const CLI::Validator kCount;

// The add functions of the table.
std::unique_ptr<Command> add_info(CLI::App& sub);
std::unique_ptr<Command> add_check(CLI::App& sub);
std::unique_ptr<Command> add_list(CLI::App& sub);
std::unique_ptr<Command> add_stats(CLI::App& sub);
std::unique_ptr<Command> add_export(CLI::App& sub);
std::unique_ptr<Command> add_spectrum(CLI::App& sub);
std::unique_ptr<Command> add_plot(CLI::App& sub);
std::unique_ptr<Command> add_fatigue(CLI::App& sub);
std::unique_ptr<Command> add_psd(CLI::App& sub);
std::unique_ptr<Command> add_help(CLI::App& sub);

}  // namespace keldar::dyn
