// The exports read back: which one a file is, the Brimlo pair, the plot
// file, and the grid rule's verdict on a series of times.
#include "export/inspect.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "export/brimlo.h"
#include "export/plotfiles.h"
#include "export/timehist.h"
#include "platform/file_reader.h"
#include "text/printed.h"
#include "tsfile/inspect.h"

namespace keldar::exp {

namespace {

using std::int32_t;
using std::int64_t;
using txt::printed;

// Text files larger than this are not read.
constexpr int64_t kMostRead = int64_t{1} << 30;
// The bytes read at a time.
constexpr std::size_t kChunk = std::size_t{1} << 20;
// The faulty lines of a file that are named one by one.
constexpr std::size_t kMostReported = 20;
// The characters of a line that are kept: more than any line of an
// export has.
constexpr std::size_t kLongestKept = 4096;
// The names of a key file that are kept.
constexpr std::size_t kMostNames = 1'000'000;

using plat::le32;

float lef(const unsigned char* p) {
  const std::uint32_t u = static_cast<std::uint32_t>(le32(p));
  float f;
  std::memcpy(&f, &u, 4);
  return f;
}

// A line of a text file: its first `keep` characters, its whole length,
// and whether a line end closed it.
struct Line {
  std::string_view text;
  int64_t length = 0;
  bool ended = true;
};

// Hands every line of the text file to on_line(const Line&), reading the
// file in pieces and keeping no more than `keep` characters of a line.
// False when the file cannot be read (not open, larger than kMostRead, a
// failed read).
template <class OnLine>
bool for_each_line(const plat::FileReader& f, std::size_t keep, OnLine on_line) {
  if (!f.ok() || f.size() > kMostRead) return false;
  std::vector<char> chunk(kChunk);
  std::string kept;
  int64_t length = 0;
  for (int64_t at = 0; at < f.size();) {
    const std::size_t n = static_cast<std::size_t>(std::min<int64_t>(kChunk, f.size() - at));
    if (!f.read(at, chunk.data(), n)) return false;
    at += static_cast<int64_t>(n);
    std::size_t from = 0;
    while (from < n) {
      const char* nl = static_cast<const char*>(std::memchr(chunk.data() + from, '\n', n - from));
      const std::size_t end = nl == nullptr ? n : static_cast<std::size_t>(nl - chunk.data());
      if (kept.size() < keep)
        kept.append(chunk.data() + from, std::min(end - from, keep - kept.size()));
      length += static_cast<int64_t>(end - from);
      if (nl == nullptr) break;
      on_line(Line{kept, length, true});
      kept.clear();
      length = 0;
      from = end + 1;
    }
  }
  if (length > 0) on_line(Line{kept, length, false});
  return true;
}

// The field is a number in fixed or scientific form, right-aligned, or
// asterisks (a number that did not fit).
bool number_field(std::string_view f, double& v, bool& stars) {
  stars = f.find_first_not_of('*') == std::string_view::npos;
  if (stars) return true;
  const std::size_t first = f.find_first_not_of(' ');
  if (first == std::string_view::npos) return false;
  const std::string s(f.substr(first));
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// The faulty lines of a file: the first kMostReported named, the rest
// counted.
class LineFaults {
 public:
  void add(std::string text) {
    if (named_.size() < kMostReported) named_.push_back(std::move(text));
    ++count_;
  }
  void append_to(std::vector<std::string>& out, const std::string& path) const {
    out.insert(out.end(), named_.begin(), named_.end());
    if (count_ > static_cast<int64_t>(named_.size()))
      out.push_back(path + printed(": %lld more lines like these",
                                   static_cast<long long>(count_ - named_.size())));
  }

 private:
  std::vector<std::string> named_;
  int64_t count_ = 0;
};

// The times of record 2 of the series file, `steps` of them at `at`, read
// in pieces: the first, the last, and whether they are finite and rising.
// False when they cannot be read.
bool series_times(const plat::FileReader& f, int64_t at, int64_t steps, BrimloPair& b) {
  std::vector<unsigned char> chunk(kChunk);
  const int64_t per_chunk = static_cast<int64_t>(kChunk / 4);
  float first = 0, previous = 0;
  bool rising = true;
  for (int64_t i = 0; i < steps; i += per_chunk) {
    const int64_t n = std::min(per_chunk, steps - i);
    if (!f.read(at + 4 * i, chunk.data(), static_cast<std::size_t>(4 * n))) return false;
    for (int64_t k = 0; k < n; ++k) {
      const float t = lef(chunk.data() + 4 * k);
      if (i + k == 0)
        first = t;
      else if (!(t > previous) || !std::isfinite(previous))
        rising = false;
      previous = t;
    }
  }
  b.t_first = first;
  b.t_last = previous;
  b.times_rising = rising;
  return true;
}

}  // namespace

ExportKind export_kind(const std::string& path) {
  if (path.ends_with(kBrimloSeriesSuffix) || path.ends_with(kBrimloKeySuffix))
    return ExportKind::Brimlo;
  const plat::FileReader f(path);
  if (!f.ok()) return ExportKind::None;
  if (tsf::has_tsfile_header(path)) return ExportKind::TsFile;
  if (path.ends_with(kPlotSuffix)) return ExportKind::Plot;
  char line[kPlotLineLength + 1];
  if (f.read(0, line, sizeof line) && line[kPlotTimeWidth] == '\t' && line[kPlotLineLength] == '\n')
    return ExportKind::Plot;
  return ExportKind::None;
}

bool inspect_brimlo(const std::string& path, BrimloPair& b, std::vector<std::string>* bad,
                    std::string& error) {
  auto add = [&](const std::string& s) {
    if (bad) bad->push_back(s);
  };
  const std::string_view suffix =
      path.ends_with(kBrimloSeriesSuffix) ? kBrimloSeriesSuffix : kBrimloKeySuffix;
  const std::string prefix = path.substr(0, path.size() - suffix.size());
  b.series_path = prefix + std::string(kBrimloSeriesSuffix);
  b.key_path = prefix + std::string(kBrimloKeySuffix);
  const std::string& ts = b.series_path;
  const std::string& key = b.key_path;
  const plat::FileReader series(ts), keys(key);
  if (!series.ok()) {
    error = ts + " cannot be read";
    return false;
  }
  unsigned char head[8];
  if (!series.read(0, head, sizeof head)) {
    error = ts + ": shorter than its first record";
    return false;
  }
  b.steps = le32(head);
  b.records = le32(head + 4);
  const int64_t recl = 4 * static_cast<int64_t>(b.steps);
  if (b.steps < 2) add(ts + printed(": record 1 gives %d steps, fewer than 2", b.steps));
  if (b.records < 2) add(ts + printed(": record 1 gives %d records, fewer than 2", b.records));
  // Record 1 may claim 2**31 records of 2**33 bytes: a size beyond 64 bits
  // is one the file does not have.
  int64_t claimed = 0;
  if (b.steps >= 2 && b.records >= 2 &&
      (__builtin_mul_overflow(recl, b.records, &claimed) || series.size() != claimed))
    add(ts + printed(": %lld bytes, record 1 asks for %d records of %lld bytes",
                     static_cast<long long>(series.size()), b.records,
                     static_cast<long long>(recl)));
  if (b.steps >= 2 && series.size() >= 2 * recl && series_times(series, recl, b.steps, b) &&
      !b.times_rising)
    add(ts + ": the times of record 2 are not finite and rising");

  // The key file: the first line, the names, the last line.
  int64_t lines = 0;
  bool last_ended = true;
  std::string first, last;
  bool have_last = false;
  LineFaults faults;
  const bool read = for_each_line(keys, kLongestKept, [&](const Line& line) {
    ++lines;
    if (lines == 1) first = line.text;
    // The line before this one lies between the first and the last.
    if (have_last && lines > 2) {
      if (last.empty() || last[0] != ' ')
        faults.add(key + printed(": line %lld does not start with a blank",
                                 static_cast<long long>(lines - 1)));
      if (b.names.size() < kMostNames) b.names.push_back(last.empty() ? last : last.substr(1));
    }
    last = line.text;
    have_last = true;
    last_ended = line.ended;
  });
  if (!read) {
    b.names.clear();
    add(key + ": cannot be read");
    return true;
  }
  if (bad) {
    if (!last_ended) add(key + ": the last line has no line end");
    if (lines == 0 || first != kBrimloFirstKeyLine) add(key + ": line 1 is not TIME");
    if (lines < 2 || last != kBrimloLastKeyLine) add(key + ": the last line is not END");
    faults.append_to(*bad, key);
    if (b.records >= 2 && lines != b.records)
      add(key + printed(": %lld lines, the series file has %d records",
                        static_cast<long long>(lines), b.records));
  }
  return true;
}

bool inspect_plot_file(const std::string& path, PlotFile& p, std::vector<std::string>* bad) {
  const plat::FileReader f(path);
  PlotFile plot;
  LineFaults faults;
  double previous = 0;
  const bool read = for_each_line(f, kPlotLineLength + 1, [&](const Line& line) {
    ++plot.lines;
    std::string fault;
    double t = 0, v = 0;
    bool ts = false, vs = false;
    if (!line.ended)
      fault = "no line end";
    else if (line.length != kPlotLineLength || line.text[kPlotTimeWidth] != '\t')
      fault = "not laid out as F18.8, a tab, E18.8";
    else if (!number_field(line.text.substr(0, kPlotTimeWidth), t, ts) ||
             !number_field(line.text.substr(kPlotTimeWidth + 1), v, vs))
      fault = "not two numbers";
    else if (!ts && plot.lines > 1 && !(t >= previous))
      fault = "time below the time of the line before";
    if (!fault.empty()) {
      faults.add(path + printed(": line %lld: ", static_cast<long long>(plot.lines)) + fault);
      return;
    }
    if (!ts) {
      if (plot.lines == 1) plot.t_first = t;
      plot.t_last = t;
      previous = t;
    }
    if (!vs) {
      if (plot.lines == 1 || v < plot.v_min) plot.v_min = v;
      if (plot.lines == 1 || v > plot.v_max) plot.v_max = v;
    }
  });
  if (!read) return false;
  p = plot;
  if (bad) faults.append_to(*bad, path);
  return true;
}

GridVerdict grid_verdict(plat::RVec t, std::int32_t n) {
  TimeScan scan;
  for (std::int32_t i = 1; i <= n; ++i) scan.add(t(i));
  return grid_verdict(scan);
}

GridVerdict grid_verdict(const TimeScan& scan) {
  GridVerdict g;
  if (scan.count() < 2) return g;
  if (scan.not_rising_at() != 0) {
    g.kind = GridVerdict::Kind::NotRising;
    return g;
  }
  scan.eqstep(g.resampled_step, g.resampled_steps);
  g.first_step = scan.first_step();
  g.kind =
      scan.count() > g.resampled_steps + 1 ? GridVerdict::Kind::Uneven : GridVerdict::Kind::Even;
  return g;
}

}  // namespace keldar::exp
