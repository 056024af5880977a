// plot: one chart of the selected results as SVG.
//
// A time history takes two walks over the packs: the first measures the
// rows of the window (times, value ranges, what cannot be drawn), which
// fixes the layout; the second reduces every series to its pixel columns.
// Only the columns are kept. A frequency distribution needs its series
// whole, as dyn spectrum does: the selected columns are kept for one walk,
// then each distribution is computed and kept until all are reduced.
#include <algorithm>
#include <cmath>

#include "platform/outputs.h"
#include "tools/dyn/chart.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/output.h"
#include "tools/dyn/series.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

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
};

// The first walk: the rows of the window, their times and the values.
class MeasureSink final : public RowSink {
 public:
  MeasureSink(int64_t columns, bool log) : log_(log), values(static_cast<std::size_t>(columns)) {}
  bool rows(const RowBlock& b, std::string&) override {
    for (int64_t i = 0; i < b.n; ++i) {
      ++rows_in_window;
      const float t = b.time(i);
      if (!finite_value(t)) {
        ++nonfinite_times;
        continue;
      }
      times.take(t, false);
      for (std::size_t j = 0; j < values.size(); ++j)
        values[j].take(b.value(i, static_cast<int64_t>(j)), log_);
    }
    return true;
  }
  bool log_;
  int64_t rows_in_window = 0, nonfinite_times = 0;
  Measure times;
  std::vector<Measure> values;
};

// The second walk: every series into its pixel columns.
class ReduceSink final : public RowSink {
 public:
  ReduceSink(const chart::Layout& layout, int64_t columns)
      : layout_(layout),
        series(static_cast<std::size_t>(columns), chart::ColumnReducer(layout.plot_width)) {}
  bool rows(const RowBlock& b, std::string&) override {
    for (int64_t i = 0; i < b.n; ++i) {
      const float t = b.time(i);
      if (!finite_value(t)) continue;
      const int32_t c = layout_.column(t);
      for (std::size_t j = 0; j < series.size(); ++j)
        reduce(series[j], c, t, b.value(i, static_cast<int64_t>(j)), layout_.log);
    }
    return true;
  }
  const chart::Layout& layout_;
  std::vector<chart::ColumnReducer> series;
};

std::string count_text(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The items of the note under the chart: what was not drawn.
std::vector<std::string> notes_of(const std::vector<std::string>& names,
                                  const std::vector<Measure>& values, int64_t nonfinite_times,
                                  bool spectrum) {
  std::vector<std::string> items;
  if (nonfinite_times > 0)
    items.push_back(count_text(nonfinite_times, spectrum ? "line" : "step",
                               spectrum ? "lines" : "steps") +
                    (spectrum ? " with a non-finite frequency" : " with a non-finite time"));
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

// The default title: the database and the results, or their count when
// the names do not fit on the line.
std::string default_title(const std::string& file, const std::vector<std::string>& names,
                          bool spectrum, int width) {
  std::string title = plat::base_of(file) + ": " + (spectrum ? "spectrum of " : "");
  std::string joined;
  for (std::size_t j = 0; j < names.size(); ++j) joined += (j ? ", " : "") + names[j];
  if (names.size() > 1 && chart::text_width(title + joined, chart::kTitleFont) > width - 20)
    return plat::base_of(file) + ": " + (spectrum ? "spectra of " : "") +
           std::to_string(names.size()) + " results";
  return title + joined;
}

int write_chart(Database& db, const PlotOptions& o, const chart::Content& content,
                const chart::Layout& layout, const std::vector<chart::ColumnReducer>& series) {
  std::vector<std::vector<chart::Point>> points;
  for (const chart::ColumnReducer& r : series) points.push_back(r.points());
  const std::string svg = chart::render(content, layout, points);
  Output out;
  std::string error;
  if (!out.open(o.out, db.id, true, error)) return fail(o.out, error);
  if (!out.write(svg.data(), svg.size(), error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

// What both kinds of chart show alike.
chart::Content content_of(const std::string& file, const PlotOptions& o,
                          const std::vector<std::string>& names) {
  chart::Content content;
  content.width = o.width;
  content.height = o.height;
  content.log = o.log;
  content.names = names;
  content.title = o.has_title ? o.title : default_title(file, names, o.spectrum, o.width);
  if (o.spectrum) {
    content.x_title = "frequency (Hz)";
    content.y_title = names.size() == 1 ? names[0] + ": amplitude (per \xE2\x88\x9AHz)"
                                        : "amplitude (per \xE2\x88\x9AHz)";
  } else {
    content.x_title = "time (s)";
    content.y_title = names.size() == 1 ? names[0] : "value";
  }
  return content;
}

void set_ranges(chart::Content& content, const Measure& x, const std::vector<Measure>& values) {
  if (x.has) {
    content.x_lo = x.lo;
    content.x_hi = x.hi;
  }
  for (const Measure& m : values) {
    if (!m.has) continue;
    content.y_lo = content.has_y ? std::min<double>(content.y_lo, m.lo) : m.lo;
    content.y_hi = content.has_y ? std::max<double>(content.y_hi, m.hi) : m.hi;
    content.has_y = true;
  }
}

int plot_history(Database& db, const std::vector<int32_t>& sel,
                 const std::vector<std::string>& names, const PlotOptions& o) {
  const std::string& file = db.path;
  const int64_t k = static_cast<int64_t>(sel.size());
  const int64_t block = std::clamp<int64_t>((4 << 20) / (4 * (k + 1)), 64, 1 << 16);
  std::string error;
  MeasureSink measure(k, o.log);
  if (!walk_rows(db, sel, o.window, block, measure, error)) return fail(file, error);
  if (measure.rows_in_window == 0) return no_steps(file, o.window);

  chart::Content content = content_of(file, o, names);
  set_ranges(content, measure.times, measure.values);
  content.notes = notes_of(names, measure.values, measure.nonfinite_times, false);
  chart::Layout layout;
  if (!chart::plan(content, layout, error)) throw UsageError{error};

  ReduceSink reduce(layout, k);
  if (!walk_rows(db, sel, o.window, block, reduce, error)) return fail(file, error);
  return write_chart(db, o, content, layout, reduce.series);
}

int plot_spectrum(Database& db, const std::vector<int32_t>& sel,
                  const std::vector<std::string>& names, const PlotOptions& o) {
  const std::string& file = db.path;
  const int64_t k = static_cast<int64_t>(sel.size());
  std::string error;
  ColumnSink columns(k, row_bound(db));
  if (!walk_rows(db, sel, o.window, 4096, columns, error)) return fail(file, error);
  if (columns.rows() == 0) return no_steps(file, o.window);

  // Each distribution as keldar prints it, the pairs kept.
  std::vector<std::vector<float>> pairs(static_cast<std::size_t>(k));
  Measure frequencies;
  std::vector<Measure> amplitudes(static_cast<std::size_t>(k));
  int64_t nonfinite_frequencies = 0;
  for (int64_t j = 0; j < k; ++j) {
    std::vector<float>& p = pairs[static_cast<std::size_t>(j)];
    int32_t nout = 0;
    if (!frequency_pairs(db, columns.column(0), columns.column(j + 1), columns.rows(), p, nout,
                         error))
      return fail(file, k == 1 ? error : names[static_cast<std::size_t>(j)] + ": " + error);
    p.resize(2 * static_cast<std::size_t>(nout));
    p.shrink_to_fit();
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
      if (!finite_value(p[i])) {
        if (j == 0) ++nonfinite_frequencies;
        continue;
      }
      frequencies.take(p[i], false);
      amplitudes[static_cast<std::size_t>(j)].take(p[i + 1], o.log);
    }
  }

  chart::Content content = content_of(file, o, names);
  set_ranges(content, frequencies, amplitudes);
  // Amplitudes are read against zero on a linear axis.
  if (!o.log && content.has_y) content.y_lo = std::min(content.y_lo, 0.0);
  content.notes = notes_of(names, amplitudes, nonfinite_frequencies, true);
  chart::Layout layout;
  if (!chart::plan(content, layout, error)) throw UsageError{error};

  std::vector<chart::ColumnReducer> series(static_cast<std::size_t>(k),
                                           chart::ColumnReducer(layout.plot_width));
  for (int64_t j = 0; j < k; ++j) {
    const std::vector<float>& p = pairs[static_cast<std::size_t>(j)];
    chart::ColumnReducer& r = series[static_cast<std::size_t>(j)];
    for (std::size_t i = 0; i + 1 < p.size(); i += 2) {
      if (finite_value(p[i])) reduce(r, layout.column(p[i]), p[i], p[i + 1], o.log);
    }
  }
  return write_chart(db, o, content, layout, series);
}

}  // namespace

int plot_command(const std::string& file, const PlotOptions& o) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, o.sel, db, sel)) return status;
  if (sel.size() > static_cast<std::size_t>(chart::kMaxSeries))
    throw UsageError{"a chart shows at most " + std::to_string(chart::kMaxSeries) +
                     " results; the selection has " + std::to_string(sel.size()) +
                     " (choose some with -r or --name)"};
  const std::vector<std::string> names = selected_names(db, sel);
  return o.spectrum ? plot_spectrum(db, sel, names, o) : plot_history(db, sel, names, o);
}

}  // namespace keldar::dyn
