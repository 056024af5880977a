// dyn psd: the one-sided power spectral density of the selected results of
// a database by Welch's method, or its spectral moments and statistics.
#pragma once

#include <optional>
#include <string>

#include "analysis/welch.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/options.h"

namespace keldar::dyn {

struct PsdOptions {
  std::string file;
  SelectionSpec sel;
  Window window;
  // nperseg, overlap, window and detrend (fs follows from the series).
  analysis::WelchOptions welch;
  bool moments = false;
  std::optional<double> duration;  // the mpm column of the moments
  std::string out = "-";
};

// The command line of the subcommand as it is read, before its checks.
struct PsdArgs {
  PsdOptions o;
  WindowOptions window;
  std::string window_name = "hann", detrend = "constant";
  CLI::Option *overlap = nullptr, *duration = nullptr;
  double duration_value = 0;
};

// Adds FILE and the options to `sub`, read into `args`.
void add_psd_options(CLI::App* sub, PsdArgs& args);

// Checks what was read and settles args.o; "" or what is wrong with the
// command line (a usage error: nothing has been read).
std::string check_psd_options(PsdArgs& args);

// Runs the subcommand; the exit status.
int psd_command(const PsdOptions& o);

}  // namespace keldar::dyn
