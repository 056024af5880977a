// dyn fatigue: the rainflow count of the selected results of one or more
// databases, their damage equivalent loads and Miner damage, the totals of
// a load-case set, every counted cycle and the rainflow matrix.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/fatigue.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/options.h"

namespace keldar::dyn {

struct FatigueOptions {
  std::vector<std::string> files;  // as given, rows in this order
  SelectionSpec sel;               // resolved on each database
  Window window;
  // The exponents of the DEL columns, and each as written (its column is
  // del_m<text>).
  std::vector<double> exponents{3, 5, 10};
  std::vector<std::string> exponent_texts{"3", "5", "10"};
  std::optional<double> neq;  // else t_last - t_first of each run's window
  std::optional<analysis::SnCurve> curve;
  double scale = 1;
  std::string weights;  // CASES.csv, "" for none
  std::string cycles;   // every cycle, "" for none
  std::string matrix;   // the rainflow matrix, "" for none
  std::int64_t bins = 0;
  bool csv = false, json = false;
};

// The command line of the subcommand as it is read, before its checks.
struct FatigueArgs {
  FatigueOptions o;
  WindowOptions window;
  std::vector<std::string> m;  // the --m lists
  std::string sn;
  CLI::Option *m_option = nullptr, *neq = nullptr, *sn_option = nullptr, *scale = nullptr,
              *weights = nullptr, *cycles = nullptr, *matrix = nullptr, *bins = nullptr;
  double neq_value = 0;
};

// Adds FILE... and the options to `sub`, read into `args`.
void add_fatigue_options(CLI::App* sub, FatigueArgs& args);

// Checks what was read and settles args.o; "" or what is wrong with the
// command line (a usage error: nothing has been read).
std::string check_fatigue_options(FatigueArgs& args);

// Runs the subcommand; the exit status. A database that cannot be read is
// said on standard error and its rows are left out, the others still
// written (exit status 1 at the end). The weights file is read before any
// database; it throws UsageError when it does not fit the command line.
int fatigue_command(const FatigueOptions& o);

}  // namespace keldar::dyn
