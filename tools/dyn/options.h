// Options that several subcommands take alike: the selection, the time
// window, and the checks of counts and times.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

#include "tools/dyn/dyn.h"

namespace keldar::dyn {

// The footer of a subcommand that takes a selection.
extern const char kSelectionHelp[];

// A count of at least 1; CLI11's own range check would print the largest
// double in full.
extern const CLI::Validator kCount;
// A time of a window: a finite number.
extern const CLI::Validator kTime;

// -r LIST and --name PATTERN, both repeatable.
void add_selection(CLI::App* sub, SelectionSpec& sel);

// The window options of a subcommand (--every only where `every` is set).
struct WindowOptions {
  CLI::Option *from = nullptr, *to = nullptr, *every = nullptr;
};
WindowOptions add_window(CLI::App* sub, Window& w, bool every);

// Notes which bounds were given; what is wrong with the window ("" when
// nothing).
std::string settle_window(const WindowOptions& o, Window& w);

}  // namespace keldar::dyn
