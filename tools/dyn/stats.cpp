// dyn stats: per result the steps, the first and last time, the extremes
// with their times, mean, standard deviation, RMS and the non-finite
// values.
#include "tools/dyn/stats.h"

#include "platform/env.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/subcommands.h"
#include "tools/dyn/table.h"

namespace keldar::dyn {

// The header and both branches must keep the same thirteen cells in the same order: aligned_table
// takes its number of columns from the header and drops cells beyond it.
std::string stats_text(const std::vector<reader::ResultStats>& stats, bool csv) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"number", "name", "steps", "t_first", "t_last", "min", "t_min", "max", "t_max",
                  "mean", "std", "rms", "nonfinite"});
  for (const reader::ResultStats& s : stats) {
    // The CSV keeps exact values and passes the name through header_field with the comma, since
    // csv_table joins cells without quoting them. The aligned table gives up digits for reading by
    // eye.
    if (csv) {
      rows.push_back({std::to_string(s.number), header_field(s.name, ','), std::to_string(s.steps),
                      shortest_text(s.t_first), shortest_text(s.t_last), shortest_text(s.min),
                      shortest_text(s.t_min), shortest_text(s.max), shortest_text(s.t_max),
                      shortest_text(s.mean), shortest_text(s.std), shortest_text(s.rms),
                      std::to_string(s.nonfinite)});
    } else {
      rows.push_back({std::to_string(s.number), as_listed(s.name), std::to_string(s.steps),
                      seven_digits(s.t_first), seven_digits(s.t_last), seven_digits(s.min),
                      seven_digits(s.t_min), seven_digits(s.max), seven_digits(s.t_max),
                      seven_digits(s.mean), seven_digits(s.std), seven_digits(s.rms),
                      std::to_string(s.nonfinite)});
    }
  }
  if (csv) return csv_table(rows);
  // The name is aligned left, the numbers right.
  return aligned_table(rows, {false, true});
}

namespace {

// Opens the database, computes the statistics of the selected results and writes the text in one
// piece. A nonzero status of open_selected becomes the exit status.
int stats(const std::string& file, const reader::Selection& wanted, bool csv) {
  reader::Database db;
  std::vector<std::int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  reader::Failure failure;
  std::vector<reader::ResultStats> all;
  if (!reader::stats(db, sel, reader::Window{}, all, failure)) return fail(file, failure);
  // Names are changed only for CSV that goes to a terminal; redirected CSV keeps them as read.
  // This comes before stats_text so that header_field sees the final name.
  if (csv && plat::env().stdout_is_terminal())
    for (reader::ResultStats& r : all) r.name = for_terminal(r.name);
  return write_stdout(file, stats_text(all, csv));
}

// Has no check() of its own: there is no window and no output file, so what the parser accepts can
// be run.
class Stats final : public Command {
 public:
  // The members are bound by reference, so the object must not move between parsing and run().
  explicit Stats(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database")->required();
    add_selection(sub, sel_);
    sub.add_flag("--csv", csv_, "CSV with a header row instead of an aligned table");
    sub.footer(kSelectionHelp);
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return stats(file_, sel_, csv_); }

 private:
  std::string file_;
  reader::Selection sel_;
  bool csv_ = false;
};

}  // namespace

std::unique_ptr<Command> add_stats(CLI::App& sub) { return std::make_unique<Stats>(sub); }

}  // namespace keldar::dyn
