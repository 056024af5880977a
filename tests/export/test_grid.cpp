// The even-grid rule, resampling, interpolation, the amplitude cut and the
// pair copies.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "exp_fixture.h"
#include "export/timehist.h"
#include "platform/units.h"

namespace keldar::exptest {
namespace {
using namespace keldar::exp;

using plat::RVec;

RVec view(std::vector<float>& v) { return RVec::of(v); }

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The grid count written as an unbounded loop, capped only so that a test
// cannot hang: returns false when the cap was reached (the loop would not
// have ended).
bool reference_eqstep(const std::vector<float>& t, float& dteq, std::int32_t& neq) {
  const std::int32_t n = static_cast<std::int32_t>(t.size());
  const float d0 = t[1] - t[0];
  float dmax = 0.0f;
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    const float d = t[i + 1] - t[i];
    if (d > dmax) dmax = d;
  }
  dteq = (1.02f * d0 > dmax) ? d0 : dmax;
  std::int64_t count = 1;
  float s = 0.0f;
  const float tn = t[n - 1];
  do {
    ++count;
    s = s + dteq;
    if (count > 50'000'000) return false;
  } while (!(s >= tn));
  if (s > 1.00001f * tn) --count;
  if (count < 1) count = n;
  if (count > n) count = n;
  neq = static_cast<std::int32_t>(count);
  const float ratio = static_cast<float>(n) / static_cast<float>(neq);
  if (0.98f < ratio && ratio < 1.02f) {
    neq = n;
    dteq = d0;
  }
  return true;
}

TEST(EqStep, EightUnevenTimesGiveStepPointTwoAndSixPoints) {
  std::vector<float> t = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  float dteq = 0;
  std::int32_t neq = 0;
  EQSTEP(view(t), 8, dteq, neq);
  EXPECT_EQ(neq, 6);
  EXPECT_NEAR(dteq, 0.2f, 1e-6f);
  float d2 = 0;
  std::int32_t n2 = 0;
  ASSERT_TRUE(reference_eqstep(t, d2, n2));
  EXPECT_TRUE(same_bits(dteq, d2));
  EXPECT_EQ(neq, n2);
}

TEST(EqStep, HundredEvenStepsAreTakenAsStored) {
  std::vector<float> t(100);
  for (int i = 0; i < 100; ++i) t[i] = 0.01f * static_cast<float>(i + 1);
  float dteq = 0;
  std::int32_t neq = 0;
  EQSTEP(view(t), 100, dteq, neq);
  EXPECT_EQ(neq, 100);
  EXPECT_TRUE(same_bits(dteq, t[1] - t[0]));
}

TEST(EqStep, EndsForTimesThatDoNotRise) {
  // Inputs on which the unbounded count never ends: the result is fixed
  // at N points with the first step.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    std::vector<float> t;
    float d0;
  };
  const std::vector<Case> cases = {
      {{1.0f, 1.0f, 1.0f, 1.0f}, 0.0f},  // all steps zero, t(N) > 0
      {{3.0f, 2.0f, 1.0f}, -1.0f},       // falling times
      {{0.0f, 1.0f, nan}, 1.0f},         // t(N) not a number
      {{5.0f, 5.0f, 4.0f, 4.5f}, 0.0f},  // largest step 0.5 < t(N)
  };
  for (const Case& c : cases) {
    std::vector<float> t = c.t;
    const std::int32_t n = static_cast<std::int32_t>(t.size());
    float dteq = 123;
    std::int32_t neq = -5;
    EQSTEP(view(t), n, dteq, neq);
    float rd = 0;
    std::int32_t rn = 0;
    if (reference_eqstep(t, rd, rn)) {
      EXPECT_EQ(neq, rn);
      EXPECT_TRUE(same_bits(dteq, rd));
    } else {
      EXPECT_EQ(neq, n);
      EXPECT_TRUE(same_bits(dteq, c.d0)) << dteq;
    }
  }
}

TEST(EqStep, MatchesTheUnboundedCountWhereverItEnds) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<std::vector<float>> cases = {
      {0.0f, -1.0f, -2.0f},               // falling to t(N) <= 0: ends at once
      {0.0f, 1.0f, inf},                  // infinite step
      {nan, 1.0f, 2.0f},                  // first step not a number
      {1e8f, 1e8f + 8.0f, 1e8f + 16.0f},  // twelve million additions, cut to N
      {0.0f, 0.1f, 0.2f, 0.35f, 0.4f},    // one long step
      {2.0f, 2.5f, 3.0f},                 // grid from 0 to a late start
  };
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> step(0.01f, 0.3f);
  for (int c = 0; c < 50; ++c) {
    std::vector<float> t(2 + rng() % 60);
    float x = step(rng) * static_cast<float>(rng() % 3);
    for (float& v : t) {
      v = x;
      x += (rng() % 4 == 0) ? 2.0f * step(rng) : 0.1f;
    }
    cases.push_back(t);
  }
  for (std::vector<float>& t : cases) {
    float rd = 0, dteq = 0;
    std::int32_t rn = 0, neq = 0;
    ASSERT_TRUE(reference_eqstep(t, rd, rn));
    EQSTEP(view(t), static_cast<std::int32_t>(t.size()), dteq, neq);
    EXPECT_EQ(neq, rn);
    EXPECT_TRUE(same_bits(dteq, rd) || (std::isnan(dteq) && std::isnan(rd)));
  }
}

TEST(EqStep, FewerThanTwoTimes) {
  std::vector<float> t = {0.5f};
  float dteq = 9;
  std::int32_t neq = 9;
  EQSTEP(view(t), 1, dteq, neq);
  EXPECT_EQ(neq, 1);
  EXPECT_EQ(dteq, 0.0f);
}

// Times written at an even step: each the single-precision number
// nearest to t0 + i * dt.
std::vector<float> stored_times(std::int64_t n, double dt, double t0 = 0.0) {
  std::vector<float> t(static_cast<std::size_t>(n));
  for (std::int64_t i = 0; i < n; ++i)
    t[static_cast<std::size_t>(i)] = static_cast<float>(t0 + static_cast<double>(i) * dt);
  return t;
}

TEST(FloatSpacing, DistanceToTheNextLargerFloatOfTheMagnitude) {
  struct Case {
    float t;
    double spacing;
  };
  const Case cases[] = {
      {1.0f, std::ldexp(1.0, -23)},     {4095.99f, std::ldexp(1.0, -12)},
      {4096.0f, std::ldexp(1.0, -11)},  {-8192.0f, std::ldexp(1.0, -10)},
      {100000.0f, std::ldexp(1.0, -7)}, {0.0f, std::ldexp(1.0, -149)},
  };
  for (const Case& c : cases) EXPECT_EQ(float_spacing(c.t), c.spacing) << c.t;
  EXPECT_FALSE(std::isfinite(float_spacing(std::numeric_limits<float>::infinity())));
  // 0.1 % of the first step: 2^-10 at 8192 is more than 0.1 % of 0.5,
  // 2^-11 at 4096 is not.
  EXPECT_TRUE(rounding_matters(8192.0f, 0.5f));
  EXPECT_FALSE(rounding_matters(8191.0f, 0.5f));
  EXPECT_FALSE(rounding_matters(8192.0f, 0.0f));
  EXPECT_FALSE(rounding_matters(std::numeric_limits<float>::infinity(), 0.5f));
}

TEST(EqStep, LongSeriesAtAnEvenStepStayEven) {
  // Beyond t = 4096 the stored steps of 0.01 alternate between 20 and 21
  // (later 1 and 2) spacings; the series is still the stored one. At 5
  // million steps a grid summed in single precision falls 4 % short.
  for (const std::int64_t n : {std::int64_t{1} << 20, std::int64_t{3'000'000},
                               std::int64_t{5'000'000}, std::int64_t{10'000'000}}) {
    std::vector<float> t = stored_times(n, 0.01);
    float dteq = 0;
    std::int32_t neq = 0;
    EQSTEP(view(t), static_cast<std::int32_t>(n), dteq, neq);
    EXPECT_EQ(neq, n) << n;
    EXPECT_TRUE(same_bits(dteq, t[1] - t[0])) << n << ": " << dteq;
  }
}

TEST(EqStep, LateStartTakesTheMeanStep) {
  // From t = 5000 every stored step is 0.009766 or 0.010254: the first
  // step is the mean step, computed in double precision.
  for (const double t0 : {5000.0, 90000.0}) {
    std::vector<float> t = stored_times(20000, 0.01, t0);
    const std::int32_t n = static_cast<std::int32_t>(t.size());
    const double mean = (static_cast<double>(t.back()) - t.front()) / (n - 1);
    EXPECT_EQ(first_step(view(t), n), mean);
    EXPECT_NEAR(mean, 0.01, 1e-6);
    EXPECT_NE(t[1] - t[0], static_cast<float>(mean));
    float dteq = 0;
    std::int32_t neq = 0;
    EQSTEP(view(t), n, dteq, neq);
    EXPECT_EQ(neq, n) << t0;
    EXPECT_TRUE(same_bits(dteq, static_cast<float>(mean))) << t0 << ": " << dteq;
  }
  // Near 0 the stored first step stands.
  std::vector<float> early = stored_times(100, 0.01, 1.0);
  EXPECT_EQ(first_step(view(early), 100), static_cast<double>(early[1] - early[0]));
}

TEST(EqStep, UnevenStaysUnevenWithTheLargestStoredStep) {
  // Steps of 1, 1, 1.02: the 2 % test is strict, the rule as written.
  std::vector<float> t = {0.0f, 1.0f, 2.0f, 3.02f};
  float dteq = 0, rd = 0;
  std::int32_t neq = 0, rn = 0;
  EQSTEP(view(t), 4, dteq, neq);
  ASSERT_TRUE(reference_eqstep(t, rd, rn));
  EXPECT_TRUE(same_bits(dteq, rd));
  EXPECT_TRUE(same_bits(dteq, t[3] - t[2]));
  EXPECT_EQ(neq, rn);
  EXPECT_EQ(neq, 3);

  // Where the spacing matters, a step beyond the allowance still makes the
  // series uneven, and the grid step is the largest step as stored.
  struct Case {
    const char* what;
    std::vector<float> t;
  };
  std::vector<float> last_step = stored_times(18001, 0.5);
  last_step.back() += 0.02f;  // a last step of 0.52 where the spacing is 2^-10
  std::vector<float> long_gap = stored_times(600'000, 0.01);
  for (std::size_t i = 500'000; i < long_gap.size(); ++i) long_gap[i] += 0.01f;
  const std::vector<Case> cases = {
      {"a last step of 0.52 after steps of 0.5", last_step},
      {"a step of 0.02 after 5000 s of 0.01", long_gap},
  };
  for (const Case& c : cases) {
    std::vector<float> times = c.t;
    const std::int32_t n = static_cast<std::int32_t>(times.size());
    float dmax = 0.0f;
    for (std::int32_t i = 0; i + 1 < n; ++i) dmax = std::max(dmax, times[i + 1] - times[i]);
    EQSTEP(view(times), n, dteq, neq);
    EXPECT_TRUE(same_bits(dteq, dmax)) << c.what << ": " << dteq << " " << dmax;
    EXPECT_LT(neq + 1, n) << c.what;
  }
}

std::vector<float> pairs_of(const std::vector<float>& x, const std::vector<float>& y) {
  std::vector<float> p(2 * x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    p[2 * i] = x[i];
    p[2 * i + 1] = y[i];
  }
  return p;
}

TEST(Linint, SegmentsAndExtrapolation) {
  std::vector<float> tab = pairs_of({1.0f, 2.0f, 4.0f}, {10.0f, 20.0f, 0.0f});
  RVec t = view(tab);
  EXPECT_EQ(LININT(1.5f, t, 3), 15.0f);
  EXPECT_EQ(LININT(3.0f, t, 3), 10.0f);
  EXPECT_EQ(LININT(2.0f, t, 3), 20.0f);   // a = x(2): the segment ending there
  EXPECT_EQ(LININT(0.0f, t, 3), 0.0f);    // along the first segment
  EXPECT_EQ(LININT(5.0f, t, 3), -10.0f);  // along the last segment
  EXPECT_EQ(LININT(1.0f, t, 1), kNoInterpolation);
  EXPECT_TRUE(std::isnan(LININT(std::numeric_limits<float>::quiet_NaN(), t, 3)));
}

TEST(Eqtser, ResumedSearchGivesLinintValuesOnRandomTables) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> gap(1e-4f, 0.5f), val(-100.0f, 100.0f);
  for (int c = 0; c < 40; ++c) {
    const std::int32_t n = 2 + static_cast<std::int32_t>(rng() % 3000);
    std::vector<float> x(n), y(n);
    float at = (c % 3 == 0) ? 0.37f : 0.0f;  // some tables start after 0
    for (std::int32_t i = 0; i < n; ++i) {
      x[i] = at;
      at += (c % 5 == 0 && i % 7 == 0) ? 3.0f * gap(rng) : gap(rng);
      y[i] = val(rng);
    }
    const std::vector<float> tab = pairs_of(x, y);
    std::vector<float> tabc = tab;
    // A grid running past the end of the table (extrapolation) and one
    // ending inside it.
    const float dteq = (x[n - 1] / static_cast<float>(n)) * (c % 2 ? 1.3f : 0.7f);
    const std::int32_t neq = n;
    std::vector<float> ys = y;
    EQTSER(view(ys), view(x), n, dteq, neq);
    float tau = 0.0f;
    for (std::int32_t k = 0; k < neq; ++k) {
      const float expect = LININT(tau, view(tabc), n);
      ASSERT_TRUE(same_bits(ys[k], expect)) << "case " << c << " k " << k;
      tau = tau + dteq;
    }
  }
}

TEST(Eqtser, EightUnevenTimesOntoTheGrid) {
  std::vector<float> t = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  std::vector<float> y = {0.0f, 1.0f, 3.0f, 4.0f, 6.0f, 7.0f, 9.0f, 10.0f};
  float dteq = 0;
  std::int32_t neq = 0;
  EQSTEP(view(t), 8, dteq, neq);
  EQTSER(view(y), view(t), 8, dteq, neq);
  ASSERT_EQ(neq, 6);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(y[k], 2.0f * static_cast<float>(k), 1e-4f) << k;
  EXPECT_EQ(y[6], 9.0f);  // beyond the grid: untouched
}

[[noreturn]] void throwing_exit(int status) { throw status; }

TEST(Eqtser, MoreThanTheTableHoldsStopsWithTheThreeLines) {
  ScratchDir dir;
  std::vector<float> t(kMaxResampleSteps + 1), y(kMaxResampleSteps + 1, 1.0f);
  for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(i);
  plat::ExitHook old = plat::set_exit_hook(throwing_exit);
  int status = -1;
  try {
    EQTSER(view(y), view(t), kMaxResampleSteps + 1, 1.0f, 10);
  } catch (int s) {
    status = s;
  }
  plat::set_exit_hook(old);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(read_file("fort.40"),
            " Max Step Exceeded  \n"
            " Actual no of steps:    500001\n"
            " Max Available     :    500000\n");
}

TEST(Ampcut, SquareRootsAndTailCut) {
  std::vector<float> p = {0.0f, 4.0f, 1.0f, 100.0f, 2.0f, 1.0f, 3.0f, 0.0001f, 4.0f, 0.0f};
  std::int32_t nout = 5;
  AMPCUT(view(p), nout, 0.005f);
  // Amplitudes 2, 10, 1, 0.01, 0: the last with 0.01/10 >= 0.005 is the 3rd.
  EXPECT_EQ(nout, 3);
  EXPECT_EQ(p[1], 2.0f);
  EXPECT_EQ(p[3], 10.0f);
  EXPECT_EQ(p[5], 1.0f);
  EXPECT_NEAR(p[7], 0.01f, 1e-7f);
}

// The cut keeps the last pair whose ratio to the peak is at least the
// threshold: a ratio of exactly 0.005 stays, one just below it goes.
TEST(Ampcut, RatioOfExactlyTheThresholdIsKept) {
  const float below = 127.0f / 128.0f;  // its square and root are exact
  ASSERT_EQ(1.0f / 200.0f, 0.005f);
  ASSERT_LT(below / 200.0f, 0.005f);
  struct Case {
    float last;  // amplitude of the last pair; the peak is 200
    std::int32_t nout;
  } cases[] = {{1.0f, 3}, {below, 2}};
  for (const Case& c : cases) {
    std::vector<float> p = {0.0f, 40000.0f, 1.0f, 9.0f, 2.0f, c.last * c.last};
    std::int32_t nout = 3;
    AMPCUT(view(p), nout, 0.005f);
    EXPECT_EQ(nout, c.nout) << c.last;
    EXPECT_EQ(p[5], c.last);
  }
}

TEST(Ampcut, AllZeroSpectrumIsKeptWhole) {
  std::vector<float> p = {0.0f, 0.0f, 1.0f, 0.0f, 2.0f, 0.0f};
  std::int32_t nout = 3;
  AMPCUT(view(p), nout, 0.005f);
  EXPECT_EQ(nout, 3);
  EXPECT_EQ(p[1], 0.0f);
  EXPECT_EQ(p[5], 0.0f);
  std::int32_t none = 0;
  AMPCUT(view(p), none, 0.005f);
  EXPECT_EQ(none, 0);
}

TEST(Copies, GetTsAndCpysgn) {
  // Two results of three steps: column 0 times, columns 1 and 2.
  std::vector<float> all = {0.0f, 0.5f, 1.0f, 1.0f, 2.0f, 3.0f, -1.0f, -2.0f, -3.0f};
  std::vector<float> dst(6, 99.0f);
  std::int32_t nout = 0;
  GETTS(view(all), 2, 3, view(dst), nout);
  EXPECT_EQ(nout, 3);
  EXPECT_EQ(dst, (std::vector<float>{0.0f, -1.0f, 0.5f, -2.0f, 1.0f, -3.0f}));
  std::vector<float> src = {1.0f, -2.0f, 3.0f}, out(3, 0.0f);
  CPYSGN(view(src), view(out), 3, 1);
  EXPECT_EQ(out, src);
  CPYSGN(view(src), view(out), 3, -1);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 2.0f, -3.0f}));
}

}  // namespace
}  // namespace keldar::exptest
