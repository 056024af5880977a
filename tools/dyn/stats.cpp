// dyn stats: per result the steps, the first and last time, the extremes
// with their times, mean, standard deviation, RMS and the non-finite
// values.
#include "tools/dyn/stats.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/env.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

std::string exact(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::string exact(float v) {
  char buf[kLongestValue];
  return std::string(buf, put_value(buf, v));
}

std::string short_text(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

}  // namespace

std::string stats_text(const std::vector<reader::ResultStats>& stats, bool csv) {
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"number", "name", "steps", "t_first", "t_last", "min", "t_min", "max", "t_max",
                  "mean", "std", "rms", "nonfinite"});
  for (const reader::ResultStats& s : stats) {
    if (csv) {
      rows.push_back({std::to_string(s.number), header_field(s.name, ','), std::to_string(s.steps),
                      exact(s.t_first), exact(s.t_last), exact(s.min), exact(s.t_min), exact(s.max),
                      exact(s.t_max), exact(s.mean), exact(s.std), exact(s.rms),
                      std::to_string(s.nonfinite)});
    } else {
      rows.push_back({std::to_string(s.number), as_listed(s.name), std::to_string(s.steps),
                      short_text(s.t_first), short_text(s.t_last), short_text(s.min),
                      short_text(s.t_min), short_text(s.max), short_text(s.t_max),
                      short_text(s.mean), short_text(s.std), short_text(s.rms),
                      std::to_string(s.nonfinite)});
    }
  }
  std::string out;
  if (csv) {
    for (const auto& r : rows) {
      for (std::size_t i = 0; i < r.size(); ++i) out += (i ? "," : "") + r[i];
      out += '\n';
    }
    return out;
  }
  std::vector<std::size_t> width(rows[0].size(), 0);
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size(); ++i) width[i] = std::max(width[i], text_columns(r[i]));
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size(); ++i) {
      const std::size_t pad = width[i] - text_columns(r[i]);
      if (i > 0) line += "  ";
      // The name is aligned left, the numbers right.
      if (i == 1)
        line += r[i] + std::string(pad, ' ');
      else
        line += std::string(pad, ' ') + r[i];
    }
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

namespace {

int stats(const std::string& file, const reader::Selection& wanted, bool csv) {
  reader::Database db;
  std::vector<std::int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  reader::Failure failure;
  std::vector<reader::ResultStats> all;
  if (!reader::stats(db, sel, reader::Window{}, all, failure)) return fail(file, failure);
  if (csv && plat::env().stdout_is_terminal())
    for (reader::ResultStats& r : all) r.name = for_terminal(r.name);
  return write_stdout(file, stats_text(all, csv));
}

class Stats final : public Command {
 public:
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
