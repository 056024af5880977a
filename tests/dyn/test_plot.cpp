// dyn plot: charts rendered to PNG by rsvg-convert and checked pixel by
// pixel, their texts, their size at any length, and the ways they fail.
#include <gtest/gtest.h>

#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "dyn/dyn_fixture.h"
#include "tools/dyn/chart.h"
#include "tools/dyn/names.h"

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

// Renders `svg` with rsvg-convert into `png` and reads it back; an empty
// image when either fails (the messages in `log`).
Image render(const std::string& svg, const std::string& png, std::string& log) {
  Image image;
  std::FILE* p = popen(("rsvg-convert -o '" + png + "' '" + svg + "' 2>&1").c_str(), "r");
  if (!p) return image;
  char buf[512];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  const int st = pclose(p);
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
    log += "rsvg-convert failed (installed? Debian package librsvg2-bin)";
    return image;
  }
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

// A pixel of a series' colour: far from grey (grid, frame and text are
// grey or black).
bool coloured(const unsigned char* p) {
  const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
  return hi - lo > 60;
}
bool bluish(const unsigned char* p) { return p[2] - p[0] > 80; }
bool reddish(const unsigned char* p) { return p[0] - p[2] > 80; }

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

// The plot area (inside the frame) and the x axis of a chart, read from
// its SVG: the frame rectangle and the first two x tick labels.
struct Axes {
  double left = 0, top = 0, width = 0, height = 0;
  double x0 = 0, px0 = 0, x1 = 1, px1 = 1;  // two labelled values and their pixels
  double bottom() const { return top + height; }
  int column(double x) const { return static_cast<int>(px0 + (x - x0) / (x1 - x0) * (px1 - px0)); }
};

Axes axes_of(const std::string& svg) {
  Axes a;
  const std::size_t frame = svg.find("<rect class=\"frame\"");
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
  for (const char* file : {"big.dyn", "gaps.dyn"}) {
    SCOPED_TRACE(file);
    Image im;
    const std::string svg = plot({file}, im);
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
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"plot"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"-o", "x.svg"});
    SCOPED_TRACE(args.back() + " " + c.args.back());
    const DynRun r = dyn(args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << r.err;
    EXPECT_EQ(r.err.find("\nUsage: dyn plot [OPTIONS] FILE\n") != std::string::npos, c.usage);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(file_exists(scratch.file("x.svg")));
  }
  const DynRun r = dyn({"plot", "w.dyn", "-r", "1"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("-o"), std::string::npos) << r.err;
  EXPECT_EQ(listing(), std::vector<std::string>{"w.dyn"});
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
