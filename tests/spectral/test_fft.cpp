// The transform, its preparation and the vector kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "bench/fft_reference.h"
#include "platform/context.h"
#include "spectral/fft_internal.h"
#include "spectral/spectral.h"
#include "support/capture.h"

namespace sp = keldar::spectral;
using fft_reference::relative_rms;
using fft_reference::to_complex;
using keldar::plat::RVec;

namespace {

std::vector<float> random_complex(std::int32_t m, unsigned seed) {
  return fft_reference::random_series(2 * static_cast<std::size_t>(m), seed);
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * 4) == 0;
}

}  // namespace

TEST(Npow2, ExponentsOfCounts) {
  struct Case {
    std::int32_t n, k;
  };
  const Case cases[] = {{1, 0},
                        {2, 1},
                        {3, 2},
                        {4, 2},
                        {5, 3},
                        {16, 4},
                        {17, 5},
                        {999, 10},
                        {1000, 10},
                        {1024, 10},
                        {1025, 11},
                        {-1, 0},
                        {-2, 1},
                        {-3, 1},
                        {-1000, 9},
                        {-1024, 10},
                        {-1025, 10},
                        {1 << 30, 30},
                        {(1 << 30) + 1, 31},
                        {std::numeric_limits<std::int32_t>::max(), 31},
                        {std::numeric_limits<std::int32_t>::min(), 31},
                        {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(sp::NPOW2(c.n), c.k) << "n = " << c.n;
}

TEST(Kernels, StridedCopyZeroSumAdd) {
  std::vector<float> x = {1, 2, 3, 4, 5, 6};
  std::vector<float> y(12, -7.0f);
  sp::VCOPY(3, RVec::of(x), 2, RVec::of(y), 3);  // x(1), x(3), x(5) -> y(1), y(4), y(7)
  EXPECT_EQ(y, (std::vector<float>{1, -7, -7, 3, -7, -7, 5, -7, -7, -7, -7, -7}));
  sp::VZERO(2, RVec::of(y), 3);
  EXPECT_EQ(y[0], 0.0f);
  EXPECT_EQ(y[3], 0.0f);
  EXPECT_EQ(y[6], 5.0f);
  std::vector<float> c(8, 9.0f);  // four complex values
  sp::CZERO(2, RVec::of(c), 2);   // complex elements 1 and 3
  EXPECT_EQ(c, (std::vector<float>{0, 0, 9, 9, 0, 0, 9, 9}));
  // y(1+2(i-1)) = 0.5 + x(i) in ascending order on one vector: x(3) is
  // read after y(3) = x(3) was written.
  sp::VADDS(3, 0.5f, RVec::of(x), 1, RVec::of(x), 2);
  EXPECT_EQ(x, (std::vector<float>{1.5f, 2, 2.5f, 4, 3.0f, 6}));
  // Counts below 1 change nothing.
  std::vector<float> keep = x;
  sp::VCOPY(0, RVec::of(keep), 1, RVec::of(x), 1);
  sp::VZERO(-1, RVec::of(x), 1);
  sp::CZERO(0, RVec::of(c), 1);
  sp::VADDS(0, 1.0f, RVec::of(x), 1, RVec::of(x), 1);
  EXPECT_EQ(x, keep);
}

TEST(Kernels, SumAccumulatesInDouble) {
  // In single precision 2^24 + 1 + 1 stays 2^24; the double sum is exact.
  std::vector<float> x = {16777216.0f, 1.0f, 1.0f};
  float s = -1;
  sp::VSUM(3, s, RVec::of(x), 1);
  EXPECT_EQ(s, 16777218.0f);
  sp::VSUM(0, s, RVec::of(x), 1);
  EXPECT_EQ(s, 0.0f);
  std::vector<float> y = {1, 100, 2, 100, 3};
  sp::VSUM(3, s, RVec::of(y), 2);
  EXPECT_EQ(s, 6.0f);
}

TEST(Twiddle, QuarterPointsExactAndSymmetric) {
  double re, im;
  sp::detail::twiddle(0, 8, re, im);
  EXPECT_EQ(re, 1.0);
  EXPECT_EQ(im, 0.0);
  sp::detail::twiddle(4, 8, re, im);  // exp(-i pi/2)
  EXPECT_EQ(re, 0.0);
  EXPECT_EQ(im, -1.0);
  double r1, i1, r2, i2;
  sp::detail::twiddle(2, 8, r1, i1);  // exp(-i pi/4)
  sp::detail::twiddle(6, 8, r2, i2);  // exp(-3 i pi/4)
  EXPECT_EQ(r1, -r2);
  EXPECT_EQ(i1, i2);
  EXPECT_EQ(r1, -i1);
  // Doubling index and length gives the same value.
  for (std::int64_t j = 0; j < 512; ++j) {
    sp::detail::twiddle(j, 512, r1, i1);
    sp::detail::twiddle(2 * j, 1024, r2, i2);
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(i1, i2);
    const double a = -M_PI * static_cast<double>(j) / 512.0;
    EXPECT_NEAR(r1, std::cos(a), 1e-15);
    EXPECT_NEAR(i1, std::sin(a), 1e-15);
  }
}

// Every value of the table is the twiddle factor rounded once, as the
// textbook loops compute it where they use it; the largest table holds
// every angle of the smaller ones.
TEST(Twiddle, TableHoldsEachFactorRounded) {
  for (int k : {1, 2, 3, 4, 5, 11, 22}) {
    sp::detail::release_fft_tables();
    const float* table = sp::detail::twiddle_table(k);
    ASSERT_NE(table, nullptr) << k;
    std::int64_t wrong = 0;
    for (std::int64_t h = 1; h < (std::int64_t{1} << k); h *= 2) {
      for (std::int64_t j = 0; j < h; ++j) {
        double re, im;
        sp::detail::twiddle(j, h, re, im);
        const float want[2] = {static_cast<float>(re), static_cast<float>(im)};
        const float got[2] = {table[2 * (h - 1) + j], table[2 * (h - 1) + h + j]};
        if (std::memcmp(want, got, sizeof want) != 0 && wrong++ == 0)
          ADD_FAILURE() << "k " << k << ", h " << h << ", j " << j << ": " << got[0] << " "
                        << got[1] << " for " << want[0] << " " << want[1];
      }
    }
    EXPECT_EQ(wrong, 0) << k;
  }
  sp::detail::release_fft_tables();
}

TEST(Fftrd2, SmallLengthsByHand) {
  std::vector<float> one = {3.0f, -2.0f};
  sp::FFTRD2(RVec::of(one), 1);
  EXPECT_EQ(one, (std::vector<float>{3.0f, -2.0f}));
  std::vector<float> two = {1.0f, 0.0f, 3.0f, 0.0f};
  sp::FFTRD2(RVec::of(two), 2);
  EXPECT_EQ(two, (std::vector<float>{2.0f, 0.0f, -1.0f, 0.0f}));
  // An impulse at position 1 of 8: X(j) = exp(-2 pi i j / 8) / 8.
  std::vector<float> imp(16, 0.0f);
  imp[2] = 1.0f;
  sp::FFTRD2(RVec::of(imp), 8);
  for (int j = 0; j < 8; ++j) {
    EXPECT_NEAR(imp[2 * j], std::cos(-2 * M_PI * j / 8) / 8, 1e-8) << j;
    EXPECT_NEAR(imp[2 * j + 1], std::sin(-2 * M_PI * j / 8) / 8, 1e-8) << j;
  }
}

TEST(Fftrd2, NotAPowerOfTwoLeavesDataAlone) {
  std::vector<float> v = {1, 2, 3, 4, 5, 6};
  const std::vector<float> keep = v;
  sp::FFTRD2(RVec::of(v), 3);
  sp::FFTRD2(RVec::of(v), 0);
  sp::FFTRD2(RVec::of(v), -2);
  EXPECT_EQ(v, keep);
}

// The blocked transform evaluates exactly the butterflies of the textbook
// loops, so the two agree bit for bit at every length, across the block and
// strip boundaries of the blocked form.
// Both vector widths are checked (the wide one where the processor has it).
TEST(Fftrd2, EqualsTextbookLoopsBitForBit) {
  for (const bool wide : {false, true}) {
    if (!sp::detail::use_wide_vectors(wide)) continue;
    for (int k = 0; k <= 18; ++k) {
      const std::int32_t m = 1 << k;
      std::vector<float> a = random_complex(m, 100 + k);
      std::vector<float> b = a;
      sp::FFTRD2(RVec::of(a), m);
      sp::detail::fft_plain(RVec::of(b), m);
      EXPECT_TRUE(same_bits(a, b)) << "m = " << m << (wide ? " wide" : " base");
    }
  }
  sp::detail::use_wide_vectors(true);
}

// Inputs far from the unit range: scaling by 1/m, tiny and huge values.
TEST(Fftrd2, EqualsTextbookLoopsOnExtremeValues) {
  const std::int32_t m = 1 << 12;
  for (const float mag : {1e-30f, 1e30f, 3e38f}) {
    std::vector<float> a = random_complex(m, 9);
    for (auto& f : a) f *= mag;
    std::vector<float> b = a;
    sp::FFTRD2(RVec::of(a), m);
    sp::detail::fft_plain(RVec::of(b), m);
    EXPECT_TRUE(same_bits(a, b)) << mag;
  }
}

TEST(Fftrd2, SameResultAfterTableRebuilt) {
  const std::int32_t m = 1 << 12;
  const std::vector<float> in = random_complex(m, 7);
  std::vector<float> a = in, b = in, big(2 << 16, 0.0f);
  sp::detail::release_fft_tables();
  sp::FFTRD2(RVec::of(a), m);          // table built for 2^12
  sp::FFTRD2(RVec::of(big), 1 << 16);  // rebuilt larger
  sp::FFTRD2(RVec::of(b), m);          // uses the larger table
  EXPECT_TRUE(same_bits(a, b));
}

// Transforms in two contexts on two threads at once, each growing its own
// table, give the bits of the transforms on one thread.
TEST(Fftrd2, TwoContextsOnTwoThreads) {
  const auto transforms = [](unsigned seed, std::vector<std::vector<float>>& out) {
    keldar::plat::Context c;
    keldar::plat::ContextScope in(c);
    for (int k = 10; k <= 16; ++k) {
      out.push_back(random_complex(1 << k, seed + k));
      sp::FFTRD2(RVec::of(out.back()), 1 << k);
    }
  };
  std::vector<std::vector<float>> alone_one, alone_two, one, two;
  transforms(1, alone_one);
  transforms(2, alone_two);
  std::thread a(transforms, 1, std::ref(one)), b(transforms, 2, std::ref(two));
  a.join();
  b.join();
  ASSERT_EQ(one.size(), alone_one.size());
  ASSERT_EQ(two.size(), alone_two.size());
  for (std::size_t i = 0; i < one.size(); ++i) {
    EXPECT_TRUE(same_bits(one[i], alone_one[i])) << "first thread, transform " << i;
    EXPECT_TRUE(same_bits(two[i], alone_two[i])) << "second thread, transform " << i;
  }
}

// Relative RMS error against a double-precision transform: a few single
// roundings per value (the table holds each twiddle with one rounding).
TEST(Fftrd2, AccuracyAgainstDoublePrecision) {
  for (int k : {10, 16, 18}) {
    const std::int32_t m = 1 << k;
    std::vector<float> a = random_complex(m, 31 + k);
    const auto ref = fft_reference::double_fft(a);  // the unscaled result divided by m
    sp::FFTRD2(RVec::of(a), m);
    const double err = relative_rms(to_complex(a), ref);
    EXPECT_LT(err, 4e-7) << "m = " << m;
  }
}

TEST(Fftrd2, MatchesDirectSumOnSmallLengths) {
  for (int k = 0; k <= 7; ++k) {
    const std::int32_t m = 1 << k;
    std::vector<float> a = random_complex(m, 5 + k);
    auto ref = fft_reference::direct_dft(to_complex(a));
    for (auto& c : ref) c /= m;
    sp::FFTRD2(RVec::of(a), m);
    EXPECT_LT(relative_rms(to_complex(a), ref), 2e-7) << "m = " << m;
  }
}

// ---------------------------------------------------------------------
// Preparation and COMFFT.

TEST(Tsprep, RemovesMeanAppendsZerosGivesFactor) {
  std::vector<float> wr = {1, 2, 3, 4, 9, 9, 9, 9};
  float fac1 = 0;
  sp::TSPREP(RVec::of(wr), 4, 4, fac1);
  EXPECT_EQ(wr, (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f, 0, 0, 0, 0}));
  EXPECT_EQ(fac1, 2.0f);
  std::vector<float> c = {2, 2, 2};
  sp::TSPREP(RVec::of(c), 3, 0, fac1);
  EXPECT_EQ(c, (std::vector<float>{0, 0, 0}));
  EXPECT_EQ(fac1, 1.0f);
}

// The mean comes from the sum stored in single precision: 28777745 rounds
// to 28777744, whose third is -9592581 as a float; the unrounded sum would
// give -9592582. The mean is added to every value in single precision.
TEST(Tsprep, MeanFromTheSumInSinglePrecision) {
  std::vector<float> wr = {-12.0f, 13.0f, 28777744.0f, 5.0f};
  float fac1 = 0;
  sp::TSPREP(RVec::of(wr), 3, 1, fac1);
  const float a = -9592581.0f;
  EXPECT_EQ(wr[0], -12.0f + a);
  EXPECT_EQ(wr[1], 13.0f + a);
  EXPECT_EQ(wr[2], 28777744.0f + a);
  EXPECT_EQ(wr[3], 0.0f);
  EXPECT_EQ(fac1, static_cast<float>(4.0 / 3.0));
}

namespace {

struct ComfftRun {
  std::int32_t np = -5, m = -5, iflag = -5;
  float fac1 = -5.0f;
  std::vector<float> wr, wc;
};

ComfftRun run_comfft(const std::vector<float>& x, std::int32_t n, float dt, std::size_t l,
                     int lu = 0) {
  ComfftRun r;
  r.wr.assign(l, 77.0f);
  r.wc.assign(2 * l, 77.0f);
  std::vector<float> xs = x;
  const float e = static_cast<float>(static_cast<double>(n) * dt);
  sp::COMFFT(RVec::of(xs), n, dt, e, RVec::of(r.wr), RVec::of(r.wc), r.np, r.m, r.fac1, lu,
             r.iflag);
  return r;
}

}  // namespace

TEST(Comfft, SeriesOneToFour) {
  const ComfftRun r = run_comfft({1, 2, 3, 4}, 4, 1.0f, 8);
  EXPECT_EQ(r.iflag, 0);
  EXPECT_EQ(r.np, 4);
  EXPECT_EQ(r.m, 4);
  EXPECT_EQ(r.fac1, 1.0f);
  EXPECT_EQ(std::vector<float>(r.wr.begin(), r.wr.begin() + 4),
            (std::vector<float>{-1.5f, -0.5f, 0.5f, 1.5f}));
  const float expect[8] = {0, 0, -0.5f, 0.5f, -0.5f, 0, -0.5f, -0.5f};
  for (int k = 0; k < 8; ++k) EXPECT_NEAR(r.wc[k], expect[k], 1e-7) << k;
}

TEST(Comfft, WindowAndLengthFromEndTime) {
  struct Case {
    std::int32_t n;
    float dt;
    std::int32_t np, m;
  };
  // N*DT in single precision divided by DT in double truncates: 100/0.1
  // and 0.5/0.1 fall just short of 1000 and 5.
  const Case cases[] = {{1000, 0.1f, 999, 1024}, {5, 0.1f, 4, 4},    {1024, 1.0f, 1024, 1024},
                        {1, 1.0f, 1, 1},         {16, 1.0f, 16, 16}, {3, 0.5f, 3, 4},
                        {7, -0.25f, 7, 8}};
  for (const Case& c : cases) {
    const auto x = fft_reference::random_series(static_cast<std::size_t>(c.n), 3);
    const ComfftRun r = run_comfft(x, c.n, c.dt, 2048);
    EXPECT_EQ(r.iflag, 0) << c.n;
    EXPECT_EQ(r.np, c.np) << c.n;
    EXPECT_EQ(r.m, c.m) << c.n;
    EXPECT_EQ(r.fac1, static_cast<float>(static_cast<double>(c.m) / c.np)) << c.n;
    for (std::int32_t k = c.np; k < c.m; ++k) EXPECT_EQ(r.wr[k], 0.0f);
    EXPECT_EQ(r.wr[c.m], 77.0f) << "nothing written behind the transform length";
  }
}

TEST(Comfft, SingleValueGivesZeroCoefficient) {
  const ComfftRun r = run_comfft({5.0f}, 1, 1.0f, 2);
  EXPECT_EQ(r.iflag, 0);
  EXPECT_EQ(r.np, 1);
  EXPECT_EQ(r.m, 1);
  EXPECT_EQ(r.fac1, 1.0f);
  EXPECT_EQ(r.wc[0], 0.0f);
  EXPECT_EQ(r.wc[1], 0.0f);
}

TEST(Comfft, HugeQuotientTakesWholeSeries) {
  std::vector<float> x = {1, 2, 3};
  std::vector<float> wr(4, 0), wc(8, 0);
  std::int32_t np = 0, m = 0, iflag = 0;
  float fac1 = 0;
  sp::COMFFT(RVec::of(x), 3, 1e-30f, 1e30f, RVec::of(wr), RVec::of(wc), np, m, fac1, 0, iflag);
  EXPECT_EQ(iflag, 0);
  EXPECT_EQ(np, 3);
  sp::COMFFT(RVec::of(x), 3, 1.0f, std::numeric_limits<float>::quiet_NaN(), RVec::of(wr),
             RVec::of(wc), np, m, fac1, 0, iflag);
  EXPECT_EQ(iflag, 0);
  EXPECT_EQ(np, 3);
  EXPECT_EQ(m, 4);
}

TEST(Comfft, FailuresWriteTheirMessageOnly) {
  struct Case {
    std::int32_t n;
    float dt;
    const char* text;
  };
  const Case cases[] = {
      {10, 0.0f, " ZERO SAMPLING INTERVAL FOR CHANNEL X/excitation\n\n"},
      {10, -0.0f, " ZERO SAMPLING INTERVAL FOR CHANNEL X/excitation\n\n"},
      {0, 0.0f, " ZERO SAMPLING INTERVAL FOR CHANNEL X/excitation\n\n"},
      {0, 0.1f, " ZERO LENGTH TIME SERIES FOR CHANNEL X/excitation\n\n"},
      {-3, 1.0f, " ZERO LENGTH TIME SERIES FOR CHANNEL X/excitation\n\n"},
  };
  for (const Case& c : cases) {
    keldar::testsupport::UnitCapture cap(17);
    const ComfftRun r = run_comfft({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, c.n, c.dt, 16, 17);
    EXPECT_EQ(r.iflag, 1);
    EXPECT_EQ(cap.text(), c.text) << c.n << " " << c.dt;
    EXPECT_EQ(r.np, -5);
    EXPECT_EQ(r.m, -5);
    EXPECT_EQ(r.fac1, -5.0f);
    EXPECT_EQ(r.wr, std::vector<float>(16, 77.0f));
    EXPECT_EQ(r.wc, std::vector<float>(32, 77.0f));
  }
  // Units up to 5 get no message.
  keldar::testsupport::UnitCapture cap(17);
  const ComfftRun r = run_comfft({1}, 1, 0.0f, 2, 5);
  EXPECT_EQ(r.iflag, 1);
  EXPECT_EQ(cap.text(), "");
}
