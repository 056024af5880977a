// plot: one chart of the selected results of one or more databases, as
// SVG or PNG.
//
// A time history takes two walks over the packs of each database: the
// first measures the rows of the window (times, value ranges, what cannot
// be drawn), which fixes the layout of the whole chart; the second reduces
// every series to its pixel columns. Only the columns are kept. Every
// database stays open from its first walk to its second. A frequency
// distribution needs its series whole, as dyn spectrum does: the selected
// columns of one database are kept for one walk, then each distribution
// is computed and kept until all are reduced.
#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/outputs.h"
#include "reader/columns.h"
#include "tools/dyn/chart.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/output.h"
#include "tools/dyn/png.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

using reader::Failure;
using reader::RowBlock;
using std::int32_t;
using std::int64_t;

struct PlotOptions {
  reader::Selection sel;  // resolved on each database
  reader::Window window;
  bool spectrum = false, log = false;
  bool panels = false;  // a plot area per series
  int width = 1000, height = 500;
  bool has_height = false, has_title = false;
  std::string title, out;  // out: SVG, or PNG when it ends in .png
};

bool finite_value(float v) { return std::isfinite(v); }

// A value the chart draws: finite, and positive on a logarithmic axis.
bool drawable(float v, bool log) { return finite_value(v) && (!log || v > 0); }

// A value of a series into its column of the reducer.
void reduce(chart::ColumnReducer& r, int32_t column, float x, float v, bool log) {
  if (drawable(v, log))
    r.add(column, x, v);
  else
    r.gap(column);
}

// What can be drawn of one series, and what cannot.
struct Measure {
  bool has = false;
  float lo = 0, hi = 0;
  int64_t nonfinite = 0, nonpositive = 0;
  void take(float v, bool log) {
    if (!drawable(v, log)) {
      ++(finite_value(v) ? nonpositive : nonfinite);
      return;
    }
    if (!has) {
      has = true;
      lo = hi = v;
    }
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void take(const Measure& m) {
    if (!m.has) return;
    take(m.lo, false);
    take(m.hi, false);
  }
};

// One database of the chart and its part of the series.
struct Run {
  std::string file;  // as given
  reader::Database db;
  std::vector<int32_t> sel;
  std::vector<std::string> names;  // of the selection
  std::size_t first = 0;           // the index of its first series in the chart
  Measure x;                       // its times (frequencies) to draw
  int64_t nonfinite_x = 0;         // and those that are not finite
};

// The first walk: the rows of the window, their times and the values.
class MeasureSink final : public reader::RowSink {
 public:
  MeasureSink(Run& run, Measure* values, bool log) : run_(run), values_(values), log_(log) {}
  bool rows(const RowBlock& b, Failure&) override {
    const std::size_t k = run_.sel.size();
    for (int64_t i = 0; i < b.n; ++i) {
      ++rows_in_window;
      const float t = b.time(i);
      if (!finite_value(t)) {
        ++run_.nonfinite_x;
        continue;
      }
      run_.x.take(t, false);
      for (std::size_t j = 0; j < k; ++j)
        values_[j].take(b.value(i, static_cast<int64_t>(j)), log_);
    }
    return true;
  }
  int64_t rows_in_window = 0;

 private:
  Run& run_;
  Measure* values_;
  bool log_;
};

// The second walk: every series of a run into its pixel columns.
class ReduceSink final : public reader::RowSink {
 public:
  ReduceSink(const chart::Layout& layout, chart::ColumnReducer* series, std::size_t k)
      : layout_(layout), series_(series), k_(k) {}
  bool rows(const RowBlock& b, Failure&) override {
    for (int64_t i = 0; i < b.n; ++i) {
      const float t = b.time(i);
      if (!finite_value(t)) continue;
      const int32_t c = layout_.column(t);
      for (std::size_t j = 0; j < k_; ++j)
        reduce(series_[j], c, t, b.value(i, static_cast<int64_t>(j)), layout_.log);
    }
    return true;
  }

 private:
  const chart::Layout& layout_;
  chart::ColumnReducer* series_;
  std::size_t k_;
};

std::string count_text(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The items of the note under the chart: what was not drawn.
std::vector<std::string> notes_of(const std::vector<Run>& runs,
                                  const std::vector<std::string>& names,
                                  const std::vector<Measure>& values, bool spectrum) {
  std::vector<std::string> items;
  for (const Run& run : runs) {
    if (run.nonfinite_x == 0) continue;
    items.push_back((runs.size() > 1 ? run.file + ": " : "") +
                    count_text(run.nonfinite_x, spectrum ? "line" : "step",
                               spectrum ? "lines" : "steps") +
                    (spectrum ? " with a non-finite frequency" : " with a non-finite time"));
  }
  for (std::size_t j = 0; j < values.size(); ++j) {
    std::string item;
    if (values[j].nonfinite > 0)
      item = count_text(values[j].nonfinite, "non-finite value", "non-finite values");
    if (values[j].nonpositive > 0)
      item += (item.empty() ? "" : ", ") + count_text(values[j].nonpositive, "value", "values") +
              " at or below 0 (logarithmic axis)";
    if (item.empty()) continue;
    items.push_back(names.size() > 1 ? names[j] + ": " + item : item);
  }
  if (!items.empty()) items[0] = "Not drawn: " + items[0];
  return items;
}

// The default title: the databases and the results, or their count when
// the names do not fit on the line.
std::string default_title(const std::vector<Run>& runs, bool spectrum, int width) {
  std::string files, joined;
  std::vector<std::string> distinct;
  std::size_t series = 0;
  for (const Run& run : runs) {
    files += (files.empty() ? "" : ", ") + plat::base_of(run.file);
    series += run.names.size();
    // Each name once when the runs share their results.
    for (const std::string& name : run.names)
      if (runs.size() == 1 || std::find(distinct.begin(), distinct.end(), name) == distinct.end())
        distinct.push_back(name);
  }
  for (std::size_t j = 0; j < distinct.size(); ++j) joined += (j ? ", " : "") + distinct[j];
  const std::string title = files + ": " + (spectrum ? "spectrum of " : "");
  if (series > 1 && chart::text_width(title + joined, chart::kTitleFont) > width - 20)
    return files + ": " + (spectrum ? "spectra of " : "") + std::to_string(series) +
           (runs.size() > 1 ? " series" : " results");
  return title + joined;
}

// A name that asks for a PNG image: it ends in ".png", in any case.
bool png_name(const std::string& name) {
  if (name.size() < 4) return false;
  std::string end = name.substr(name.size() - 4);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".png";
}

int write_chart(const std::vector<Run>& runs, const PlotOptions& o, const chart::Content& content,
                const chart::Layout& layout, const std::vector<chart::ColumnReducer>& series) {
  std::vector<std::vector<chart::Point>> points;
  for (const chart::ColumnReducer& r : series) points.push_back(r.points());
  std::string bytes = chart::render(content, layout, points);
  std::string error;
  if (png_name(o.out)) {
    std::string png;
    if (!svg_to_png(bytes, layout.width, layout.height, png, error)) return fail(o.out, error);
    bytes.swap(png);
  }
  // Never over one of the databases drawn.
  if (o.out != "-")
    for (const Run& run : runs)
      if (const std::string why = plat::refused_output(o.out, run.db.file_id()); !why.empty())
        return fail(o.out, why);
  Output out;
  if (!out.open(o.out, runs.front().db.file_id(), true, error)) return fail(o.out, error);
  if (!out.write(bytes.data(), bytes.size(), error) || !out.finish(error))
    return fail(o.out, error);
  return 0;
}

// What both kinds of chart show alike: titles, and the panels without
// their ranges.
chart::Content content_of(const std::vector<Run>& runs, const PlotOptions& o,
                          const std::vector<std::string>& names) {
  chart::Content content;
  content.width = o.width;
  content.height = o.height;
  if (o.panels && !o.has_height)
    content.height = std::max(500, 80 + 180 * static_cast<int>(names.size()));
  content.log = o.log;
  content.names = names;
  content.title = o.has_title ? o.title : default_title(runs, o.spectrum, o.width);
  const std::string amplitude = "amplitude (per \xE2\x88\x9AHz)";
  content.x_title = o.spectrum ? "frequency (Hz)" : "time (s)";
  if (o.panels) {
    for (const std::string& name : names) {
      chart::Panel p;
      p.title = name;
      if (o.spectrum) p.y_title = amplitude;
      content.panels.push_back(p);
    }
  } else {
    chart::Panel p;
    if (o.spectrum)
      p.y_title = names.size() == 1 ? names[0] + ": " + amplitude : amplitude;
    else
      p.y_title = names.size() == 1 ? names[0] : "value";
    content.panels.push_back(p);
  }
  return content;
}

// The ranges of the axes: x over every run, the values over the series of
// each panel; amplitudes are read against zero on a linear axis.
void set_ranges(chart::Content& content, const std::vector<Run>& runs,
                const std::vector<Measure>& values, bool spectrum) {
  Measure x;
  for (const Run& run : runs) x.take(run.x);
  if (x.has) {
    content.x_lo = x.lo;
    content.x_hi = x.hi;
  }
  const bool one = content.panels.size() == 1;
  for (std::size_t j = 0; j < values.size(); ++j) {
    const Measure& m = values[j];
    if (!m.has) continue;
    chart::Panel& p = content.panels[one ? 0 : j];
    p.y_lo = p.has_y ? std::min<double>(p.y_lo, m.lo) : m.lo;
    p.y_hi = p.has_y ? std::max<double>(p.y_hi, m.hi) : m.hi;
    p.has_y = true;
  }
  if (spectrum && !content.log)
    for (chart::Panel& p : content.panels)
      if (p.has_y) p.y_lo = std::min(p.y_lo, 0.0);
}

// Opens the database of `run` and resolves the selection on it; a
// selection that does not fit names the file.
int open_run(Run& run, const reader::Selection& wanted) {
  try {
    if (const int status = open_selected(run.file, wanted, run.db, run.sel)) return status;
  } catch (UsageError& e) {
    e.about = run.file;
    throw;
  }
  run.names = selected_names(run.db, run.sel);
  return 0;
}

int64_t block_rows(std::size_t k) {
  return std::clamp<int64_t>((4 << 20) / (4 * (static_cast<int64_t>(k) + 1)), 64, 1 << 16);
}

// The first walk over each run, each left open; for a frequency
// distribution its pairs of every series too. Stops measuring once the
// series are more than a chart shows, but opens the rest for their count.
int measure_runs(std::vector<Run>& runs, const PlotOptions& o, std::vector<Measure>& values,
                 std::vector<std::vector<float>>& pairs) {
  std::size_t total = 0;
  Failure failure;
  for (Run& run : runs) {
    if (const int status = open_run(run, o.sel)) return status;
    run.first = total;
    total += run.sel.size();
    if (total > static_cast<std::size_t>(chart::kMaxSeries)) continue;
    values.resize(total);
    Measure* v = values.data() + run.first;
    if (!o.spectrum) {
      MeasureSink measure(run, v, o.log);
      if (!run.db.read(run.sel, o.window, block_rows(run.sel.size()), measure, failure))
        return fail(run.file, failure);
      if (measure.rows_in_window == 0) return fail(run.file, reader::no_rows(o.window));
      continue;
    }
    const int64_t k = static_cast<int64_t>(run.sel.size());
    reader::Columns columns(k, run.db.row_bound());
    if (!run.db.read(run.sel, o.window, 4096, columns, failure)) return fail(run.file, failure);
    if (columns.rows() == 0) return fail(run.file, reader::no_rows(o.window));
    // Each distribution as keldar prints it, the pairs kept.
    pairs.resize(total);
    for (int64_t j = 0; j < k; ++j) {
      std::vector<float>& p = pairs[run.first + static_cast<std::size_t>(j)];
      int32_t nout = 0;
      if (!run.db.frequency_distribution(columns.column(0), columns.column(j + 1), columns.rows(),
                                         p, nout, failure)) {
        if (k > 1) failure.text = run.names[static_cast<std::size_t>(j)] + ": " + failure.text;
        return fail(run.file, failure);
      }
      p.shrink_to_fit();
      for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
        if (!finite_value(p[i])) {
          if (j == 0) ++run.nonfinite_x;
          continue;
        }
        run.x.take(p[i], false);
        v[j].take(p[i + 1], o.log);
      }
    }
  }
  if (total > static_cast<std::size_t>(chart::kMaxSeries)) {
    if (runs.size() == 1)
      throw UsageError{"a chart shows at most " + std::to_string(chart::kMaxSeries) +
                           " results; the selection has " + std::to_string(total) +
                           " (choose some with -r or --name)",
                       runs[0].file};
    throw UsageError{"a chart shows at most " + std::to_string(chart::kMaxSeries) +
                         " series; the selections of the " + std::to_string(runs.size()) +
                         " databases have " + std::to_string(total) +
                         " (choose fewer with -r or --name, or fewer databases)",
                     ""};
  }
  return 0;
}

int plot(const std::vector<std::string>& files, const PlotOptions& o) {
  if (png_name(o.out) && !png_available())
    throw UsageError{
        "this dyn was built without PNG output (librsvg; configure with -DKELDAR_PNG=ON): name an .svg file",
        o.out};
  std::vector<Run> runs(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) runs[i].file = files[i];
  std::vector<Measure> values;
  std::vector<std::vector<float>> pairs;
  if (const int status = measure_runs(runs, o, values, pairs)) return status;

  std::vector<std::string> names;
  for (const Run& run : runs)
    for (const std::string& name : run.names)
      names.push_back(runs.size() > 1 ? run.file + ": " + name : name);
  chart::Content content = content_of(runs, o, names);
  set_ranges(content, runs, values, o.spectrum);
  content.notes = notes_of(runs, names, values, o.spectrum);
  chart::Layout layout;
  std::string error;
  if (!chart::plan(content, layout, error))
    throw UsageError{error, runs.size() == 1 ? runs[0].file : ""};

  std::vector<chart::ColumnReducer> series(names.size(), chart::ColumnReducer(layout.plot_width));
  if (o.spectrum) {
    for (std::size_t j = 0; j < series.size(); ++j) {
      const std::vector<float>& p = pairs[j];
      for (std::size_t i = 0; i + 1 < p.size(); i += 2)
        if (finite_value(p[i])) reduce(series[j], layout.column(p[i]), p[i], p[i + 1], o.log);
    }
    return write_chart(runs, o, content, layout, series);
  }
  for (Run& run : runs) {
    ReduceSink reduce(layout, series.data() + run.first, run.sel.size());
    Failure failure;
    if (!run.db.read(run.sel, o.window, block_rows(run.sel.size()), reduce, failure))
      return fail(run.file, failure);
    run.db.close();
  }
  return write_chart(runs, o, content, layout, series);
}

class Plot final : public Command {
 public:
  explicit Plot(CLI::App& sub) {
    sub.add_option("FILE", files_, "results databases, each drawn with the same selection")
        ->required();
    add_selection(sub, o_.sel);
    sub.add_flag("--spectrum", o_.spectrum,
                 "the frequency distributions (processing mode 2) of the steps in the window");
    sub.add_flag("--log", o_.log,
                 "a logarithmic value (amplitude) axis; values at or below 0 are not drawn "
                 "and are counted in the note under the chart");
    sub.add_flag("--panels", o_.panels,
                 "one panel per series, stacked on the shared time (frequency) axis, each "
                 "with its own value axis and title");
    window_options_ = add_window(sub, o_.window, false);
    sub.add_option("--width", o_.width, "width in pixels (default 1000)")
        ->check(CLI::Range(300, 10000));
    height_ = sub.add_option("--height", o_.height,
                             "height in pixels (default 500; with --panels 80 + 180 per panel, "
                             "at least 500)")
                  ->check(CLI::Range(200, 10000));
    title_ = sub.add_option("--title", o_.title,
                            "the title (default: the databases' names and the results)");
    sub.add_option("-o,--output", o_.out,
                   "the SVG file (- for standard output), or a PNG image when the name ends "
                   "in .png")
        ->required();
    sub.footer(std::string(kSelectionHelp) +
               "\n\nSeveral databases: the selection is taken from each, the series of all share\n"
               "the axes, and the legend names each as FILE: result. A series longer than the\n"
               "plot is wide is drawn through the smallest and the largest value of each pixel\n"
               "column, so that every peak shows; where series share a plot area, the one on top\n"
               "changes along the time axis, so that none hides another. Values that are not\n"
               "finite break the line and are counted in a note under the chart.");
  }
  std::string check() override {
    if (std::string why = settle_window(window_options_, o_.window); !why.empty()) return why;
    if (o_.out.empty()) return "-o needs a file name";
    o_.has_title = title_->count() > 0;
    o_.has_height = height_->count() > 0;
    return {};
  }
  std::vector<std::string> inputs() const override { return files_; }
  int run() override { return plot(files_, o_); }

 private:
  std::vector<std::string> files_;
  PlotOptions o_;
  WindowOptions window_options_;
  CLI::Option *height_ = nullptr, *title_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> add_plot(CLI::App& sub) { return std::make_unique<Plot>(sub); }

}  // namespace keldar::dyn
