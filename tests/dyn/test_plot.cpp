// dyn plot: charts rendered to PNG by rsvg-convert and checked pixel by
// pixel, their texts, their size at any length, and the ways they fail.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "dyn/dyn_fixture.h"
#include "platform/failing_env.h"
#include "tools/dyn/chart.h"
#include "tools/dyn/names.h"
#include "tools/dyn/png.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;

struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const {
    return rgb.data() + 3 * (static_cast<std::size_t>(y) * width + x);
  }
};

// Reads the PNG file `png`; an empty image when it cannot (why in `log`).
Image read_png(const std::string& png, std::string& log) {
  Image image;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, png.c_str())) {
    log += "not a PNG";
    return image;
  }
  img.format = PNG_FORMAT_RGB;
  image.rgb.resize(PNG_IMAGE_SIZE(img));
  if (!png_image_finish_read(&img, nullptr, image.rgb.data(), 0, nullptr)) {
    png_image_free(&img);
    image.rgb.clear();
    log += "the PNG cannot be read";
    return image;
  }
  image.width = static_cast<int>(img.width);
  image.height = static_cast<int>(img.height);
  return image;
}

// Renders `svg` with rsvg-convert into `png` and reads it back; an empty
// image when either fails (the messages in `log`).
Image render(const std::string& svg, const std::string& png, std::string& log) {
  std::FILE* p = popen(("rsvg-convert -o '" + png + "' '" + svg + "' 2>&1").c_str(), "r");
  if (!p) return {};
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  const int st = pclose(p);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    log += "rsvg-convert failed (installed? Debian package librsvg2-bin)";
    return {};
  }
  return read_png(png, log);
}

// A pixel of a series' colour: far from grey (grid, frame and text are
// grey or black).
bool coloured(const unsigned char* p) {
  const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
  return hi - lo > 60;
}
bool bluish(const unsigned char* p) { return p[2] - p[0] > 80; }
bool reddish(const unsigned char* p) { return p[0] - p[2] > 80; }
// The third style's black (inside a plot area nothing else is that dark).
bool blackish(const unsigned char* p) { return std::max({p[0], p[1], p[2]}) < 60; }

// The number of pixels of x0..x1, y0..y1 (inclusive) that pass `test`.
template <typename F>
int count(const Image& im, int x0, int x1, int y0, int y1, F test) {
  int n = 0;
  for (int y = std::max(y0, 0); y <= std::min(y1, im.height - 1); ++y)
    for (int x = std::max(x0, 0); x <= std::min(x1, im.width - 1); ++x) n += test(im.at(x, y));
  return n;
}

std::string attribute(const std::string& svg, std::size_t at, const std::string& name) {
  const std::size_t from = svg.find(" " + name + "=\"", at);
  if (from == std::string::npos) return {};
  const std::size_t start = from + name.size() + 3;
  return svg.substr(start, svg.find('"', start) - start);
}

// A plot area (inside its frame) and the x axis of a chart, read from its
// SVG: the frame rectangle and the first two x tick labels.
struct Axes {
  double left = 0, top = 0, width = 0, height = 0;
  double x0 = 0, px0 = 0, x1 = 1, px1 = 1;  // two labelled values and their pixels
  double bottom() const { return top + height; }
  int column(double x) const { return static_cast<int>(px0 + (x - x0) / (x1 - x0) * (px1 - px0)); }
};

// The axes of plot area `which` (0 the first; panels from the top).
Axes axes_of(const std::string& svg, int which = 0) {
  Axes a;
  std::size_t frame = svg.find("<rect class=\"frame\"");
  for (int k = 0; k < which && frame != std::string::npos; ++k)
    frame = svg.find("<rect class=\"frame\"", frame + 1);
  if (frame == std::string::npos) return a;
  a.left = std::stod(attribute(svg, frame, "x")) + 0.5;
  a.top = std::stod(attribute(svg, frame, "y")) + 0.5;
  a.width = std::stod(attribute(svg, frame, "width")) - 1;
  a.height = std::stod(attribute(svg, frame, "height")) - 1;
  std::size_t at = svg.find("text-anchor=\"middle\">", frame);
  for (int k = 0; k < 2; ++k) {
    at = svg.find("<text x=\"", at + 1);
    const double px = std::stod(attribute(svg, at - 1, "x"));
    const std::size_t open = svg.find('>', at) + 1;
    const double value = std::stod(svg.substr(open, svg.find('<', open) - open));
    (k == 0 ? a.x0 : a.x1) = value;
    (k == 0 ? a.px0 : a.px1) = px;
  }
  return a;
}

// The texts of the y tick labels.
std::vector<std::string> y_labels(const std::string& svg) {
  std::vector<std::string> out;
  std::size_t at = svg.find("text-anchor=\"end\">");
  const std::size_t end = svg.find("</g>", at);
  while ((at = svg.find("<text ", at + 1)) < end) {
    const std::size_t open = svg.find('>', at) + 1;
    out.push_back(svg.substr(open, svg.find('<', open) - open));
  }
  return out;
}

class Plot : public DynTest {
 protected:
  // Runs dyn plot with `args` into `name`.svg; expects success and gives
  // the SVG, its rendering in `image`.
  std::string plot(const std::vector<std::string>& args, Image& image,
                   const std::string& name = "p") {
    std::vector<std::string> words = {"plot"};
    words.insert(words.end(), args.begin(), args.end());
    words.insert(words.end(), {"-o", name + ".svg"});
    const DynRun r = dyn(words);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string svg = read_file(scratch.file(name + ".svg"));
    std::string log;
    image = render(scratch.file(name + ".svg"), scratch.file(name + ".png"), log);
    EXPECT_FALSE(image.rgb.empty()) << log;
    return svg;
  }
};

// One step far above and one far below small values, among 200,000 steps
// (over 200 a pixel column): each shows at the edge of the plot area at
// its time, and nothing else comes near either edge.
TEST_F(Plot, ASpikeShowsAtTheTopOfThePlotAreaInItsColumn) {
  dynbuild::Options o;
  o.results = 1;
  o.steps = 200001;
  o.dt = 5e-5;  // times 0 .. 10
  o.pack = 1000;
  o.change = [](std::int64_t i, float* e) {
    e[1] = static_cast<float>(0.1 * std::sin(i * 1e-3));
    if (i == 100000) e[1] = 10;  // t = 5
    if (i == 50000) e[1] = -10;  // t = 2.5
  };
  make("s.dyn", o);
  Image im;
  const std::string svg = plot({"s.dyn"}, im);
  ASSERT_FALSE(im.rgb.empty());
  ASSERT_EQ(im.width, 1000);
  ASSERT_EQ(im.height, 500);
  const Axes a = axes_of(svg);
  ASSERT_GT(a.width, 800);
  const int top = static_cast<int>(a.top), bottom = static_cast<int>(a.bottom());
  const int spike = a.column(5.0), dip = a.column(2.5);
  EXPECT_GT(count(im, spike - 2, spike + 2, top, top + 6, coloured), 0);
  EXPECT_GT(count(im, dip - 2, dip + 2, bottom - 6, bottom, coloured), 0);
  // The top and bottom quarter hold nothing else of the series.
  const int quarter = static_cast<int>(a.height / 4);
  const int left = static_cast<int>(a.left), right = static_cast<int>(a.left + a.width);
  EXPECT_EQ(count(im, left, spike - 3, top, top + quarter, coloured), 0);
  EXPECT_EQ(count(im, spike + 3, right, top, top + quarter, coloured), 0);
  EXPECT_EQ(count(im, left, dip - 3, bottom - quarter, bottom, coloured), 0);
  EXPECT_EQ(count(im, dip + 3, right, bottom - quarter, bottom, coloured), 0);
  // The middle is drawn all along.
  EXPECT_GT(count(im, left + 10, right - 10, top + quarter, bottom - quarter, coloured), 800);
  // Axis titles: time, and the result's name on the value axis.
  EXPECT_NE(svg.find(">time (s)</text>"), std::string::npos);
  EXPECT_NE(svg.find("rotate(-90)\">Node 12 dx</text>"), std::string::npos);
  EXPECT_NE(svg.find("<title>s.dyn: Node 12 dx</title>"), std::string::npos);
}

// Two results: two colours, a legend under the plot area (outside it).
TEST_F(Plot, TwoResultsGiveTwoColoursAndALegendOutsideThePlot) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 3000;
  o.pack = 100;
  make("t.dyn", o);
  Image im;
  const std::string svg = plot({"t.dyn", "-r", "1,3"}, im);
  ASSERT_FALSE(im.rgb.empty());
  const Axes a = axes_of(svg);
  const int left = static_cast<int>(a.left), right = static_cast<int>(a.left + a.width);
  const int top = static_cast<int>(a.top), bottom = static_cast<int>(a.bottom());
  EXPECT_GT(count(im, left, right, top, bottom, bluish), 500);
  EXPECT_GT(count(im, left, right, top, bottom, reddish), 500);
  // The legend's samples lie below the plot area, in both colours.
  EXPECT_GT(count(im, 0, im.width - 1, bottom + 30, im.height - 1, bluish), 20);
  EXPECT_GT(count(im, 0, im.width - 1, bottom + 30, im.height - 1, reddish), 20);
  EXPECT_NE(svg.find(">Node 12 dx</text>"), std::string::npos);
  EXPECT_NE(svg.find(">Node 12 dz</text>"), std::string::npos);
  EXPECT_NE(svg.find("rotate(-90)\">value</text>"), std::string::npos);
  // The styles differ in dash as well as colour.
  EXPECT_NE(svg.find(std::string("stroke-dasharray=\"") + dyn::chart::kStyles[1].dash),
            std::string::npos);
}

// Three series of 200,000 steps that coincide, in one plot area: each of
// them lies on top along a part of the time axis, so every colour shows,
// on both halves of the chart.
TEST_F(Plot, SeriesThatCoincideAllShow) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 200000;
  o.pack = 1000;
  o.change = [](std::int64_t, float* e) { e[2] = e[3] = e[1]; };
  make("same.dyn", o);
  Image im;
  const std::string svg = plot({"same.dyn"}, im);
  ASSERT_FALSE(im.rgb.empty());
  const Axes a = axes_of(svg);
  const int left = static_cast<int>(a.left) + 2, right = static_cast<int>(a.left + a.width) - 2;
  const int top = static_cast<int>(a.top) + 2, bottom = static_cast<int>(a.bottom()) - 2;
  const int middle = (left + right) / 2;
  const int half = (middle - left) * (bottom - top);
  for (bool (*colour)(const unsigned char*) : {bluish, reddish, blackish}) {
    EXPECT_GT(count(im, left, middle, top, bottom, colour), half / 20);
    EXPECT_GT(count(im, middle, right, top, bottom, colour), half / 20);
  }
}

// Runs compared: the same result of two databases whose times and values
// differ share one time axis and one value axis; the legend names each by
// its file as given.
TEST_F(Plot, SeveralDatabasesShareTheAxes) {
  std::filesystem::create_directory(scratch.file("sub"));
  dynbuild::Options o;
  o.results = 2;
  o.steps = 1000;  // a.dyn: 0 .. 9.99 s
  make("a.dyn", o);
  o.t0 = 5;  // b.dyn: 5 .. 14.99 s, a peak far above a.dyn's values at 10 s
  o.seed = 2;
  o.change = [](std::int64_t i, float* e) {
    if (i == 500) e[2] = 100;
  };
  make("sub/b.dyn", o);
  Image im;
  const std::string svg = plot({"a.dyn", "sub/b.dyn", "-r", "2"}, im);
  ASSERT_FALSE(im.rgb.empty());
  EXPECT_NE(svg.find("<title>a.dyn, b.dyn: Node 12 dy</title>"), std::string::npos);
  EXPECT_NE(svg.find(">a.dyn: Node 12 dy</text>"), std::string::npos);
  EXPECT_NE(svg.find(">sub/b.dyn: Node 12 dy</text>"), std::string::npos);
  EXPECT_NE(svg.find("rotate(-90)\">value</text>"), std::string::npos);
  const Axes a = axes_of(svg);
  const int left = static_cast<int>(a.left), right = static_cast<int>(a.left + a.width);
  const int top = static_cast<int>(a.top), bottom = static_cast<int>(a.bottom());
  // The time axis runs from a.dyn's first time to b.dyn's last.
  EXPECT_NEAR(a.column(0), left + 4, 2);
  EXPECT_NEAR(a.column(14.99), right - 4, 2);
  // a.dyn (blue) left of 10 s only, b.dyn (orange) right of 5 s only.
  const int five = a.column(5), ten = a.column(10);
  EXPECT_GT(count(im, left, five - 2, top, bottom, bluish), 200);
  EXPECT_EQ(count(im, left, five - 3, top, bottom, reddish), 0);
  EXPECT_GT(count(im, ten + 2, right, top, bottom, reddish), 200);
  EXPECT_EQ(count(im, ten + 3, right, top, bottom, bluish), 0);
  // One value axis: b.dyn's peak at the top, a.dyn's values all far below.
  const int quarter = static_cast<int>(a.height / 4);
  EXPECT_GT(count(im, ten - 2, ten + 2, top, top + 6, reddish), 0);
  EXPECT_EQ(count(im, left, right, top, top + quarter, bluish), 0);
}

// --panels: a plot area per series, stacked on one time axis, each with
// its own value axis and title, the series only in its own band.
TEST_F(Plot, PanelsDrawEachSeriesInItsOwnBand) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 2000;
  o.pack = 100;
  o.change = [](std::int64_t, float* e) {
    e[2] *= 100;
    e[3] *= 0.01f;
  };
  make("p.dyn", o);
  Image im;
  std::string svg = plot({"p.dyn", "--panels"}, im);
  ASSERT_FALSE(im.rgb.empty());
  EXPECT_EQ(im.height, 80 + 180 * 3);
  bool (*colours[3])(const unsigned char*) = {bluish, reddish, blackish};
  int above = 0;
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Axes a = axes_of(svg, i);
    const Axes first = axes_of(svg);
    EXPECT_EQ(a.left, first.left);
    EXPECT_EQ(a.width, first.width);
    EXPECT_GT(a.height, 100);
    EXPECT_GT(a.top, above);
    above = static_cast<int>(a.bottom());
    const int left = static_cast<int>(a.left) + 2, right = static_cast<int>(a.left + a.width) - 2;
    const int top = static_cast<int>(a.top) + 2, bottom = static_cast<int>(a.bottom()) - 2;
    for (int k = 0; k < 3; ++k) {
      const int n = count(im, left, right, top, bottom, colours[k]);
      if (k == i)
        EXPECT_GT(n, 1000) << k;
      else
        EXPECT_EQ(n, 0) << k;
    }
  }
  // Titles per panel, one time axis title, value axes of their own scale.
  for (const char* name : {">Node 12 dx</text>", ">Node 12 dy</text>", ">Node 12 dz</text>"})
    EXPECT_NE(svg.find(name), std::string::npos) << name;
  EXPECT_EQ(svg.find(">time (s)</text>"), svg.rfind(">time (s)</text>"));
  bool hundreds = false, hundredths = false;
  for (const std::string& l : y_labels(svg)) {
    hundreds = hundreds || std::fabs(std::stod(l)) >= 100;
    hundredths = hundredths || (std::stod(l) != 0 && std::fabs(std::stod(l)) < 0.1);
  }
  EXPECT_TRUE(hundreds && hundredths);

  // Panels of several databases carry their file in the title.
  make("q.dyn", o);
  svg = plot({"p.dyn", "q.dyn", "-r", "2", "--panels", "--height", "400"}, im);
  ASSERT_FALSE(im.rgb.empty());
  EXPECT_EQ(im.height, 400);
  EXPECT_NE(svg.find(">p.dyn: Node 12 dy</text>"), std::string::npos);
  EXPECT_NE(svg.find(">q.dyn: Node 12 dy</text>"), std::string::npos);
  EXPECT_GT(count(im, 0, im.width - 1, static_cast<int>(axes_of(svg, 1).top), im.height - 1,
                  reddish),
            1000);
}

// Names with an escape byte, bytes that are not UTF-8 and XML's special
// characters, in the legend, on the axis and in the title: the SVG holds
// escaped, valid text and renders.
TEST_F(Plot, NamesWithControlAndInvalidBytesRender) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 200;
  o.names = {"esc \x1b[31m red", "bad \xff\xfe byte", "a<b & \"c\" 'd'"};
  make("n.dyn", o);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"n.dyn"},
        {"n.dyn", "-r", "2"},
        {"n.dyn", "-r", "1", "--title", "t\x01\xc3(\xef\xbf\xbf"}}) {
    SCOPED_TRACE(args.size());
    Image im;
    const std::string svg = plot(args, im);
    ASSERT_FALSE(im.rgb.empty());
    for (char c : svg)
      EXPECT_TRUE(static_cast<unsigned char>(c) >= 32 || c == '\n' || c == '\t')
          << static_cast<int>(c);
    EXPECT_EQ(dyn::valid_utf8(svg), svg);
    if (args.size() == 1) {
      EXPECT_NE(svg.find(">esc \xef\xbf\xbd[31m red</text>"), std::string::npos);
      EXPECT_NE(svg.find(">bad \xef\xbf\xbd\xef\xbf\xbd byte</text>"), std::string::npos);
      EXPECT_NE(svg.find(">a&lt;b &amp; &quot;c&quot; &apos;d&apos;</text>"), std::string::npos);
    }
    if (args.size() == 5) {
      EXPECT_NE(svg.find("<title>t\xef\xbf\xbd\xef\xbf\xbd(\xef\xbf\xbd</title>"),
                std::string::npos);
    }
    // Text was drawn under the plot area or beside it.
    const Axes a = axes_of(svg);
    EXPECT_GT(count(im, 0, static_cast<int>(a.left) - 2, 0, im.height - 1,
                    [](const unsigned char* p) { return p[0] < 100 && p[1] < 100; }),
              50);
  }
}

// Any number of steps gives a small file: 10 million steps of one result,
// and 8 results of noise with a gap every third step (the most pieces of
// line a chart can have).
TEST_F(Plot, ChartsOfAnyLengthStayUnderOneMegabyte) {
  dynbuild::Options big;
  big.results = 1;
  big.steps = 10'000'000;
  big.pack = 10000;
  make("big.dyn", big);
  dynbuild::Options gaps;
  gaps.results = 8;
  gaps.steps = 30000;
  gaps.pack = 500;
  gaps.change = [](std::int64_t i, float* e) {
    if (i % 3 == 1)
      for (int k = 1; k <= 8; ++k) e[k] = NAN;
  };
  make("gaps.dyn", gaps);
  // Alone, in panels, and from two databases: 8 series of gaps whose
  // drawing order turns along the axis, or 8 panels.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"big.dyn"},
                                               {"gaps.dyn"},
                                               {"big.dyn", "--panels"},
                                               {"gaps.dyn", "--panels"},
                                               {"gaps.dyn", "gaps.dyn", "-r", "1-4"},
                                               {"gaps.dyn", "big.dyn", "-r", "1", "--panels"}}) {
    SCOPED_TRACE(args[0] + " " + args.back());
    Image im;
    const std::string svg = plot(args, im);
    EXPECT_LT(svg.size(), 1'000'000u);
    EXPECT_FALSE(im.rgb.empty());
  }
  Image im;
  const std::string svg = plot({"gaps.dyn"}, im);
  EXPECT_NE(svg.find("Not drawn: Node 12 dx: 10000 non-finite values; Node 12 dy: 10000"),
            std::string::npos);
}

// Values that cannot be drawn break the line and are counted under the
// chart; a constant series lies in the middle of a range of +-10 %; a
// single step is a marker.
TEST_F(Plot, GapsConstantsAndSingleSteps) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 100;
  o.dt = 0.1;
  o.change = [](std::int64_t i, float* e) {
    if (i == 40 || i == 41) e[1] = NAN;
    if (i == 70) e[1] = -INFINITY;
    e[2] = 5;
  };
  make("g.dyn", o);
  Image im;
  std::string svg = plot({"g.dyn", "-r", "1"}, im);
  ASSERT_FALSE(im.rgb.empty());
  EXPECT_NE(svg.find(">Not drawn: 3 non-finite values</text>"), std::string::npos);
  Axes a = axes_of(svg);
  const int top = static_cast<int>(a.top), bottom = static_cast<int>(a.bottom());
  // Between steps 39 and 42 nothing is drawn; between 20 and 21 a line is.
  const int gap = a.column(4.05);
  EXPECT_EQ(count(im, gap - 2, gap + 2, top, bottom, coloured), 0);
  const int line = a.column(2.05);
  EXPECT_GT(count(im, line - 1, line + 1, top, bottom, coloured), 0);

  // Constants, at the value and zero: the line in the middle, the labels
  // within 10 % of the value, one of them the value.
  struct Constant {
    float value;
    const char* label;
  } constants[] = {{5, "5.0"}, {0, "0.0"}, {-200, "-200"}};
  for (const Constant& c : constants) {
    SCOPED_TRACE(c.value);
    dynbuild::Options k;
    k.results = 1;
    k.steps = 50;
    const float v = c.value;
    k.change = [v](std::int64_t, float* e) { e[1] = v; };
    make("c.dyn", k);
    svg = plot({"c.dyn"}, im, "c");
    ASSERT_FALSE(im.rgb.empty());
    a = axes_of(svg);
    const int middle = static_cast<int>(a.top + a.height / 2);
    const int x = static_cast<int>(a.left + a.width / 2);
    EXPECT_GT(count(im, x - 5, x + 5, middle - 2, middle + 2, coloured), 5);
    EXPECT_EQ(count(im, x - 5, x + 5, static_cast<int>(a.top), middle - 4, coloured), 0);
    const std::vector<std::string> labels = y_labels(svg);
    ASSERT_GE(labels.size(), 2u);
    EXPECT_NE(std::find(labels.begin(), labels.end(), c.label), labels.end());
    const double margin = c.value == 0 ? 1.0 : 0.1 * std::fabs(c.value);
    for (const std::string& l : labels) {
      EXPECT_GE(std::stod(l), c.value - 1.05 * margin) << l;
      EXPECT_LE(std::stod(l), c.value + 1.05 * margin) << l;
    }
  }

  // A single step, alone in the database or in the window: a marker in
  // the middle.
  dynbuild::Options one;
  one.results = 1;
  one.steps = 1;
  make("one.dyn", one);
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"one.dyn"},
        {"g.dyn", "-r", "1", "--from", "2.05", "--to", "2.15"}}) {
    SCOPED_TRACE(args[0]);
    svg = plot(args, im, "m");
    ASSERT_FALSE(im.rgb.empty());
    EXPECT_NE(svg.find("<circle"), std::string::npos);
    a = axes_of(svg);
    const int x = static_cast<int>(a.left + a.width / 2),
              y = static_cast<int>(a.top + a.height / 2);
    EXPECT_GT(count(im, x - 3, x + 3, y - 3, y + 3, coloured), 10);
  }
}

// --spectrum draws what dyn spectrum computes: the peak of a sine at its
// frequency, at the top; --log puts the amplitudes on decades.
TEST_F(Plot, SpectrumPeakShowsAtItsFrequency) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 4096;
  o.dt = 1.0 / 128;
  o.pack = 256;
  o.change = [](std::int64_t i, float* e) {
    const double t = static_cast<double>(i) / 128;
    e[1] = static_cast<float>(std::sin(2 * M_PI * 12.5 * t) + 0.01 * std::sin(2 * M_PI * 40 * t));
  };
  make("f.dyn", o);
  const DynRun s = dyn({"spectrum", "f.dyn", "-r", "1"});
  ASSERT_EQ(s.status, 0) << s.err;
  double peak_f = 0, peak_a = -1;
  for (std::size_t at = s.out.find('\n') + 1; at < s.out.size(); at = s.out.find('\n', at) + 1) {
    double f = 0, amp = 0;
    if (std::sscanf(s.out.c_str() + at, "%lf %lf", &f, &amp) == 2 && amp > peak_a)
      peak_f = f, peak_a = amp;
  }
  EXPECT_NEAR(peak_f, 12.5, 0.5);
  Image im;
  std::string svg = plot({"f.dyn", "-r", "1", "--spectrum"}, im);
  ASSERT_FALSE(im.rgb.empty());
  Axes a = axes_of(svg);
  const int top = static_cast<int>(a.top);
  const int peak = a.column(peak_f);
  EXPECT_GT(count(im, peak - 2, peak + 2, top, top + 6, coloured), 0);
  EXPECT_EQ(count(im, static_cast<int>(a.left), peak - 4, top, top + 40, coloured), 0);
  EXPECT_NE(svg.find(">frequency (Hz)</text>"), std::string::npos);
  EXPECT_NE(svg.find("f.dyn: spectrum of Node 12 dx"), std::string::npos);

  svg = plot({"f.dyn", "--spectrum", "--log"}, im);
  ASSERT_FALSE(im.rgb.empty());
  const std::vector<std::string> labels = y_labels(svg);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "0.01"), labels.end()) << svg;
  EXPECT_NE(std::find(labels.begin(), labels.end(), "1"), labels.end());
  a = axes_of(svg);
  EXPECT_GT(count(im, static_cast<int>(a.left), static_cast<int>(a.left + a.width),
                  static_cast<int>(a.top), static_cast<int>(a.bottom()), reddish),
            100);
}

// A logarithmic axis leaves out the values at or below 0 and says so.
TEST_F(Plot, LogAxisCountsTheValuesItCannotDraw) {
  dynbuild::Options o;
  o.results = 1;
  o.steps = 40;
  o.change = [](std::int64_t i, float* e) { e[1] = i < 5 ? static_cast<float>(-i) : 0.5f * i; };
  make("l.dyn", o);
  Image im;
  const std::string svg = plot({"l.dyn", "--log"}, im);
  ASSERT_FALSE(im.rgb.empty());
  EXPECT_NE(svg.find(">Not drawn: 5 values at or below 0 (logarithmic axis)</text>"),
            std::string::npos);
  const std::vector<std::string> labels = y_labels(svg);
  EXPECT_NE(std::find(labels.begin(), labels.end(), "10"), labels.end());
}

TEST_F(Plot, StandardOutputAndOutputFileHandling) {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 30;
  make("o.dyn", o);
  const DynRun r = dyn({"plot", "o.dyn", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
  EXPECT_EQ(r.out.substr(r.out.size() - 7), "</svg>\n");
  EXPECT_EQ(listing(), std::vector<std::string>{"o.dyn"});
  // Never over the database it reads.
  const DynRun same = dyn({"plot", "o.dyn", "-o", "o.dyn"});
  EXPECT_EQ(same.status, 1);
  EXPECT_EQ(same.err.rfind("dyn: o.dyn: ", 0), 0u) << same.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"o.dyn"});
}

// -o NAME.png: the chart as a PNG image of its size (the pixels of the
// SVG as rsvg-convert draws them), panels too; written whole or not at
// all. A build without librsvg refuses the name (WrongChartsFail...).
TEST_F(Plot, PngImagesOfTheChart) {
  if (!dyn::png_available()) GTEST_SKIP() << "dyn is built without librsvg";
  dynbuild::Options o;
  o.results = 2;
  o.steps = 3000;
  o.pack = 100;
  make("g.dyn", o);
  const DynRun r = dyn({"plot", "g.dyn", "--width", "640", "--height", "360", "-o", "g.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::string log;
  const Image png = read_png(scratch.file("g.png"), log);
  ASSERT_FALSE(png.rgb.empty()) << log;
  EXPECT_EQ(png.width, 640);
  EXPECT_EQ(png.height, 360);
  EXPECT_GT(count(png, 0, 639, 0, 359, bluish), 500);
  EXPECT_GT(count(png, 0, 639, 0, 359, reddish), 500);
  Image svg;
  plot({"g.dyn", "--width", "640", "--height", "360"}, svg, "r");
  ASSERT_EQ(svg.rgb.size(), png.rgb.size());
  int differ = 0;
  for (std::size_t i = 0; i < png.rgb.size(); i += 3)
    differ += std::abs(png.rgb[i] - svg.rgb[i]) + std::abs(png.rgb[i + 1] - svg.rgb[i + 1]) +
                  std::abs(png.rgb[i + 2] - svg.rgb[i + 2]) >
              60;
  EXPECT_LT(differ, 640 * 360 / 100);

  ASSERT_EQ(dyn({"plot", "g.dyn", "--panels", "-o", "P.PNG"}).status, 0);
  const Image panels = read_png(scratch.file("P.PNG"), log);
  EXPECT_EQ(panels.height, 500) << log;

  // A write that fails: one line, no file.
  plat::FailingEnv full(plat::real_env());
  full.fail(plat::CallKind::Write, 1, true, 28 /*ENOSPC*/);
  plat::Env* previous = plat::set_env(&full);
  const DynRun failed = dyn({"plot", "g.dyn", "-o", "full.png"});
  plat::set_env(previous);
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "dyn: full.png: cannot write: No space left on device\n");
  EXPECT_EQ(listing(), (std::vector<std::string>{"P.PNG", "g.dyn", "g.png", "r.png", "r.svg"}));
}

TEST_F(Plot, WrongChartsFailWithoutAnOutput) {
  dynbuild::Options o;
  o.results = 9;
  o.steps = 50;
  o.dt = 0.1;
  o.names = {"A result with quite a long name 1", "A result with quite a long name 2",
             "A result with quite a long name 3", "A result with quite a long name 4",
             "A result with quite a long name 5", "A result with quite a long name 6",
             "A result with quite a long name 7", "A result with quite a long name 8"};
  make("w.dyn", o);
  dynbuild::Options later;  // 2 results from 100 s on
  later.results = 2;
  later.steps = 50;
  later.t0 = 100;
  make("v.dyn", later);
  const bool png = dyn::png_available();
  const std::string v_bytes = read_file(scratch.file("v.dyn"));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;  // the first line of standard error
    bool usage;       // the usage follows
  } cases[] = {
      {{"w.dyn"},
       2,
       "dyn: w.dyn: a chart shows at most 8 results; the selection has 9 (choose some with -r "
       "or --name)\n",
       true},
      {{"w.dyn", "-r", "1", "--from", "100"},
       1,
       "dyn: w.dyn: no step lies in the time window\n",
       false},
      {{"w.dyn", "-r", "1", "--from", "3", "--to", "2"},
       2,
       "dyn: --from 3 lies after --to 2\n",
       true},
      {{"w.dyn", "-r", "1", "--width", "10"},
       2,
       "dyn: --width: Value 10 not in range 300 to 10000\n",
       true},
      {{"w.dyn", "-r", "1", "--height", "tall"}, 2, "dyn: --height: ", true},
      {{"w.dyn", "-r", "1-8", "--width", "300", "--height", "200"},
       2,
       "dyn: w.dyn: a chart 300 x 200 pixels leaves no room for the plot\n",
       true},
      {{"w.dyn", "-r", "1-3", "--panels", "--height", "300"},
       2,
       "dyn: w.dyn: a chart 1000 x 300 pixels leaves no room for 3 panels\n",
       true},
      // Several databases: the count of all series, the file a selection
      // does not fit, the file without a step in the window.
      {{"w.dyn", "v.dyn", "w.dyn", "-r", "1-2", "--name", "*[67]"},
       2,
       "dyn: a chart shows at most 8 series; the selections of the 3 databases have 10 "
       "(choose fewer with -r or --name, or fewer databases)\n",
       true},
      {{"w.dyn", "v.dyn", "-r", "3"},
       2,
       "dyn: v.dyn: -r 3: the database has results 1 to 2\n",
       true},
      {{"w.dyn", "v.dyn", "--name", "*8"}, 2, "dyn: v.dyn: the selection is empty\n", true},
      {{"v.dyn", "w.dyn", "-r", "1", "--from", "10"},
       1,
       "dyn: w.dyn: no step lies in the time window\n",
       false},
      {{"w.dyn", "none.dyn", "-r", "1"}, 1, "dyn: none.dyn: No such file or directory\n", false},
      {{"w.dyn", "v.dyn", "-r", "1", "-o", "v.dyn"},
       1,
       "dyn: v.dyn: is the input database\n",
       false},
      {{"w.dyn", "-r", "1", "-o", "x.png"},
       png ? 0 : 2,
       png ? "" : "dyn: x.png: this dyn was built without PNG output",
       !png},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"plot"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::find(args.begin(), args.end(), "-o") == args.end())
      args.insert(args.end(), {"-o", "x.svg"});
    std::string traced;
    for (const std::string& a : c.args) traced += a + " ";
    SCOPED_TRACE(traced);
    const DynRun r = dyn(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.err.find("\nUsage: dyn plot [OPTIONS] FILE...\n") != std::string::npos, c.usage);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(scratch.file("x.svg")));
    if (c.status == 0) std::filesystem::remove(scratch.file("x.png"));
  }
  const DynRun r = dyn({"plot", "w.dyn", "-r", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o"), std::string::npos) << r.err;
  EXPECT_EQ(listing(), (std::vector<std::string>{"v.dyn", "w.dyn"}));
  // The databases are only read.
  EXPECT_EQ(read_file(scratch.file("v.dyn")), v_bytes);
}

// The chart the README shows is the one scripts/demo draws today.
TEST_F(Plot, TheReadmeChartIsTheDemoChart) {
  const std::string mkdyn = std::string(KELDAR_BINARY_DIR) + "/mkdyn";
  ASSERT_EQ(std::system(("'" + mkdyn + "' -q -o '" + scratch.file("run7.dyn") + "'").c_str()), 0);
  const DynRun r = dyn({"plot", "run7.dyn", "-r", "1,3", "--from", "0", "--to", "3", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == read_file(std::string(KELDAR_SOURCE_DIR) + "/docs/demo-chart.svg"))
      << "docs/demo-chart.svg is out of date: run ./scripts/demo, then the command of the README";
}

}  // namespace
}  // namespace keldar::dyntest
