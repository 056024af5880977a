// Rainflow counting: the standard's own load history, the reduction to
// turning points, and generated series against a plain count over arrays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "analysis/rainflow.h"

namespace keldar::analysis {

// How a failed comparison shows a cycle.
void PrintTo(const Cycle& c, std::ostream* os) {
  *os << "{range " << c.range << " mean " << c.mean << " count " << c.count << " t " << c.t_start
      << ".." << c.t_end << "}";
}

namespace {

// The values at times 0, 1, 2, ... through one counter.
std::vector<Cycle> count(const std::vector<double>& v, RainflowCounter& counter) {
  CycleList list;
  for (std::size_t i = 0; i < v.size(); ++i) counter.push(static_cast<double>(i), v[i], list);
  counter.finish(list);
  return list.kept;
}

std::vector<Cycle> count(const std::vector<double>& v) {
  RainflowCounter counter;
  return count(v, counter);
}

// The same count written plainly over arrays: the finite values, their
// plateaus cut to the first point, the interior points that are peaks or
// valleys, then the three-point rule with the starting point tracked by
// its position in the history.
std::vector<Cycle> reference_count(const std::vector<double>& v) {
  struct P {
    double t, v;
    std::size_t id;
  };
  std::vector<P> kept;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!std::isfinite(v[i])) continue;
    if (!kept.empty() && kept.back().v == v[i]) continue;
    kept.push_back({static_cast<double>(i), v[i], i});
  }
  std::vector<P> turning;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const bool end = i == 0 || i + 1 == kept.size();
    if (end || (kept[i].v - kept[i - 1].v) * (kept[i + 1].v - kept[i].v) < 0)
      turning.push_back(kept[i]);
  }
  std::vector<Cycle> out;
  const auto add = [&](const P& a, const P& b, double n) {
    out.push_back({std::fabs(a.v - b.v), (a.v + b.v) / 2, n, a.t, b.t});
  };
  std::vector<P> s;
  std::size_t start = turning.empty() ? 0 : turning[0].id;
  for (const P& p : turning) {
    s.push_back(p);
    while (s.size() >= 3) {
      const P& a = s[s.size() - 3];
      const P& b = s[s.size() - 2];
      const P& c = s[s.size() - 1];
      if (std::fabs(c.v - b.v) < std::fabs(b.v - a.v)) break;
      if (a.id == start || b.id == start) {
        add(a, b, 0.5);
        start = b.id;
        s.erase(s.end() - 3);
      } else {
        add(a, b, 1.0);
        s.erase(s.end() - 3, s.end() - 1);
      }
    }
  }
  for (std::size_t i = 1; i < s.size(); ++i) add(s[i - 1], s[i], 0.5);
  return out;
}

TEST(Rainflow, TheStandardsLoadHistoryGivesItsTable) {
  const std::vector<Cycle> cycles = count({-2, 1, -3, 5, -1, 3, -4, 4, -2});
  // In the order counted, with the times of the two turning points.
  const std::vector<Cycle> expected = {
      {3, -0.5, 0.5, 0, 1}, {4, -1, 0.5, 1, 2}, {4, 1, 1.0, 4, 5}, {8, 1, 0.5, 2, 3},
      {9, 0.5, 0.5, 3, 6},  {8, 0, 0.5, 6, 7},  {6, 1, 0.5, 7, 8},
  };
  EXPECT_EQ(cycles, expected);
  // The standard's table: range, cycles.
  std::map<double, double> table;
  for (const Cycle& c : cycles) table[c.range] += c.count;
  EXPECT_EQ(table, (std::map<double, double>{{3, 0.5}, {4, 1.5}, {6, 0.5}, {8, 1.0}, {9, 0.5}}));
}

TEST(Rainflow, PlateausNonReversalsAndNonFiniteValuesAreLeftOut) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  RainflowCounter counter;
  // Turning points 0 (t 0), 2 (first of its plateau, t 3), -1 (t 8), 3 (t 11).
  const std::vector<Cycle> cycles = count({0, 0, 1, 2, 2, nan, 1, 1, -1, inf, 1e308, 3}, counter);
  EXPECT_EQ(cycles,
            (std::vector<Cycle>{{2, 1, 0.5, 0, 3}, {3, 0.5, 0.5, 3, 8}, {4, 1, 0.5, 8, 11}}));
  EXPECT_EQ(counter.skipped(), 3);
  EXPECT_EQ(counter.turning_points(), 4);
  EXPECT_EQ(counter.held(), 0);
}

TEST(Rainflow, ShortAndFlatSeries) {
  EXPECT_TRUE(count({}).empty());
  EXPECT_TRUE(count({5}).empty());
  EXPECT_TRUE(count({5, 5, 5}).empty());
  // The first and the last values are kept, whatever lies between.
  EXPECT_EQ(count({1, 2, 3, 4}), (std::vector<Cycle>{{3, 2.5, 0.5, 0, 3}}));
  EXPECT_EQ(count({0, 5, 1, 2}),
            (std::vector<Cycle>{{5, 2.5, 0.5, 0, 1}, {4, 3, 0.5, 1, 2}, {1, 1.5, 0.5, 2, 3}}));
}

// The times of a series at 0, 1, 2, ...
std::vector<double> times_of(const std::vector<double>& v) {
  std::vector<double> t(v.size());
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i);
  return t;
}

TEST(Rainflow, GeneratedSeriesCountAsThePlainCountDoes) {
  std::mt19937_64 rng(26);
  // One counter for every series, as finish() allows, fed value by value,
  // as spans, and in runs of values.
  RainflowCounter by_value, by_span, by_run;
  for (int round = 0; round < 300; ++round) {
    // Long series in some rounds: many buffers of turning points, and more
    // cycles at once than a batch holds.
    const std::size_t n = static_cast<std::size_t>(rng() % (round % 5 == 0 ? 5000 : 400));
    std::vector<double> v(n);
    switch (round % 3) {
      case 0:  // small integers: plateaus, repeats and equal ranges
        for (double& x : v) x = static_cast<double>(rng() % 7) - 3;
        break;
      case 1:  // a random walk with a drift
        for (std::size_t i = 0; i < n; ++i)
          v[i] = (i ? v[i - 1] : 0) + std::uniform_real_distribution<double>(-1, 1.1)(rng);
        break;
      default:  // a growing, then decaying oscillation with noise and gaps
        for (std::size_t i = 0; i < n; ++i) {
          const double a = static_cast<double>(i < n / 2 ? i : n - i);
          v[i] =
              a * std::sin(0.7 * static_cast<double>(i)) + std::normal_distribution<double>()(rng);
          if (rng() % 50 == 0) v[i] = std::numeric_limits<double>::quiet_NaN();
        }
    }
    const std::vector<Cycle> expected = reference_count(v);
    ASSERT_EQ(count(v, by_value), expected) << "round " << round;
    const std::vector<double> t = times_of(v);
    CycleList spans, runs;
    by_span.push(t, v, spans);
    by_span.finish(spans);
    ASSERT_EQ(spans.kept, expected) << "round " << round;
    // Runs of uneven lengths.
    for (std::size_t at = 0; at < n;) {
      const std::size_t m = std::min<std::size_t>(n - at, 1 + rng() % 700);
      by_run.push_many(
          static_cast<std::int64_t>(m), [&](std::int64_t i) { return t[at + i]; },
          [&](std::int64_t i) { return v[at + i]; }, runs);
      at += m;
    }
    by_run.finish(runs);
    ASSERT_EQ(runs.kept, expected) << "round " << round;
  }
}

TEST(Rainflow, AStationaryOscillationHoldsFewPoints) {
  RainflowCounter counter;
  CycleList list;
  std::int64_t most = 0;
  for (int i = 0; i < 200000; ++i) {
    counter.push(i, std::sin(0.3 * i) + 0.1 * std::sin(2.9 * i), list);
    most = std::max(most, counter.held());
  }
  counter.finish(list);
  EXPECT_LE(most, 64);  // of 200000 steps
  EXPECT_GT(list.kept.size(), 9000u);
}

}  // namespace
}  // namespace keldar::analysis
