// One chart as SVG text: round ticks, series of any length reduced to
// pixel columns, the layout of title, plot areas (one, or a panel per
// series), axes, legend and notes, and the drawing. Nothing here reads a database: the caller measures the
// data, plans the chart, feeds the reducers and renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keldar::dyn::chart {

// ---- Ticks -----------------------------------------------------------------

// A tick of an axis at `value`: labelled, or not ("" label); a major tick
// has a grid line of its own, a minor one (2..9 x 10^k on a logarithmic
// axis) a lighter one.
struct Tick {
  double value = 0;
  std::string label;
  bool major = true;
};

// The ticks of a linear axis over [lo, hi] (finite, lo < hi): every
// multiple of the step within it, the step 1, 2 or 5 x 10^e, the smallest
// that gives at most max_ticks ticks (at least 2 asked). Each label is
// written from its integer multiple of the step, never from the double:
// with the decimals the step needs (step 0.5: "0.0", "0.5", "1.0"), or,
// when the values reach 10^6 or the step is below 10^-4, with one exponent
// for the axis ("1.5e-6", "2.0e-6"; zero is "0").
std::vector<Tick> linear_ticks(double lo, double hi, int max_ticks);

// The ticks of a logarithmic axis over [lo, hi] (0 < lo < hi) drawn
// `pixels` long: the decades, labelled (every 2nd, 5th, 10th ... when
// they lie too close for a label each); minor ticks at 2..9 x 10^k where
// the decades are wide enough, labelled at 2 and 5 when there is room.
// An axis of less than two labelled ticks so made gets linear_ticks
// instead (a range within about a decade).
std::vector<Tick> log_ticks(double lo, double hi, double pixels);

// ---- Reduction to pixel columns ---------------------------------------------

// A point of a reduced series: position x (time or frequency), value y;
// `joined`: a line comes to it from the point before.
struct Point {
  float x = 0, y = 0;
  bool joined = false;
};

// The steps of one series, in their order, reduced to at most two points
// per pixel column: the smallest and the largest value that fall into the
// column (the first of equal ones), in the order in which they came. A
// value that cannot be drawn (not finite, or not positive on a logarithmic
// axis) is a gap: the line breaks at the edge of its column, toward the
// neighbour on the side where the gap came (a gap between two drawn values
// of one column is narrower than the column and is not shown).
class ColumnReducer {
 public:
  explicit ColumnReducer(std::int32_t columns);
  // A value to draw, in column c (0 <= c < columns).
  void add(std::int32_t c, float x, float y);
  // A value that is not drawn, in column c.
  void gap(std::int32_t c);
  // The points in column order.
  std::vector<Point> points() const;

 private:
  struct Cell {
    float x_lo = 0, y_lo = 0, x_hi = 0, y_hi = 0;
    std::int64_t at_lo = 0, at_hi = 0;  // arrival of the two points
    bool has = false;                   // a value to draw came
    bool lead_gap = false;              // a gap came before the first value
    bool trail_gap = false;             // a gap came after the last value
  };
  std::vector<Cell> cells_;
  std::int64_t arrivals_ = 0;
};

// ---- The chart ----------------------------------------------------------------

// A plot area with a value axis of its own. A chart has one, where every
// series is drawn, or one per series, stacked under each other on one time
// axis (panels). The value range is that of the values to draw in it (y
// only when has_y, on a logarithmic axis positive).
struct Panel {
  std::string title;    // above the plot area ("" for none)
  std::string y_title;  // beside the value axis ("" for none)
  bool has_y = false;
  double y_lo = 0, y_hi = 0;
};

// What a chart shows. The ranges are those of the values to draw (x_lo <=
// x_hi): an empty range gets a margin of 10 % of |value| each side (1 when
// the value is 0), and both axes reach a few pixels beyond their range so
// that no line runs on the frame.
struct Content {
  int width = 1000, height = 500;
  std::string title;  // "" for none
  std::string x_title;
  std::vector<std::string> names;  // the series, in the legend when several share a plot area
  std::vector<std::string> notes;  // items of the note under the chart (none: no note)
  double x_lo = 0, x_hi = 0;
  bool log = false;           // logarithmic value axes
  std::vector<Panel> panels;  // one, or one per series (series i in panel i)
};

// The drawing of the texts: the SVG's font sizes in pixels and the width
// of a text in them, estimated from its characters for the layout.
constexpr double kTickFont = 13, kTitleFont = 16, kAxisTitleFont = 14, kLegendFont = 13,
                 kNoteFont = 12;
double text_width(const std::string& utf8, double size);

// A plot area as laid out, in pixels from the top left of the chart.
struct Area {
  int top = 0, height = 0;
  double y_lo = 0, y_hi = 1;  // the value axis, bottom to top (log10 of the values when log)
  bool log = false;
  std::vector<Tick> y_ticks;
  std::string title;               // fitted to the width
  int title_y = 0;                 // its baseline
  double y_pixel(double v) const;  // v a value (not its log10)
  int bottom() const { return top + height; }
};

// Where everything goes, in pixels from the top left of the chart.
struct Layout {
  int width = 0, height = 0;
  int left = 0, plot_width = 0;  // the plot areas' left edge and width
  double x_lo = 0, x_hi = 1;     // the x axis from left to right edge
  bool log = false;
  std::vector<Tick> x_ticks;
  std::vector<Area> areas;  // from the top; the x axis under the last
  int title_y = 0, x_labels_y = 0, x_title_y = 0, y_title_x = 0;
  struct LegendItem {
    std::size_t series;
    std::string text;
    int x, y;  // the start of the sample line; y its middle
  };
  std::vector<LegendItem> legend;
  std::vector<std::string> note_lines;
  int note_y = 0;  // the first note line's baseline

  double x_pixel(double x) const;
  // The pixel column of position x: 0 .. plot_width - 1.
  std::int32_t column(double x) const;
  // The area series i is drawn in.
  const Area& area_of(std::size_t series) const;
};

// Lays the chart out: ticks for the axes, labels, the legend in rows under
// the x axis (outside the plot area; only when several series share one
// area), the notes wrapped under it; panels share the left edge, the width
// and the x ticks, their time labels under the last. False with `error`
// set when the size leaves less than 100 pixels of width or 60 of height
// for a plot area.
bool plan(const Content& content, Layout& layout, std::string& error);

// The colour and dash of series i (0 .. 7): lightness and dash differ too,
// for prints in grey.
struct Style {
  const char* colour;
  const char* dash;  // "" for a solid line
};
constexpr int kMaxSeries = 8;
extern const Style kStyles[kMaxSeries];

// The SVG text of the chart: series[i] the points of names[i] (at most
// kMaxSeries), drawn as lines in pixel coordinates of one decimal with
// relative moves; a point without a neighbour on its line as a marker.
// Where several series share a plot area, the order in which they are
// drawn turns along the x axis, stretch by stretch, so that each lies on
// top of the others in every n-th stretch and none hides another
// everywhere. Every text of the content is made printable UTF-8 and
// escaped for XML.
std::string render(const Content& content, const Layout& layout,
                   const std::vector<std::vector<Point>>& series);

// Text as XML character data or attribute value: printable_utf8, then
// &, <, >, " and ' as entities.
std::string xml_text(const std::string& bytes);

}  // namespace keldar::dyn::chart
