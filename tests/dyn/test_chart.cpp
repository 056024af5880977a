// The pieces of a chart: round ticks with exact labels, the reduction of a
// series to pixel columns, text made safe for XML.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tools/dyn/chart.h"

namespace keldar::dyntest {
namespace {

using dyn::chart::ColumnReducer;
using dyn::chart::Point;
using dyn::chart::Tick;

std::vector<std::string> labels_of(const std::vector<Tick>& ticks) {
  std::vector<std::string> out;
  for (const Tick& t : ticks)
    if (!t.label.empty()) out.push_back(t.label);
  return out;
}

TEST(ChartTicks, LinearTicksAreRoundAndTheirLabelsExact) {
  struct Case {
    double lo, hi;
    int most;
    std::vector<std::string> labels;
  } cases[] = {
      {0, 10, 6, {"0", "2", "4", "6", "8", "10"}},
      {0, 1, 6, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},
      {0.3, 0.7, 5, {"0.3", "0.4", "0.5", "0.6", "0.7"}},
      {-1.5, 1.5, 7, {"-1.5", "-1.0", "-0.5", "0.0", "0.5", "1.0", "1.5"}},
      {0.0137, 0.0142, 6, {"0.0137", "0.0138", "0.0139", "0.0140", "0.0141", "0.0142"}},
      {1e-6, 3e-6, 5, {"1.0e-6", "1.5e-6", "2.0e-6", "2.5e-6", "3.0e-6"}},
      {0, 2e7, 5, {"0", "0.5e7", "1.0e7", "1.5e7", "2.0e7"}},
      {99990, 100010, 5, {"99990", "99995", "100000", "100005", "100010"}},
      {-3.4e38, 3.4e38, 4, {"-2e38", "0", "2e38"}},
      {9.99, 10.01, 3, {"9.99", "10.00", "10.01"}},
      {-0.001, -0.0004, 4, {"-0.0010", "-0.0008", "-0.0006", "-0.0004"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    const std::vector<Tick> ticks = dyn::chart::linear_ticks(c.lo, c.hi, c.most);
    EXPECT_EQ(labels_of(ticks), c.labels);
    EXPECT_LE(static_cast<int>(ticks.size()), c.most);
    // Each value is the double nearest to its label, inside the range.
    for (const Tick& t : ticks) {
      const double parsed =
          t.label.find('e') == std::string::npos
              ? std::stod(t.label)
              : std::stod(t.label.substr(0, t.label.find('e'))) *
                    std::pow(10.0, std::stoi(t.label.substr(t.label.find('e') + 1)));
      EXPECT_NEAR(t.value, parsed, std::fabs(parsed) * 1e-15) << t.label;
      EXPECT_GE(t.value, c.lo - (c.hi - c.lo) * 1e-9);
      EXPECT_LE(t.value, c.hi + (c.hi - c.lo) * 1e-9);
    }
  }
  EXPECT_EQ(dyn::chart::linear_ticks(0.3, 0.7, 5)[0].value, 0.3);
  EXPECT_TRUE(dyn::chart::linear_ticks(1, 1, 5).empty());
}

TEST(ChartTicks, LogTicksAreDecadesWithOneTwoFiveBetween) {
  struct Case {
    double lo, hi, pixels;
    std::vector<std::string> labels;
  } cases[] = {
      // Wide decades: 2 and 5 labelled between them.
      {1, 1000, 400, {"1", "2", "5", "10", "20", "50", "100", "200", "500", "1000"}},
      {0.004, 0.3, 300, {"0.005", "0.01", "0.02", "0.05", "0.1", "0.2"}},
      // Narrow decades: every second one labelled.
      {1e-10,
       1e10,
       300,
       {"1e-10", "1e-8", "1e-6", "0.0001", "0.01", "1", "100", "10000", "1e6", "1e8", "1e10"}},
      // Less than a decade: round linear ticks.
      {2, 8, 300, {"2", "4", "6", "8"}},
      {3, 3.5, 300, {"3.0", "3.1", "3.2", "3.3", "3.4", "3.5"}},
      // Two decades, but too short for 2 and 5: the decades only.
      {0.5, 20, 50, {"1", "10"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lo) + " .. " + std::to_string(c.hi));
    const std::vector<Tick> ticks = dyn::chart::log_ticks(c.lo, c.hi, c.pixels);
    EXPECT_EQ(labels_of(ticks), c.labels);
    for (const Tick& t : ticks) {
      EXPECT_GE(t.value, c.lo * (1 - 1e-9));
      EXPECT_LE(t.value, c.hi * (1 + 1e-9));
    }
  }
  // The unlabelled minor ticks of a wide decade are there for the grid.
  std::size_t minor = 0;
  for (const Tick& t : dyn::chart::log_ticks(1, 100, 400)) minor += !t.major;
  EXPECT_EQ(minor, 16u);
}

// Random values, many per column: each column gives exactly its smallest
// and largest value, in the order they came.
TEST(ChartReduction, EveryColumnKeepsItsExtremesInTheirOrder) {
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0, 1);
  const int columns = 37, per = 1000;
  ColumnReducer r(columns);
  struct Extremes {
    float lo = INFINITY, hi = -INFINITY;
    int at_lo = 0, at_hi = 0;
  };
  std::vector<Extremes> expect(columns);
  for (int i = 0; i < columns * per; ++i) {
    const int c = i / per;
    float v = noise(random);
    if (i == 12345) v = 50;  // one spike, one dip
    if (i == 30001) v = -50;
    r.add(c, static_cast<float>(i), v);
    Extremes& e = expect[static_cast<std::size_t>(c)];
    if (v < e.lo) e.lo = v, e.at_lo = i;
    if (v > e.hi) e.hi = v, e.at_hi = i;
  }
  const std::vector<Point> points = r.points();
  ASSERT_EQ(points.size(), 2u * columns);
  for (int c = 0; c < columns; ++c) {
    const Extremes& e = expect[static_cast<std::size_t>(c)];
    const Point& a = points[2 * static_cast<std::size_t>(c)];
    const Point& b = points[2 * static_cast<std::size_t>(c) + 1];
    const bool lo_first = e.at_lo < e.at_hi;
    EXPECT_EQ(a.y, lo_first ? e.lo : e.hi) << c;
    EXPECT_EQ(b.y, lo_first ? e.hi : e.lo) << c;
    EXPECT_EQ(a.x, static_cast<float>(lo_first ? e.at_lo : e.at_hi)) << c;
    EXPECT_LT(a.x, b.x) << c;
    EXPECT_EQ(a.joined, c > 0);
    EXPECT_TRUE(b.joined);
  }
  EXPECT_EQ(points[2 * (12345 / per)].y == 50 || points[2 * (12345 / per) + 1].y == 50, true);
  EXPECT_EQ(points[2 * (30001 / per)].y == -50 || points[2 * (30001 / per) + 1].y == -50, true);
}

// Gaps break the line at the edge of their column, on their side.
TEST(ChartReduction, GapsBreakTheLineOnTheirSide) {
  // Each step: column, value or NaN for a gap. Expected: (y, joined) of
  // the points.
  struct Case {
    const char* what;
    std::vector<std::pair<int, float>> steps;
    std::vector<std::pair<float, bool>> points;
  } cases[] = {
      {"no gap, sparse columns", {{0, 1}, {3, 2}, {7, 3}}, {{1, false}, {2, true}, {3, true}}},
      {"gap alone in a column", {{0, 1}, {1, NAN}, {2, 3}}, {{1, false}, {3, false}}},
      {"gap before the first value of a column",
       {{0, 1}, {1, NAN}, {1, 2}, {2, 3}},
       {{1, false}, {2, false}, {3, true}}},
      {"gap after the last value of a column",
       {{0, 1}, {0, NAN}, {1, 2}},
       {{1, false}, {2, false}}},
      {"gap between two values of a column",
       {{0, 1}, {0, NAN}, {0, 4}, {1, 2}},
       {{1, false}, {4, true}, {2, true}}},
      {"only gaps", {{0, NAN}, {5, NAN}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ColumnReducer r(8);
    float x = 0;
    for (const auto& [column, v] : c.steps) {
      if (std::isnan(v))
        r.gap(column);
      else
        r.add(column, x, v);
      x += 1;
    }
    std::vector<std::pair<float, bool>> got;
    for (const Point& p : r.points()) got.emplace_back(p.y, p.joined);
    EXPECT_EQ(got, c.points);
  }
}

TEST(ChartText, TextIsEscapedAndPrintable) {
  EXPECT_EQ(dyn::chart::xml_text("a<b>&\"'"), "a&lt;b&gt;&amp;&quot;&apos;");
  // Control characters other than tab, bytes that are not UTF-8 and the
  // non-characters U+FFFE and U+FFFF become U+FFFD; the rest stays.
  EXPECT_EQ(dyn::chart::xml_text("E\x1b[1m\tK\xc3\xb6\xff\x7f\xc2\x85\xef\xbf\xbe"),
            "E\xef\xbf\xbd[1m\tK\xc3\xb6\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
}

}  // namespace
}  // namespace keldar::dyntest
