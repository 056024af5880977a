#include "tools/dyn/chart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "tools/dyn/names.h"

namespace keldar::dyn::chart {

namespace {

using std::int32_t;
using std::int64_t;

// n x 10^k as the nearest double: multiplied or divided by an exact power.
double scaled_value(int64_t n, int k) {
  if (k >= 0) return static_cast<double>(n) * std::pow(10.0, k);
  return static_cast<double>(n) / std::pow(10.0, -k);
}

std::string digits_of(int64_t n) {
  const unsigned long long u =
      n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
  return std::to_string(u);
}

// The text of n x 10^k with max(0, -k) decimals: "15" and -1 give "1.5",
// 0 and -1 "0.0", 3 and 2 "300".
std::string scaled_text(int64_t n, int k) {
  std::string digits = digits_of(n);
  const std::string sign = n < 0 ? "-" : "";
  if (k >= 0) return n == 0 ? "0" : sign + digits + std::string(static_cast<std::size_t>(k), '0');
  const std::size_t decimals = static_cast<std::size_t>(-k);
  if (digits.size() < decimals + 1) digits.insert(0, decimals + 1 - digits.size(), '0');
  digits.insert(digits.size() - decimals, 1, '.');
  return sign + digits;
}

// The labels of the ticks n_i x 10^e of one axis: plain with the decimals
// of the step when the values lie below 10^6 and the step is 10^-4 or
// more, otherwise with the exponent of the largest value for all.
std::vector<std::string> axis_labels(const std::vector<int64_t>& multiples, int e) {
  int64_t largest = 0;
  for (int64_t n : multiples) largest = std::max<int64_t>(largest, n < 0 ? -n : n);
  const int exponent = static_cast<int>(digits_of(largest).size()) - 1 + e;
  std::vector<std::string> out;
  const bool plain = largest == 0 || (e >= -4 && exponent <= 5);
  for (int64_t n : multiples) {
    if (plain)
      out.push_back(scaled_text(n, e));
    else if (n == 0)
      out.push_back("0");
    else
      out.push_back(scaled_text(n, e - exponent) + "e" + std::to_string(exponent));
  }
  return out;
}

// The label of one value j x 10^k of a logarithmic axis.
std::string power_label(int j, int k) {
  if (k >= -4 && k <= 5) return scaled_text(j, k);
  return std::to_string(j) + "e" + std::to_string(k);
}

// Pixels between two labels of a vertical axis.
constexpr double kLabelGap = 18;

// The stride after s in 1, 2, 5, 10, 20, 50, ...
int next_stride(int s) {
  int p = 1;
  while (p * 10 <= s) p *= 10;
  const int m = s / p;
  return (m == 1 ? 2 : m == 2 ? 5 : 10) * p;
}

}  // namespace

std::vector<Tick> linear_ticks(double lo, double hi, int max_ticks) {
  std::vector<Tick> out;
  if (!(lo < hi) || !std::isfinite(lo) || !std::isfinite(hi)) return out;
  max_ticks = std::max(max_ticks, 2);
  const double span = hi - lo, slack = span * 1e-9;
  int e = static_cast<int>(std::floor(std::log10(span / max_ticks))) - 1;
  static const int kMantissas[3] = {1, 2, 5};
  for (int tries = 0; tries < 8; ++tries, ++e) {
    for (int m : kMantissas) {
      const double step = scaled_value(m, e);
      const double first = std::ceil((lo - slack) / step), last = std::floor((hi + slack) / step);
      if (!(last - first + 1 <= max_ticks)) continue;
      if (!(std::fabs(first) < 1e15 && std::fabs(last) < 1e15)) return out;
      std::vector<int64_t> multiples;
      for (double i = first; i <= last; ++i) multiples.push_back(static_cast<int64_t>(i) * m);
      const std::vector<std::string> labels = axis_labels(multiples, e);
      for (std::size_t t = 0; t < multiples.size(); ++t)
        out.push_back({scaled_value(multiples[t], e), labels[t], true});
      return out;
    }
  }
  return out;
}

std::vector<Tick> log_ticks(double lo, double hi, double pixels) {
  std::vector<Tick> out;
  if (!(lo > 0) || !(lo < hi) || !std::isfinite(hi)) return out;
  const double l0 = std::log10(lo), l1 = std::log10(hi);
  // Less than a decade: round linear ticks label it better.
  if (l1 - l0 < 1) return linear_ticks(lo, hi, std::max(2, static_cast<int>(pixels / 45)));
  const double per_decade = pixels / (l1 - l0);
  const double slack = (l1 - l0) * 1e-9;
  const int k0 = static_cast<int>(std::ceil(l0 - slack)),
            k1 = static_cast<int>(std::floor(l1 + slack));
  // Every stride-th decade labelled, the stride 1, 2, 5, 10, 20, ...
  int stride = 1;
  while (per_decade * stride < kLabelGap) stride = next_stride(stride);
  const bool minor = per_decade >= 40;
  const bool label_2_5 = per_decade * std::log10(2.0) >= kLabelGap;
  const bool label_all = per_decade * std::log10(10.0 / 9.0) >= kLabelGap;
  int labelled = 0;
  for (int k = k0 - 1; k <= k1; ++k) {
    for (int j = 1; j <= 9; ++j) {
      if (j > 1 && !minor) break;
      const double v = scaled_value(j, k);
      const double lv = std::log10(v);
      if (lv < l0 - slack || lv > l1 + slack) continue;
      Tick t;
      t.value = v;
      t.major = j == 1;
      bool label = false;
      if (j == 1)
        label = ((k % stride) + stride) % stride == 0;
      else
        label = label_all || (label_2_5 && (j == 2 || j == 5));
      if (j == 1 && !label && per_decade < 6) continue;  // decades too dense for a line each
      if (label) {
        t.label = power_label(j, k);
        ++labelled;
      }
      out.push_back(t);
    }
  }
  if (labelled >= 2) return out;
  return linear_ticks(lo, hi, std::max(2, static_cast<int>(pixels / 45)));
}

// ---- Reduction ------------------------------------------------------------------

ColumnReducer::ColumnReducer(int32_t columns)
    : cells_(static_cast<std::size_t>(std::max<int32_t>(columns, 1))) {}

void ColumnReducer::add(int32_t c, float x, float y) {
  Cell& k = cells_[static_cast<std::size_t>(
      std::clamp<int32_t>(c, 0, static_cast<int32_t>(cells_.size()) - 1))];
  const int64_t at = arrivals_++;
  if (!k.has) {
    k.has = true;
    k.x_lo = k.x_hi = x;
    k.y_lo = k.y_hi = y;
    k.at_lo = k.at_hi = at;
    return;
  }
  k.trail_gap = false;
  if (y < k.y_lo) {
    k.x_lo = x;
    k.y_lo = y;
    k.at_lo = at;
  } else if (y > k.y_hi) {
    k.x_hi = x;
    k.y_hi = y;
    k.at_hi = at;
  }
}

void ColumnReducer::gap(int32_t c) {
  Cell& k = cells_[static_cast<std::size_t>(
      std::clamp<int32_t>(c, 0, static_cast<int32_t>(cells_.size()) - 1))];
  ++arrivals_;
  if (k.has)
    k.trail_gap = true;
  else
    k.lead_gap = true;
}

std::vector<Point> ColumnReducer::points() const {
  std::vector<Point> out;
  bool broken = true;
  for (const Cell& k : cells_) {
    if (!k.has) {
      broken = broken || k.lead_gap;
      continue;
    }
    broken = broken || k.lead_gap;
    const bool lo_first = k.at_lo <= k.at_hi;
    out.push_back({lo_first ? k.x_lo : k.x_hi, lo_first ? k.y_lo : k.y_hi, !broken});
    if (k.at_lo != k.at_hi)
      out.push_back({lo_first ? k.x_hi : k.x_lo, lo_first ? k.y_hi : k.y_lo, true});
    broken = k.trail_gap;
  }
  return out;
}

// ---- Layout ------------------------------------------------------------------------

const Style kStyles[kMaxSeries] = {
    {"#0072b2", ""},     {"#d55e00", "8 3"}, {"#000000", "2 2.5"},       {"#56b4e9", "9 3 2 3"},
    {"#009e73", "14 4"}, {"#cc79a7", "4 2"}, {"#e69f00", "9 2 2 2 2 2"}, {"#6e6e6e", "1.5 3.5"},
};

namespace {

// The code points of printable UTF-8 text, with their byte offsets.
template <typename F>
void each_code_point(const std::string& s, F f) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = utf8_length(c);
    f(i, c);
    i += len;
  }
}

// Widths in em of the characters of a sans-serif font, rounded up.
double char_width(unsigned char lead) {
  if (lead >= 0x80) return 0.8;
  if (lead == ' ') return 0.32;
  if (std::string_view("iljtfrI.,:;'|!()[]").find(static_cast<char>(lead)) !=
      std::string_view::npos)
    return 0.36;
  if (lead >= '0' && lead <= '9') return 0.64;
  if (lead == 'M' || lead == 'W' || lead == 'm' || lead == 'w') return 0.92;
  if (lead >= 'A' && lead <= 'Z') return 0.72;
  if (lead == '-') return 0.36;
  return 0.62;
}

// printable text, cut with an ellipsis to at most max_width pixels.
std::string fitted(const std::string& bytes, double size, double max_width) {
  const std::string text = printable_utf8(bytes);
  if (text_width(text, size) <= max_width) return text;
  const double room = max_width - 1.0 * size;
  double w = 0;
  std::size_t cut = 0;
  each_code_point(text, [&](std::size_t at, unsigned char lead) {
    w += char_width(lead) * size;
    if (w <= room) cut = at + utf8_length(lead);
  });
  return text.substr(0, cut) + "\xE2\x80\xA6";
}

constexpr int kMargin = 10;      // around everything
constexpr int kValuePad = 4;     // pixels between the data's ranges and the frame
constexpr int kSample = 28;      // the line of a legend entry
constexpr int kLegendRow = 20;   // legend row height
constexpr int kNoteLine = 16;    // note line height
constexpr int kPanelTitle = 20;  // the line of a panel's title, above its plot area
constexpr int kPanelGap = 10;    // between a plot area and the next panel

}  // namespace

double text_width(const std::string& utf8, double size) {
  double w = 0;
  each_code_point(utf8, [&](std::size_t, unsigned char lead) { w += char_width(lead); });
  return w * size;
}

double Layout::x_pixel(double x) const { return left + (x - x_lo) / (x_hi - x_lo) * plot_width; }

double Area::y_pixel(double v) const {
  const double y = log ? std::log10(v) : v;
  return top + (y_hi - y) / (y_hi - y_lo) * height;
}

int32_t Layout::column(double x) const {
  const double c = std::floor((x - x_lo) / (x_hi - x_lo) * plot_width);
  if (!(c >= 0)) return 0;
  return static_cast<int32_t>(std::min<double>(c, plot_width - 1));
}

const Area& Layout::area_of(std::size_t series) const {
  return areas[std::min(series, areas.size() - 1)];
}

namespace {

// The legend of several series: one row of entries at their own widths
// when they fit, otherwise a table of equal columns, as many as fit, its
// rows filled evenly. Places are x offsets from the legend's left and rows.
struct Legend {
  std::vector<std::string> texts;
  std::vector<std::pair<int, int>> places;
  int rows = 0, width = 0;
};

Legend legend_of(const std::vector<std::string>& names, double inner) {
  Legend legend;
  if (names.size() < 2) return legend;
  std::vector<double> widths;
  double row = 0, column = 0;
  for (const std::string& name : names) {
    legend.texts.push_back(fitted(name, kLegendFont, inner - kSample - 6));
    widths.push_back(kSample + 6 + text_width(legend.texts.back(), kLegendFont) + 20);
    row += widths.back();
    column = std::max(column, widths.back());
  }
  const int n = static_cast<int>(names.size());
  if (row - 20 <= inner) {
    double x = 0;
    for (double w : widths) {
      legend.places.emplace_back(static_cast<int>(x), 0);
      x += w;
    }
    legend.rows = 1;
    legend.width = static_cast<int>(row - 20);
    return legend;
  }
  int per_row = std::clamp(static_cast<int>((inner + 20) / column), 1, n);
  legend.rows = (n + per_row - 1) / per_row;
  per_row = (n + legend.rows - 1) / legend.rows;
  for (int i = 0; i < n; ++i)
    legend.places.emplace_back(static_cast<int>((i % per_row) * column), i / per_row);
  legend.width = static_cast<int>(per_row * column - 20);
  return legend;
}

// The items of the notes joined by "; " into lines of at most `inner`
// pixels (a longer item cut).
std::vector<std::string> note_lines(const std::vector<std::string>& items, double inner) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& item : items) {
    const std::string text = printable_utf8(item);
    if (!line.empty() && text_width(line + "; " + text, kNoteFont) <= inner) {
      line += "; " + text;
      continue;
    }
    if (!line.empty()) lines.push_back(fitted(line, kNoteFont, inner));
    line = text;
  }
  if (!line.empty()) lines.push_back(fitted(line, kNoteFont, inner));
  return lines;
}

}  // namespace

bool plan(const Content& content, Layout& L, std::string& error) {
  L = Layout{};
  L.width = content.width;
  L.height = content.height;
  L.log = content.log;
  const double inner = content.width - 2.0 * kMargin;
  const std::vector<Panel> panels = content.panels.empty() ? std::vector<Panel>(1) : content.panels;
  const int n = static_cast<int>(panels.size());

  // The ranges: an empty one gets its margin.
  auto widen = [](double& lo, double& hi) {
    if (lo < hi) return;
    const double d = lo == 0 ? 1.0 : 0.1 * std::fabs(lo);
    lo -= d;
    hi += d;
  };
  L.x_lo = content.x_lo;
  L.x_hi = content.x_hi;
  widen(L.x_lo, L.x_hi);

  // From the top: title, the plot areas (each under its own title); under
  // the last the x labels and title, the legend rows and the note lines.
  L.title_y = kMargin + 16;
  const int first_top = content.title.empty() ? kMargin + 4 : L.title_y + 14;
  const Legend legend = legend_of(n == 1 ? content.names : std::vector<std::string>{}, inner);
  L.note_lines = note_lines(content.notes, inner);
  // Offsets from the bottom of the last plot area: the x title's descent,
  // the middle of the first legend row, the end of the legend, the first
  // note.
  constexpr int kLegendAt = 58;
  int end = 42;
  if (legend.rows > 0) end = kLegendAt - kLegendRow / 2 + legend.rows * kLegendRow;
  const int note_at = end + kNoteLine;
  if (!L.note_lines.empty())
    end = note_at + kNoteLine * (static_cast<int>(L.note_lines.size()) - 1) + 4;
  const auto no_room = [&] {
    const std::string size = std::to_string(content.width) + " x " + std::to_string(content.height);
    error = n == 1
                ? "a chart " + size + " pixels leaves no room for the plot"
                : "a chart " + size + " pixels leaves no room for " + std::to_string(n) + " panels";
    return false;
  };
  // The height the plot areas share: what the panels' titles and the gaps
  // between them leave, in equal parts (the odd pixels to the first).
  int room = content.height - first_top - end - kMargin + 2 - (n - 1) * kPanelGap;
  for (const Panel& p : panels)
    if (!p.title.empty()) room -= kPanelTitle;
  const int each = room / n;
  if (each < 60) return no_room();
  int y = first_top;
  for (int i = 0; i < n; ++i) {
    Area a;
    a.log = content.log;
    if (!panels[static_cast<std::size_t>(i)].title.empty()) {
      a.title_y = y + kPanelTitle - 6;
      y += kPanelTitle;
    }
    a.top = y;
    a.height = each + (i < room - each * n ? 1 : 0);
    y = a.bottom() + kPanelGap;
    L.areas.push_back(a);
  }

  // The value axes: each range and a few pixels each side.
  double label_width = 0;
  for (int i = 0; i < n; ++i) {
    const Panel& p = panels[static_cast<std::size_t>(i)];
    Area& a = L.areas[static_cast<std::size_t>(i)];
    double y_lo = p.has_y ? p.y_lo : content.log ? 1.0 : -1.0;
    double y_hi = p.has_y ? p.y_hi : content.log ? 10.0 : 1.0;
    widen(y_lo, y_hi);
    if (content.log) {
      y_lo = std::log10(y_lo);
      y_hi = std::log10(y_hi);
    }
    const double per_pixel = (y_hi - y_lo) / (a.height - 2 * kValuePad);
    a.y_lo = y_lo - kValuePad * per_pixel;
    a.y_hi = y_hi + kValuePad * per_pixel;
    if (content.log) {
      a.y_ticks = log_ticks(std::pow(10.0, a.y_lo), std::pow(10.0, a.y_hi), a.height);
    } else {
      // A tick per 50 pixels, more when that gives less than two (a low
      // panel), as long as they lie 20 pixels apart.
      int most = std::max(2, a.height / 50);
      a.y_ticks = linear_ticks(a.y_lo, a.y_hi, most);
      while (a.y_ticks.size() < 2 && most < a.height / 20)
        a.y_ticks = linear_ticks(a.y_lo, a.y_hi, ++most);
    }
    for (const Tick& t : a.y_ticks)
      label_width = std::max(label_width, text_width(t.label, kTickFont));
  }
  L.y_title_x = kMargin + 12;
  L.left = L.y_title_x + 8 + static_cast<int>(std::ceil(label_width)) + 8;
  L.plot_width = content.width - L.left - 20;
  if (L.plot_width < 100) return no_room();
  for (int i = 0; i < n; ++i)
    L.areas[static_cast<std::size_t>(i)].title =
        fitted(panels[static_cast<std::size_t>(i)].title, kAxisTitleFont, L.plot_width);

  // The x axis: a few pixels beyond the range each side, as many ticks as
  // their labels leave room for.
  const double x_per_pixel = (L.x_hi - L.x_lo) / (L.plot_width - 2 * kValuePad);
  L.x_lo -= kValuePad * x_per_pixel;
  L.x_hi += kValuePad * x_per_pixel;
  for (int most = std::max(2, L.plot_width / 70); most >= 2; --most) {
    L.x_ticks = linear_ticks(L.x_lo, L.x_hi, most);
    double widest = 0;
    for (const Tick& t : L.x_ticks) widest = std::max(widest, text_width(t.label, kTickFont));
    if (static_cast<double>(L.x_ticks.size()) * (widest + 16) <= L.plot_width) break;
  }
  const int bottom = L.areas.back().bottom();
  L.x_labels_y = bottom + 19;
  L.x_title_y = bottom + 38;
  // The legend centred under the plot area, within the chart.
  const int legend_x = std::max(kMargin, std::min(L.left + (L.plot_width - legend.width) / 2,
                                                  content.width - kMargin - legend.width));
  for (std::size_t e = 0; e < legend.texts.size(); ++e)
    L.legend.push_back({e, legend.texts[e], legend_x + legend.places[e].first,
                        bottom + kLegendAt + legend.places[e].second * kLegendRow});
  L.note_y = bottom + note_at;
  return true;
}

// ---- Drawing -----------------------------------------------------------------------

std::string xml_text(const std::string& bytes) {
  std::string out;
  for (char c : printable_utf8(bytes)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

// A length in tenths of a pixel as text: "12", "12.5", "-0.5".
void put_tenths(std::string& out, int64_t t) {
  if (t < 0) out += '-';
  const uint64_t u = t < 0 ? 0ull - static_cast<uint64_t>(t) : static_cast<uint64_t>(t);
  out += std::to_string(u / 10);
  if (u % 10 != 0) {
    out += '.';
    out += static_cast<char>('0' + u % 10);
  }
}

int64_t tenths(double pixels) {
  const double t = std::round(pixels * 10);
  return static_cast<int64_t>(std::clamp(t, -1e9, 1e9));
}

std::string px(double pixels) {
  std::string s;
  put_tenths(s, tenths(pixels));
  return s;
}

// The middle of the pixel row or column at p, where a line of one pixel
// is sharp.
double crisp(double p) { return std::floor(p) + 0.5; }

void text_element(std::string& out, double x, double y, const std::string& text) {
  out += "<text x=\"" + px(x) + "\" y=\"" + px(y) + "\">" + xml_text(text) + "</text>\n";
}

// The opening of a group of texts in `size` pixels.
std::string text_group(double size, const char* fill, const char* anchor = nullptr) {
  std::string g = "<g font-size=\"" + px(size) + "\" fill=\"" + fill + "\"";
  if (anchor) g += std::string(" text-anchor=\"") + anchor + "\"";
  return g + ">\n";
}

// The drawing of one series split into stretches along the x axis: for
// each stretch the path data of its lines and its markers. A piece of line
// belongs to the stretch of its end.
struct Pieces {
  std::vector<std::string> lines, markers;
};

// The stretch of the chart's x axis that an x in tenths of a pixel lies
// in: `stretches` stretches of `width` pixels from the plot area's left.
struct Stretches {
  int count = 1;
  int64_t left = 0, width = 1;  // in tenths of a pixel
  std::size_t of(int64_t x) const {
    const int64_t s = x < left ? 0 : (x - left) / width;
    return static_cast<std::size_t>(std::min<int64_t>(s, count - 1));
  }
};

Pieces series_pieces(const Layout& L, const Area& A, const std::vector<Point>& points,
                     const Stretches& stretches) {
  Pieces out;
  out.lines.resize(static_cast<std::size_t>(stretches.count));
  out.markers.resize(static_cast<std::size_t>(stretches.count));
  std::size_t i = 0;
  while (i < points.size()) {
    std::size_t end = i + 1;
    while (end < points.size() && points[end].joined) ++end;
    // The run i .. end - 1 in tenths of pixels, repeated positions once.
    std::vector<std::pair<int64_t, int64_t>> run;
    for (std::size_t p = i; p < end; ++p) {
      const std::pair<int64_t, int64_t> at{tenths(L.x_pixel(points[p].x)),
                                           tenths(A.y_pixel(points[p].y))};
      if (run.empty() || run.back() != at) run.push_back(at);
    }
    if (run.size() == 1) {
      std::string& markers = out.markers[stretches.of(run[0].first)];
      markers += "<circle cx=\"";
      put_tenths(markers, run[0].first);
      markers += "\" cy=\"";
      put_tenths(markers, run[0].second);
      markers += "\" r=\"3.5\"/>";
    } else {
      std::size_t piece = 0;
      bool first = true;  // the next move is the first of its piece
      for (std::size_t p = 1; p < run.size(); ++p) {
        const std::size_t s = stretches.of(run[p].first);
        std::string& d = out.lines[s];
        if (p == 1 || s != piece) {
          piece = s;
          d += 'M';
          put_tenths(d, run[p - 1].first);
          d += ' ';
          put_tenths(d, run[p - 1].second);
          d += 'l';
          first = true;
        }
        const int64_t dx = run[p].first - run[p - 1].first, dy = run[p].second - run[p - 1].second;
        if (!first && dx >= 0) d += ' ';
        put_tenths(d, dx);
        if (dy >= 0) d += ' ';
        put_tenths(d, dy);
        first = false;
      }
    }
    i = end;
  }
  return out;
}

// The elements of one piece of a series: its lines, then its markers.
void series_elements(std::string& out, const std::string& d, const std::string& markers,
                     const Style& style) {
  if (!d.empty()) {
    out += "<path fill=\"none\" stroke=\"";
    out += style.colour;
    out += "\" stroke-width=\"1.5\" stroke-linejoin=\"round\" stroke-linecap=\"round\"";
    if (*style.dash) out += std::string(" stroke-dasharray=\"") + style.dash + "\"";
    out += " d=\"" + d + "\"/>\n";
  }
  if (!markers.empty())
    out += std::string("<g fill=\"") + style.colour + "\">" + markers + "</g>\n";
}

// Where several series share a plot area, the order in which they are
// drawn turns in stretches of 20 pixels or more (at most 64 stretches).
constexpr int kStretch = 20, kMostStretches = 64;

}  // namespace

std::string render(const Content& content, const Layout& L,
                   const std::vector<std::vector<Point>>& series) {
  std::string out;
  const std::string w = std::to_string(L.width), h = std::to_string(L.height);
  out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" + w + "\" height=\"" +
         h + "\" viewBox=\"0 0 " + w + " " + h +
         "\" font-family=\"DejaVu Sans, Verdana, Arial, Helvetica, sans-serif\">\n";
  if (!content.title.empty()) out += "<title>" + xml_text(content.title) + "</title>\n";
  out += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";

  const double left = L.left, right = L.left + L.plot_width;
  // The grid of each plot area: minor lines, major lines, the zero line of
  // a linear value axis; none on the frame itself. Tick marks on the value
  // axes, and on the x axis under the last area.
  std::string minor, major, zero, marks, frames;
  const char* line = "\" fill=\"none\" stroke-width=\"1\" shape-rendering=\"crispEdges\" d=\"";
  for (const Area& a : L.areas) {
    const double top = a.top, bottom = a.bottom();
    for (const Tick& t : L.x_ticks) {
      const double x = crisp(L.x_pixel(t.value));
      if (x > left + 1 && x < right - 1) major += "M" + px(x) + " " + px(top) + "V" + px(bottom);
      if (&a == &L.areas.back()) marks += "M" + px(x) + " " + px(bottom) + "v5";
    }
    for (const Tick& t : a.y_ticks) {
      const double y = crisp(a.y_pixel(t.value));
      if (y < top || y > bottom) continue;
      std::string& grid = !a.log && t.value == 0 ? zero : t.major ? major : minor;
      if (y > top + 1 && y < bottom - 1) grid += "M" + px(left) + " " + px(y) + "H" + px(right);
      marks += "M" + px(left) + " " + px(y) + "h" + (t.major || !t.label.empty() ? "-5" : "-3");
    }
    frames +=
        "<rect class=\"frame\" x=\"" + px(left - 0.5) + "\" y=\"" + px(top - 0.5) + "\" width=\"" +
        std::to_string(L.plot_width + 1) + "\" height=\"" + std::to_string(a.height + 1) +
        "\" fill=\"none\" stroke=\"#404040\" stroke-width=\"1\" shape-rendering=\"crispEdges\"/>\n";
  }
  if (!minor.empty()) out += std::string("<path stroke=\"#f0f0f0") + line + minor + "\"/>\n";
  if (!major.empty()) out += std::string("<path stroke=\"#dcdcdc") + line + major + "\"/>\n";
  if (!zero.empty()) out += std::string("<path stroke=\"#a8a8a8") + line + zero + "\"/>\n";
  out += frames;
  if (!marks.empty()) out += std::string("<path stroke=\"#404040") + line + marks + "\"/>\n";

  // Tick labels and axis titles.
  out += text_group(kTickFont, "#303030", "middle");
  for (const Tick& t : L.x_ticks) {
    if (t.label.empty()) continue;
    const double half = text_width(t.label, kTickFont) / 2;
    const double x = std::min(L.x_pixel(t.value), L.width - 2 - half);
    text_element(out, x, L.x_labels_y, t.label);
  }
  out += "</g>\n" + text_group(kTickFont, "#303030", "end");
  for (const Area& a : L.areas) {
    for (const Tick& t : a.y_ticks) {
      const double y = a.y_pixel(t.value);
      if (t.label.empty() || y < a.top - 1 || y > a.bottom() + 1) continue;
      text_element(out, left - 8, y + 4.5, t.label);
    }
  }
  out += "</g>\n" + text_group(kAxisTitleFont, "#202020", "middle");
  text_element(out, (left + right) / 2, L.x_title_y,
               fitted(content.x_title, kAxisTitleFont, L.plot_width));
  for (std::size_t i = 0; i < L.areas.size(); ++i) {
    const Area& a = L.areas[i];
    const std::string& title = i < content.panels.size() ? content.panels[i].y_title : "";
    if (title.empty()) continue;
    out += "<text transform=\"translate(" + std::to_string(L.y_title_x) + " " +
           px((a.top + a.bottom()) / 2.0) + ") rotate(-90)\">" +
           xml_text(fitted(title, kAxisTitleFont, a.height)) + "</text>\n";
  }
  if (!content.title.empty()) {
    out += "<text x=\"" + px(L.width / 2.0) + "\" y=\"" + std::to_string(L.title_y) +
           "\" font-size=\"" + px(kTitleFont) + "\">" +
           xml_text(fitted(content.title, kTitleFont, L.width - 2.0 * kMargin)) + "</text>\n";
  }
  for (const Area& a : L.areas)
    if (!a.title.empty()) text_element(out, (left + right) / 2, a.title_y, a.title);
  out += "</g>\n";

  // The series: on a shared plot area in an order that turns stretch by
  // stretch (series s % n on top in stretch s), otherwise each whole.
  const std::size_t n = std::min<std::size_t>(series.size(), kMaxSeries);
  Stretches stretches;
  if (n > 1 && L.areas.size() == 1) {
    const int width = std::max(kStretch, (L.plot_width + kMostStretches - 1) / kMostStretches);
    stretches.count = (L.plot_width + width - 1) / width;
    stretches.left = 10 * static_cast<int64_t>(L.left);
    stretches.width = 10 * static_cast<int64_t>(width);
  }
  std::vector<Pieces> pieces;
  for (std::size_t i = 0; i < n; ++i)
    pieces.push_back(series_pieces(L, L.area_of(i), series[i], stretches));
  for (std::size_t s = 0; s < static_cast<std::size_t>(stretches.count); ++s) {
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t i = stretches.count == 1 ? k : (s + 1 + k) % n;
      series_elements(out, pieces[i].lines[s], pieces[i].markers[s], kStyles[i]);
    }
  }

  // The legend and the notes.
  if (!L.legend.empty()) {
    out += text_group(kLegendFont, "#202020");
    for (const Layout::LegendItem& item : L.legend) {
      const Style& style = kStyles[item.series % kMaxSeries];
      out += std::string("<path fill=\"none\" stroke=\"") + style.colour + "\" stroke-width=\"2\"" +
             (*style.dash ? std::string(" stroke-dasharray=\"") + style.dash + "\"" : "") +
             " d=\"M" + std::to_string(item.x) + " " + std::to_string(item.y) + "h" +
             std::to_string(kSample) + "\"/>\n";
      text_element(out, item.x + kSample + 6, item.y + 4.5, item.text);
    }
    out += "</g>\n";
  }
  if (!L.note_lines.empty()) {
    out += text_group(kNoteFont, "#505050");
    int y = L.note_y;
    for (const std::string& note : L.note_lines) {
      text_element(out, kMargin, y, note);
      y += kNoteLine;
    }
    out += "</g>\n";
  }
  out += "</svg>\n";
  return out;
}

}  // namespace keldar::dyn::chart
