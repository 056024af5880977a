// Fatigue figures on hand-checked cases: the sums behind DEL, Miner damage
// on one- and two-slope curves, the totals over weighted load cases, and
// the rainflow matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/fatigue.h"

namespace keldar::analysis {
namespace {

const std::vector<double> kHistory = {-2, 1, -3, 5, -1, 3, -4, 4, -2};

// Counts v (at times 0, 1, ...) into sums.
void count_into(const std::vector<double>& v, FatigueSums& sums) {
  RainflowCounter counter;
  for (std::size_t i = 0; i < v.size(); ++i) counter.push(static_cast<double>(i), v[i], sums);
  counter.finish(sums);
}

std::vector<Cycle> cycles_of(const std::vector<double>& v) {
  CycleList list;
  FatigueSums sums({}, std::nullopt, &list);
  count_into(v, sums);
  return list.kept;
}

TEST(Fatigue, PowersWithIntegerExponentsAreProducts) {
  const double s = 1.1;
  EXPECT_EQ(power(s, 1), s);
  EXPECT_EQ(power(s, 3), s * s * s);
  EXPECT_EQ(power(s, 10), s * s * s * s * s * s * s * s * s * s);
  EXPECT_EQ(power(2, 100), std::ldexp(1.0, 100));
  EXPECT_EQ(power(s, 2.5), std::pow(s, 2.5));
  EXPECT_EQ(power(0, 3), 0);
}

TEST(Fatigue, TheStandardsHistoryGivesItsSumsDelsAndDamage) {
  // Cycles of ranges 3, 4, 6, 8, 9: 0.5, 1.5, 0.5, 1, 0.5.
  SnCurve curve;
  curve.m = 3;
  curve.loga = 6;  // N(S) = 1e6 / S^3
  FatigueSums sums({3, 5}, curve);
  count_into(kHistory, sums);
  EXPECT_EQ(sums.cycles(), 4.0);
  EXPECT_EQ(sums.max_range(), 9.0);
  // 0.5*27 + 1.5*64 + 0.5*216 + 512 + 0.5*729; the same with fifth powers.
  EXPECT_EQ(sums.sums(), (std::vector<double>{1094, 67838}));
  const std::vector<double> del = sums.del(8);  // t_last - t_first
  EXPECT_NEAR(del[0], 5.151999098221361, 1e-12);
  EXPECT_NEAR(del[1], 6.104872662512688, 1e-12);
  EXPECT_NEAR(sums.damage(), 1094e-6, 1e-18);
}

TEST(Fatigue, TwoSlopesMeetAtTheKnee) {
  // 1e6 / S^3 and 2.5e7 / S^5 give 8000 cycles at S = 5.
  SnCurve curve;
  curve.m = 3;
  curve.loga = 6;
  curve.two_slope = true;
  curve.m2 = 5;
  curve.loga2 = std::log10(2.5e7);
  curve.nknee = 8000;
  const PreparedCurve prepared(curve);
  EXPECT_EQ(prepared.cycles_to_failure(5), 8000);  // not above the knee: the first slope
  EXPECT_EQ(prepared.cycles_to_failure(6), 1e6 / 216);
  EXPECT_NEAR(prepared.cycles_to_failure(4), 2.5e7 / 1024, 1e-7);
  EXPECT_EQ(prepared.cycles_to_failure(0), std::numeric_limits<double>::infinity());
  FatigueSums sums({}, curve);
  count_into(kHistory, sums);
  // Ranges 3 and 4 on the second slope, 6, 8 and 9 on the first.
  const double expected =
      0.5 * 243 / 2.5e7 + 1.5 * 1024 / 2.5e7 + 0.5 * 216 / 1e6 + 512 / 1e6 + 0.5 * 729 / 1e6;
  EXPECT_NEAR(sums.damage(), expected, 1e-16);
  // A zero range does no damage (and no NaN).
  const Cycle zero{0, 1, 1, 0, 1};
  sums.cycles(std::span<const Cycle>(&zero, 1));
  EXPECT_NEAR(sums.damage(), expected, 1e-16);
}

TEST(Fatigue, DelOfDegenerateCounts) {
  FatigueSums none({3}, std::nullopt);
  EXPECT_EQ(none.cycles(), 0);
  EXPECT_EQ(none.max_range(), 0);
  EXPECT_EQ(none.del(10), std::vector<double>{0});
  EXPECT_TRUE(std::isnan(none.del(0)[0]));
  EXPECT_TRUE(std::isnan(damage_equivalent_load(5, 3, std::numeric_limits<double>::infinity())));
  EXPECT_FALSE(none.has_damage());
}

TEST(Fatigue, WeightedLoadCasesCombineTheirSums) {
  FatigueSums a({3}, SnCurve{3, 6}), b({3}, SnCurve{3, 6}), unused({3}, SnCurve{3, 6});
  count_into(kHistory, a);   // 4 cycles, sum 1094, damage 1094e-6, 8 s
  count_into({0, 2, 0}, b);  // two half cycles of 2: sum 8, damage 8e-6, 2 s
  count_into({0, 50}, unused);
  FatigueTotal total({3}, true);
  total.add(a, 3, 8);
  total.add(b, 0.5, 2);
  total.add(unused, 0, 1);  // occurs never: only its range counts
  EXPECT_EQ(total.cycles(), 3 * 4 + 0.5 * 1);
  EXPECT_EQ(total.max_range(), 50);
  EXPECT_EQ(total.neq(), 25);
  EXPECT_EQ(total.sums(), std::vector<double>{3 * 1094 + 0.5 * 8});
  EXPECT_NEAR(total.del()[0], 5.08443285959003, 1e-12);  // (3286 / 25)^(1/3)
  EXPECT_NEAR(total.damage(), 3 * 1094e-6 + 0.5 * 8e-6, 1e-17);
  // What does not fit the total is refused, and nothing of it added.
  EXPECT_THROW(total.add(a, -1, 8), std::invalid_argument);
  EXPECT_THROW(total.add(FatigueSums({5}, SnCurve{3, 6}), 1, 1), std::invalid_argument);
  EXPECT_THROW(total.add(FatigueSums({3}, std::nullopt), 1, 1), std::invalid_argument);
  EXPECT_EQ(total.neq(), 25);
}

TEST(Fatigue, ExponentsCurvesAndWeightsAreChecked) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double m : {0.0, -3.0, nan, std::numeric_limits<double>::infinity()}) {
    EXPECT_NE(check_exponent(m), "") << m;
    EXPECT_THROW(FatigueSums({m}, std::nullopt), std::invalid_argument) << m;
  }
  EXPECT_EQ(check_exponent(3.5), "");
  SnCurve good{3, 12.164, true, 5, 15.606, 1e7};
  EXPECT_EQ(check_sn_curve(good), "");
  for (SnCurve bad : {SnCurve{0, 12}, SnCurve{3, nan}, SnCurve{3, 12, true, -5, 15, 1e7},
                      SnCurve{3, 12, true, 5, nan, 1e7}, SnCurve{3, 12, true, 5, 15, 0}}) {
    EXPECT_NE(check_sn_curve(bad), "");
    EXPECT_THROW(FatigueSums({}, bad), std::invalid_argument);
  }
  // A one-slope curve ignores what only the second slope uses.
  EXPECT_EQ(check_sn_curve(SnCurve{3, 12, false, nan, nan, nan}), "");
  EXPECT_NE(check_weight(-0.5), "");
  EXPECT_NE(check_weight(nan), "");
  EXPECT_EQ(check_weight(0), "");
}

TEST(Fatigue, TheMatrixOfTheStandardsHistory) {
  // Ranges over [0, 9] in bins of 3; means over [-1, 1] in bins of 2/3.
  const std::vector<MatrixCell> cells = rainflow_matrix(cycles_of(kHistory), 3);
  ASSERT_EQ(cells.size(), 4u);
  const double third = -1 + 2.0 / 3, two_thirds = -1 + 2.0 / 3 * 2;
  const struct {
    std::int64_t r, m;
    double rlo, rhi, mlo, mhi, count;
  } expected[] = {
      {1, 0, 3, 6, -1, third, 1.0},          // 3 at -0.5, 4 at -1
      {1, 2, 3, 6, two_thirds, 1, 1.0},      // 4 at 1
      {2, 1, 6, 9, third, two_thirds, 0.5},  // 8 at 0
      {2, 2, 6, 9, two_thirds, 1, 1.5},      // 8 at 1, 9 at 0.5 (the upper range edge), 6 at 1
  };
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const MatrixCell& c = cells[i];
    const auto& e = expected[i];
    EXPECT_EQ(c.range_bin, e.r) << i;
    EXPECT_EQ(c.mean_bin, e.m) << i;
    EXPECT_EQ(c.range_lo, e.rlo) << i;
    EXPECT_EQ(c.range_hi, e.rhi) << i;
    EXPECT_DOUBLE_EQ(c.mean_lo, e.mlo) << i;
    EXPECT_DOUBLE_EQ(c.mean_hi, e.mhi) << i;
    EXPECT_EQ(c.count, e.count) << i;
  }
}

TEST(Fatigue, MatrixBinsHoldWhatTheirEdgesSay) {
  // Integer ranges and means fall on the edges of 5 bins over [0, 10].
  std::mt19937_64 rng(7);
  std::vector<Cycle> cycles;
  for (int i = 0; i < 400; ++i) {
    cycles.push_back({static_cast<double>(rng() % 11), static_cast<double>(rng() % 11),
                      rng() % 2 ? 1.0 : 0.5, 0, 0});
  }
  cycles.push_back({10, 10, 1, 0, 0});
  cycles.push_back({0, 0, 1, 0, 0});
  for (std::int64_t bins : {1, 5, 7, 1000}) {
    const std::vector<MatrixCell> cells = rainflow_matrix(cycles, bins);
    double total = 0;
    for (const MatrixCell& c : cells) {
      double inside = 0;
      for (const Cycle& y : cycles) {
        const bool r = y.range >= c.range_lo &&
                       (c.range_bin == bins - 1 ? y.range <= c.range_hi : y.range < c.range_hi);
        const bool m = y.mean >= c.mean_lo &&
                       (c.mean_bin == bins - 1 ? y.mean <= c.mean_hi : y.mean < c.mean_hi);
        if (r && m) inside += y.count;
      }
      EXPECT_EQ(c.count, inside) << bins << " bins, cell " << c.range_bin << "," << c.mean_bin;
      total += c.count;
    }
    double all = 0;
    for (const Cycle& y : cycles) all += y.count;
    EXPECT_EQ(total, all) << bins;
  }
}

TEST(Fatigue, MatrixOfEqualMeansOrTinySpans) {
  // One cycle: its mean is the first mean bin, both edges that mean; its
  // range is on the upper edge, so in the last range bin.
  const std::vector<MatrixCell> one = rainflow_matrix(std::vector<Cycle>{{4, 2.5, 0.5, 0, 1}}, 4);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].range_bin, 3);
  EXPECT_EQ(one[0].range_lo, 3);
  EXPECT_EQ(one[0].range_hi, 4);
  EXPECT_EQ(one[0].mean_bin, 0);
  EXPECT_EQ(one[0].mean_lo, 2.5);
  EXPECT_EQ(one[0].mean_hi, 2.5);
  // Means an ulp apart in the most bins there may be: the bins are found
  // without walking them, and hold what their edges say (bins whose edges
  // round to the same value stay empty).
  const double m = 1.0, next = std::nextafter(1.0, 2.0);
  const std::vector<MatrixCell> tiny =
      rainflow_matrix(std::vector<Cycle>{{1, m, 1, 0, 0}, {1, next, 1, 0, 0}}, kMaxMatrixBins);
  ASSERT_EQ(tiny.size(), 2u);
  EXPECT_LT(tiny[0].mean_bin, tiny[1].mean_bin);
  EXPECT_TRUE(tiny[0].mean_lo <= m && m < tiny[0].mean_hi);
  EXPECT_EQ(tiny[1].mean_bin, kMaxMatrixBins - 1);
  EXPECT_TRUE(tiny[1].mean_lo <= next && next == tiny[1].mean_hi);
  EXPECT_TRUE(rainflow_matrix(std::vector<Cycle>{}, 10).empty());
  // Cycles no count makes are left out.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(rainflow_matrix(std::vector<Cycle>{{nan, 0, 1, 0, 0}, {1, 0, 1, 0, 0}}, 2).size(), 1u);
  EXPECT_THROW(rainflow_matrix(std::vector<Cycle>{}, 0), std::invalid_argument);
}

}  // namespace
}  // namespace keldar::analysis
