// Welch's density: its statistics on series of a known spectrum, the
// degenerate series, and the same bits for every thread count.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <limits>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/welch.h"
#include "platform/threads.h"

namespace keldar::analysis {
namespace {

WelchOptions options(double fs, std::int64_t nperseg, double overlap, Window w, Detrend d) {
  WelchOptions o;
  o.fs = fs;
  o.nperseg = nperseg;
  o.overlap = overlap;
  o.window = w;
  o.detrend = d;
  return o;
}

std::vector<double> density(const WelchPlan& plan, const std::vector<double>& x, int threads) {
  std::vector<double> psd(static_cast<std::size_t>(plan.bins()));
  plat::WorkerGroup group(threads);
  plan.compute(std::span<const double>(x), psd, group);
  return psd;
}

TEST(Welch, TwoTonesGiveTheirMomentsAndStatistics) {
  // Amplitudes 1 and 2 at 1 Hz and 4 Hz, whole periods in every segment of
  // one second: the boxcar density holds A^2/2 in the two bins.
  const double fs = 64;
  std::vector<double> x(640);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double t = static_cast<double>(i) / fs;
    x[i] = 3 + std::sin(2 * std::numbers::pi * t) + 2 * std::sin(2 * std::numbers::pi * 4 * t);
  }
  const WelchPlan plan(options(fs, 64, 0.5, Window::boxcar, Detrend::constant), 640);
  EXPECT_EQ(plan.segments(), 19);
  EXPECT_EQ(plan.bins(), 33);
  EXPECT_EQ(plan.df(), 1);
  const std::vector<double> psd = density(plan, x, 1);
  EXPECT_NEAR(psd[1], 0.5, 1e-12);
  EXPECT_NEAR(psd[4], 2.0, 1e-12);
  const SpectralMoments m = spectral_moments(psd, plan.df());
  EXPECT_NEAR(m.m0, 2.5, 1e-12);
  EXPECT_NEAR(m.m1, 8.5, 1e-12);
  EXPECT_NEAR(m.m2, 32.5, 1e-11);
  EXPECT_NEAR(m.m4, 512.5, 1e-10);
  EXPECT_NEAR(m.tz, std::sqrt(2.5 / 32.5), 1e-12);
  EXPECT_NEAR(m.tm01, 2.5 / 8.5, 1e-12);
  EXPECT_NEAR(m.bandwidth, std::sqrt(1 - 32.5 * 32.5 / (2.5 * 512.5)), 1e-12);
  // Over an hour: sqrt(m0) sqrt(2 ln(3600 / tz)).
  const std::optional<double> mpm = most_probable_maximum(m, 3600);
  ASSERT_TRUE(mpm.has_value());
  EXPECT_NEAR(*mpm, std::sqrt(2.5) * std::sqrt(2 * std::log(3600 / std::sqrt(2.5 / 32.5))), 1e-11);
  EXPECT_FALSE(most_probable_maximum(m, 0.1).has_value());  // shorter than tz
}

TEST(Welch, ANarrowBandToneHasNoBandwidth) {
  // One tone of amplitude 3 on a bin: m0 = 4.5, tz = tm01 = its period.
  const double fs = 100, f = 12.5;
  std::vector<double> x(4000);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = 3 * std::cos(2 * std::numbers::pi * f * static_cast<double>(i) / fs + 0.3);
  const WelchPlan plan(options(fs, 400, 0.5, Window::boxcar, Detrend::constant), 4000);
  const SpectralMoments m = spectral_moments(density(plan, x, 3), plan.df());
  EXPECT_NEAR(m.m0, 4.5, 1e-10);
  EXPECT_NEAR(m.tz, 1 / f, 1e-12);
  EXPECT_NEAR(m.tm01, 1 / f, 1e-12);
  EXPECT_LT(m.bandwidth, 1e-6);
  EXPECT_NEAR(*most_probable_maximum(m, 1000), 3 * std::sqrt(std::log(1000 * f)), 1e-9);
}

TEST(Welch, DegenerateSeries) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  plat::WorkerGroup group(2);
  const WelchOptions asked = options(10, 4096, 0.5, Window::hann, Detrend::constant);
  // No values: no bins, every statistic NaN, no maximum.
  const WelchPlan empty(asked, 0);
  EXPECT_EQ(empty.bins(), 0);
  EXPECT_TRUE(empty.nperseg_reduced());
  std::vector<double> none;
  empty.compute(std::span<const double>(none), none, group);
  const SpectralMoments m_empty = spectral_moments(none, empty.df());
  EXPECT_EQ(m_empty.m0, 0);
  EXPECT_TRUE(std::isnan(m_empty.tz) && std::isnan(m_empty.tm01) && std::isnan(m_empty.bandwidth));
  EXPECT_FALSE(most_probable_maximum(m_empty, 100).has_value());
  // One value: one segment of one value, its mean removed.
  const WelchPlan one(asked, 1);
  EXPECT_EQ(one.nperseg(), 1);
  EXPECT_EQ(one.segments(), 1);
  EXPECT_EQ(density(one, {5.0}, 2), std::vector<double>{0});
  // A constant kept as it is: all of it at frequency 0, no period.
  const WelchPlan flat(options(10, 8, 0.5, Window::boxcar, Detrend::none), 100);
  const SpectralMoments m_flat =
      spectral_moments(density(flat, std::vector<double>(100, 2.0), 2), flat.df());
  EXPECT_NEAR(m_flat.m0, 4, 1e-12);
  EXPECT_EQ(m_flat.m2, 0);
  EXPECT_TRUE(std::isnan(m_flat.tz) && std::isnan(m_flat.tm01) && std::isnan(m_flat.bandwidth));
  EXPECT_FALSE(most_probable_maximum(m_flat, 100).has_value());
  // A value that is not finite spoils the density, nothing else.
  std::vector<double> x(100, 1.0);
  x[50] = nan;
  for (double p : density(flat, x, 2)) EXPECT_TRUE(std::isnan(p));
  // Options that cannot be used.
  for (const WelchOptions& bad : {options(0, 8, 0.5, Window::hann, Detrend::none),
                                  options(nan, 8, 0.5, Window::hann, Detrend::none),
                                  options(1, 0, 0.5, Window::hann, Detrend::none),
                                  options(1, 8, 1, Window::hann, Detrend::none),
                                  options(1, 8, -0.1, Window::hann, Detrend::none)}) {
    EXPECT_NE(check_welch_options(bad), "");
    EXPECT_THROW(WelchPlan(bad, 100), std::invalid_argument);
  }
  EXPECT_THROW(density(flat, std::vector<double>(99), 1), std::invalid_argument);
}

TEST(Welch, EveryThreadCountGivesTheSameBits) {
  std::mt19937_64 rng(3);
  std::vector<double> x(60000);
  for (double& v : x) v = std::normal_distribution<double>(5, 2)(rng);
  // 233 and 239 segments: waves of blocks and a short last block for every
  // count. One workspace serves every plan and count after the first.
  WelchWorkspace kept;
  for (std::int64_t nperseg : {512, 500}) {
    const WelchPlan plan(options(20, nperseg, 0.5, Window::hann, Detrend::linear), 60000);
    const std::vector<double> one = density(plan, x, 1);
    for (int threads : {2, 3, 16}) {
      std::vector<double> many(one.size());
      plat::WorkerGroup group(threads);
      plan.compute(std::span<const double>(x), many, group, kept);
      EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(double)), 0)
          << nperseg << " values per segment, " << threads << " threads";
    }
  }
}

// compute() in its parts: the blocks' sums added in block order give its
// bits, and a plan for a longer series (another sampling rate too) gives
// the same sums for the blocks that are whole in both.
TEST(Welch, BlockSumsAreComputesParts) {
  std::vector<float> x(20000);
  std::mt19937_64 rng(11);
  for (float& v : x) v = std::normal_distribution<float>(1, 3)(rng);
  // 38 segments of 500 values 335 apart: 4 whole blocks and one of 6.
  const std::int64_t n = 13001;
  const WelchPlan plan(options(50, 500, 0.33, Window::hamming, Detrend::linear), n);
  const WelchPlan longer(options(1, 500, 0.33, Window::hamming, Detrend::linear), 20000);
  ASSERT_EQ(plan.blocks(), 5);
  EXPECT_EQ(plan.block_end(4), 37 * 335 + 500);
  EXPECT_EQ(longer.block_end(3), plan.block_end(3));
  const std::size_t bins = static_cast<std::size_t>(plan.bins());
  std::vector<double> total(bins, 0.0), sum(bins), other(bins);
  WelchWorkspace ws;
  const std::span<const float> first(x.data(), static_cast<std::size_t>(n));
  for (std::int64_t b = 0; b < plan.blocks(); ++b) {
    plan.block_sum(first.first(static_cast<std::size_t>(plan.block_end(b))), b, sum, ws);
    if (b + 1 < plan.blocks()) {
      longer.block_sum(std::span<const float>(x), b, other, ws);
      EXPECT_EQ(std::memcmp(sum.data(), other.data(), bins * sizeof(double)), 0) << b;
    }
    for (std::size_t k = 0; k < bins; ++k) total[k] += sum[k];
  }
  std::vector<double> parts(bins), whole(bins);
  plan.density(total, parts);
  plat::WorkerGroup group(3);
  plan.compute(first, whole, group);
  EXPECT_EQ(std::memcmp(parts.data(), whole.data(), bins * sizeof(double)), 0);
  EXPECT_THROW(plan.block_sum(first.first(100), 0, sum, ws), std::invalid_argument);
  EXPECT_THROW(plan.block_sum(first, 5, sum, ws), std::invalid_argument);
}

TEST(Welch, SinglePrecisionValuesAreTakenAsDoubles) {
  std::vector<float> xf(3000);
  std::mt19937_64 rng(5);
  for (float& v : xf) v = std::normal_distribution<float>()(rng);
  const std::vector<double> xd(xf.begin(), xf.end());
  const WelchPlan plan(options(8, 256, 0.5, Window::hamming, Detrend::constant), 3000);
  std::vector<double> from_float(static_cast<std::size_t>(plan.bins()));
  plat::WorkerGroup group(4);
  plan.compute(std::span<const float>(xf), from_float, group);
  EXPECT_EQ(from_float, density(plan, xd, 4));
}

TEST(Welch, PeriodicWindows) {
  // hann and hamming of 4: the symmetric windows of 5 without their last value.
  const std::vector<double> hann = window_values(Window::hann, 4),
                            hamming = window_values(Window::hamming, 4);
  const double expected_hann[] = {0, 0.5, 1, 0.5}, expected_hamming[] = {0.08, 0.54, 1, 0.54};
  ASSERT_EQ(hann.size(), 4u);
  ASSERT_EQ(hamming.size(), 4u);
  for (std::size_t j = 0; j < 4; ++j) {
    EXPECT_NEAR(hann[j], expected_hann[j], 1e-15) << j;
    EXPECT_NEAR(hamming[j], expected_hamming[j], 1e-15) << j;
  }
  EXPECT_EQ(window_values(Window::hann, 1), std::vector<double>{1});
}

TEST(Welch, WindowsAndDetrendsByName) {
  for (Window w : {Window::hann, Window::hamming, Window::boxcar})
    EXPECT_EQ(window_named(window_name(w)), w);
  for (Detrend d : {Detrend::constant, Detrend::linear, Detrend::none})
    EXPECT_EQ(detrend_named(detrend_name(d)), d);
  EXPECT_EQ(window_named("Hann"), std::nullopt);
  EXPECT_EQ(detrend_named(""), std::nullopt);
  WelchOptions bad;
  bad.window = static_cast<Window>(7);
  EXPECT_NE(check_welch_options(bad), "");
}

}  // namespace
}  // namespace keldar::analysis
