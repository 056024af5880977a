// The table of dyn's subcommands and their help.
#include "tools/dyn/subcommands.h"

#include <array>

namespace keldar::dyn {

namespace {

// The array's size follows from its entries, so a new subcommand needs just one more entry here,
// at the place where the help is to list it.
constexpr std::array kTable = {
    Subcommand{"info",
               "what a results database or an export of the program holds, in plain words too",
               add_info},
    Subcommand{"check",
               "checks the layout of a results database or an export: one line per violation, "
               "exit 1 when there is any",
               add_check},
    Subcommand{"list", "the numbered results, one a line: <number> <name>", add_list},
    Subcommand{"stats",
               "per result: steps, first and last time, min and max with their times, mean, "
               "standard deviation (over N), RMS, non-finite values",
               add_stats},
    Subcommand{"export",
               "the selected results as csv, tsv or hdf5, or as the program's own exports "
               "plo, brimlo, glimtra (OUT the file prefix)",
               add_export},
    Subcommand{"spectrum",
               "the frequency distribution of one result (processing mode 2): frequency and "
               "amplitude with full precision",
               add_spectrum},
    Subcommand{"plot",
               "one chart of at most 8 series as SVG or PNG: the time histories of the selected "
               "results of one or more databases, or with --spectrum their frequency "
               "distributions as dyn spectrum computes them",
               add_plot},
    Subcommand{"fatigue",
               "rainflow counting of the selected results of one or more databases: cycles, the "
               "largest range, damage equivalent loads, Miner damage, the totals of a load-case "
               "set",
               add_fatigue},
    Subcommand{"psd",
               "the one-sided power spectral density of the selected results by Welch's method, "
               "or with --moments their spectral moments and statistics",
               add_psd},
    Subcommand{"help", "the usage of dyn or of one subcommand", add_help},
};

}  // namespace

// The span stays valid for the whole run, because the table has static storage.
std::span<const Subcommand> subcommands() { return kTable; }

// Leaves `text` untouched when the topic is unknown, so the caller can rely on it only after true.
bool help_text(const CLI::App& app, const std::string& topic, std::string& text) {
  if (topic.empty()) {
    // The formatter is asked directly because CLI11's App::help() hands over to a subcommand that
    // was parsed, which would give that one's help instead of dyn's.
    text = app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
    return true;
  }
  const CLI::App* sub = nullptr;
  // The empty filter makes CLI11 give all subcommands; get_subcommands() without an argument gives
  // only those parsed.
  for (const CLI::App* s : app.get_subcommands({})) {
    if (s->get_name() == topic) sub = s;
  }
  if (sub == nullptr) return false;
  text = sub->help();
  const std::string usage = "Usage: " + sub->get_name();
  // "Usage: " is 7 characters long, so "Usage: psd" becomes "Usage: dyn psd". A text without that
  // line is left as it is.
  if (const std::size_t at = text.find(usage); at != std::string::npos) text.insert(at + 7, "dyn ");
  return true;
}

}  // namespace keldar::dyn
