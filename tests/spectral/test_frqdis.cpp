// The frequency distribution: scratch arrays, smoothing, messages, pairs.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <string_view>
#include <vector>

#include "bench/fft_reference.h"
#include "dms/dms.h"
#include "platform/workarray.h"
#include "resultsdb/opening.h"
#include "spectral/spectral.h"
#include "support/capture.h"
#include "support/work.h"

namespace sp = keldar::spectral;
namespace plat = keldar::plat;
using plat::RVec;

namespace {

// The unit that the capture listens on and that FRQDIS is told to write to. It has to lie above 5,
// because FRQDIS prints nothing for lower units and the log comparisons would then see empty text.
constexpr int kLog = 17;

// The logs are compared whole with EXPECT_EQ, so the padding to five columns and the closing blank
// line count. NF is m/2 in integers, which makes it 0 for a transform of length 1.
std::string transform_message(int nf) {
  char buf[200];
  std::snprintf(buf, sizeof buf,
                " -- Fourier transform of channel Channel - 1  computed\n"
                "    Number of frequencies...........NF=%5d\n\n",
                nf);
  return buf;
}
// NS may be 0: this message is expected even when the series is too short for any density. The
// half bandwidth is a fixed 5 here and ties in with the 5s and the 11 = 2*5 + 1 in the formulas
// below.
std::string spectrum_message(int ns) {
  char buf[300];
  std::snprintf(buf, sizeof buf,
                " -- Auto-spectrum of channel Channel - 1  computed (one-sided)\n"
                "    Number of spectral lines........NS=%5d\n"
                "    Smoothing filter half bandwith..NB=    5\n\n",
                ns);
  return buf;
}

// The densities by the closed formulas, from a direct DFT in double
// precision of the mean-removed series of np values extended to m.
std::vector<double> closed_form(const std::vector<float>& x, int np, int m, float dt) {
  // Only the first np values enter the mean. With n = 33 and np = 32 the last value of x plays no
  // part, and the zeros up to m are not counted either.
  double mean = 0;
  for (int k = 0; k < np; ++k) mean += x[k];
  mean /= np;
  std::vector<std::complex<double>> y(m, 0.0);
  for (int k = 0; k < np; ++k) y[k] = x[k] - mean;
  const auto Y = fft_reference::direct_dft(y);
  auto p = [&](int j) { return std::norm(Y[j]); };
  const int ns = (m / 2) / 5;
  // AUTSPC scales by 2*fac1/(11*df0) with fac1 = m/np and df0 = 1/(m*dt), that is
  // 2*m*m*dt/(11*np). Its coefficients are already divided by m, so the squares carry 1/(m*m). The
  // DFT here is unscaled, which leaves 2*dt/(11*np).
  const double f = 2.0 * dt / (11.0 * np);
  std::vector<double> s;
  if (ns < 1) return s;
  double s0 = p(0);
  for (int j = 1; j <= 5; ++j) s0 += 2 * p(j);
  s.push_back(f * s0);
  for (int l = 1; l < ns; ++l) {
    double sl = 0;
    for (int j = 5 * l - 5; j <= 5 * l + 5; ++j) sl += p(j);
    s.push_back(f * sl);
  }
  return s;
}

// A work array with the data management and the program's declared names.
using keldar::testsupport::BookedWork;
// Enough for the largest length booked in these tests: n = 16384 has bound 32768 and needs about
// 29 * 32768 = 950272 words. A longer series would need a larger work array.
constexpr std::int64_t kWords = 1'000'000;

// nout starts at -9 so that a test can tell "never written" from a count of 0. ierr starts at 0,
// so a 0 afterwards means only that no failure was reported.
struct Result {
  std::int32_t nout = -9, ierr = 0;
  std::vector<float> out;
  std::string log;
};

// Runs FRQDIS once on its own copy of x and collects what it writes on kLog. The caller passes the
// work array, so successive calls on the same one see the arrays booked earlier. n may be smaller
// than x.size(), which lets one series serve several lengths.
Result frqdis(BookedWork& work, std::vector<float> x, float dt, std::int32_t n, int lu = kLog) {
  Result r;
  // Room for x.size()/5 + 1 pairs of frequency and density. The transform length m is less than
  // twice the number of values used, so (m/2)/5 fits: 1000 values give room for 201 pairs, of
  // which 102 are filled.
  r.out.assign(2 * (x.size() / 5 + 1), -1.0f);
  std::vector<float> dts = {dt, dt};
  keldar::testsupport::UnitCapture cap(kLog);
  sp::FRQDIS(work.w, RVec::of(x), RVec::of(dts), n, RVec::of(r.out), r.nout, lu, r.ierr);
  r.log = cap.text();
  return r;
}

}  // namespace

TEST(Autspc, SmoothsEveryFifthLineWithOneSidedFactor) {
  const std::int32_t m = 32;  // 17 raw lines, NS = 3
  std::vector<float> wc(2 * m);
  for (int j = 0; j < m; ++j) {
    // All values are multiples of 1/8, so the squares and their sums are exact in single
    // precision. The comparisons with EXPECT_EQ therefore do not depend on the order of the
    // additions.
    wc[2 * j] = 0.25f * static_cast<float>(j % 7) - 0.5f;
    wc[2 * j + 1] = 0.125f * static_cast<float>(j % 3);
  }
  std::vector<float> wr(m, 99.0f), s(8, -1.0f);
  std::int32_t ns = -1;
  float df = -1;
  const float dt = 0.5f, fac1 = 1.25f;
  sp::AUTSPC(RVec::of(wc), m, dt, 5, fac1, RVec::of(wr), RVec::of(s), ns, df);
  EXPECT_EQ(ns, 3);
  std::vector<float> p(17);
  for (int j = 0; j <= 16; ++j) {
    p[j] = wc[2 * j] * wc[2 * j] + wc[2 * j + 1] * wc[2 * j + 1];
    EXPECT_EQ(wr[j], p[j]) << j;
  }
  EXPECT_EQ(wr[17], 99.0f) << "only the raw lines 0..m/2 are written";
  // df0 = 1/16 is the spacing of the raw lines. The densities lie five raw lines apart, so df =
  // 0.3125, and the factor c comes to 2.5/0.6875, about 3.64.
  const float df0 = static_cast<float>(1.0 / (32.0 * 0.5));
  EXPECT_EQ(df, static_cast<float>(5.0 * df0));
  const double c = 2.0 * 1.25 / (11.0 * df0);
  double side = 0;
  for (int j = 1; j <= 5; ++j) side += p[j];
  EXPECT_EQ(s[0], static_cast<float>(c * static_cast<float>(p[0] + 2.0 * side)));
  for (int l = 1; l < 3; ++l) {
    double sum = 0;
    for (int j = 5 * l - 5; j <= 5 * l + 5; ++j) sum += p[j];
    EXPECT_EQ(s[l], static_cast<float>(c * static_cast<float>(sum))) << l;
  }
  EXPECT_EQ(s[3], -1.0f);
}

// The longest case, m = 8, has m/2 = 4, and 4/5 is 0 in integers. At least m = 16 is needed for
// one density.
TEST(Autspc, FewLinesGiveNoDensities) {
  for (std::int32_t m : {1, 2, 4, 8}) {
    std::vector<float> wc(2 * m, 1.0f), wr(m + 1, 0.0f), s(2, -1.0f);
    std::int32_t ns = -1;
    float df = 0;
    sp::AUTSPC(RVec::of(wc), m, 1.0f, 5, 1.0f, RVec::of(wr), RVec::of(s), ns, df);
    EXPECT_EQ(ns, 0) << m;
    EXPECT_EQ(s[0], -1.0f) << m;
  }
}

// Random series against a direct double-precision DFT and the closed
// formulas for S(0) and S(l).
TEST(Frqdis, RandomSeriesMatchClosedFormulas) {
  struct Case {
    std::int32_t n;
    float dt;
    std::int32_t np, m;
  };
  // np and m follow from the truncated quotient of end time and interval, not from n. For n = 33
  // at 0.1 the quotient falls just below 33, so np = 32, which is itself a power of two, and m
  // stays 32 instead of 64.
  const Case cases[] = {{16, 1.0f, 16, 16},     {37, 0.25f, 37, 64}, {100, 0.01f, 100, 128},
                        {7, 0.1f, 6, 8},        {33, 0.1f, 32, 32},  {300, 2.0f, 300, 512},
                        {1000, 0.1f, 999, 1024}};
  for (const Case& c : cases) {
    BookedWork work(kWords, kLog);
    const auto x = fft_reference::random_series(static_cast<std::size_t>(c.n), 40 + c.n, -3, 5);
    const Result r = frqdis(work, x, c.dt, c.n);
    const int ns = (c.m / 2) / 5;
    ASSERT_EQ(r.nout, ns) << c.n;
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.log, transform_message(c.m / 2) + spectrum_message(ns)) << c.n;
    const auto ref = closed_form(x, c.np, c.m, c.dt);
    double smax = 0;
    for (double v : ref) smax = std::max(smax, v);
    const float df = static_cast<float>(5.0 * static_cast<float>(1.0 / (c.m * double{c.dt})));
    for (int k = 0; k < ns; ++k) {
      EXPECT_EQ(r.out[2 * k], static_cast<float>(k * static_cast<double>(df))) << c.n << " " << k;
      // The tolerance is tied to the largest density and not to the line itself, since rounding in
      // the single-precision transform spreads over all lines and a small line may carry a large
      // relative error.
      EXPECT_NEAR(r.out[2 * k + 1], ref[k], 2e-6 * smax) << c.n << " line " << k;
    }
  }
}

TEST(Frqdis, ThousandValuesAtOneTenth) {
  BookedWork work(kWords, kLog);
  const auto x = fft_reference::random_series(1000, 1);
  const Result r = frqdis(work, x, 0.1f, 1000);
  // 1000 values at 0.1 use 999, extended to 1024; 512 raw lines divided by 5 give 102.
  EXPECT_EQ(r.nout, 102);
  EXPECT_EQ(r.log, transform_message(512) + spectrum_message(102));
  const float df = static_cast<float>(5.0 * static_cast<float>(1.0 / (1024 * double{0.1f})));
  EXPECT_EQ(r.out[2 * 101], static_cast<float>(101.0 * df));
  EXPECT_NEAR(r.out[2 * 101], 101 * 5 / 102.4, 1e-4);
}

// The whole chain written out step by step on the coefficients of the
// transform: end time in single precision, the truncated double quotient,
// the mean from the single-precision sum, FAC1, the periodogram, the
// double-precision sums rounded before the product, the pairs. Bit for bit.
TEST(Frqdis, PairsFollowTheOperationOrderBitForBit) {
  const std::int32_t n = 1000;
  const float dt = 0.1f;
  const auto x = fft_reference::random_series(n, 77, -2, 9);
  BookedWork work(kWords, kLog);
  const Result r = frqdis(work, x, dt, n);
  const float e = static_cast<float>(n * static_cast<double>(dt));
  const auto np = static_cast<std::int32_t>(static_cast<double>(e) / static_cast<double>(dt));
  ASSERT_EQ(np, 999);
  const std::int32_t m = 1024;
  double sum = 0;
  for (int k = 0; k < np; ++k) sum += x[k];
  // The sum is rounded to single precision before the division, and the quotient once more after
  // it. Dropping either cast can change the last bit of every value.
  const float a = static_cast<float>(-(static_cast<double>(static_cast<float>(sum)) / np));
  std::vector<float> wc(2 * m, 0.0f);
  // The series is real, so only the even slots are filled. Elements 999..1023 keep their zeros and
  // form the extension to m.
  for (int k = 0; k < np; ++k) wc[2 * k] = x[k] + a;
  const float fac1 = static_cast<float>(static_cast<double>(m) / np);
  sp::FFTRD2(RVec::of(wc), m);
  std::vector<float> p(m / 2 + 1);
  for (int j = 0; j <= m / 2; ++j) p[j] = wc[2 * j] * wc[2 * j] + wc[2 * j + 1] * wc[2 * j + 1];
  const float df0 = static_cast<float>(1.0 / (m * static_cast<double>(dt)));
  const double c = 2.0 * fac1 / (11.0 * df0);
  const float df = static_cast<float>(5.0 * df0);
  const int ns = (m / 2) / 5;
  ASSERT_EQ(r.nout, ns);
  for (int l = 0; l < ns; ++l) {
    double s = 0;
    // p[0] is added after the side lines have been summed. Starting the sum with p[0] could round
    // differently and break the comparison bit for bit.
    if (l == 0) {
      double side = 0;
      for (int j = 1; j <= 5; ++j) side += p[j];
      s = p[0] + 2.0 * side;
    } else {
      for (int j = 5 * l - 5; j <= 5 * l + 5; ++j) s += p[j];
    }
    const float density = static_cast<float>(c * static_cast<float>(s));
    EXPECT_EQ(r.out[2 * l], static_cast<float>(l * static_cast<double>(df))) << l;
    EXPECT_EQ(r.out[2 * l + 1], density) << l;
  }
}

TEST(Frqdis, SixteenValuesGiveOneLineAtZero) {
  BookedWork work(kWords, kLog);
  const auto x = fft_reference::random_series(16, 2);
  const Result r = frqdis(work, x, 1.0f, 16);
  ASSERT_EQ(r.nout, 1);
  EXPECT_EQ(r.out[0], 0.0f);
  const auto ref = closed_form(x, 16, 16, 1.0f);
  EXPECT_NEAR(r.out[1], ref[0], 1e-6 * ref[0]);
  EXPECT_EQ(r.log, transform_message(8) + spectrum_message(1));
}

TEST(Frqdis, ShortSeriesGiveEmptyTableWithBothMessages) {
  struct Case {
    std::int32_t n;
    float dt;
    int nf;
  };
  // The five values at 0.1 shrink to four, so m = 4 and NF = 2. Eight values give four lines,
  // still one short of the five needed for a density.
  for (const Case& c : {Case{4, 1.0f, 2}, Case{5, 0.1f, 2}, Case{8, 1.0f, 4}, Case{1, 1.0f, 0}}) {
    BookedWork work(kWords, kLog);
    const Result r = frqdis(work, {1, 4, 2, 8, 5, 7, 3, 6}, c.dt, c.n);
    EXPECT_EQ(r.nout, 0) << c.n;
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.out[0], -1.0f);
    EXPECT_EQ(r.log, transform_message(c.nf) + spectrum_message(0)) << c.n;
  }
}

// The sums 32 and 400 and the mean 2 are exact in single precision, so every value becomes exactly
// 0 and the densities can be compared with 0 without tolerance. In the second run the extension
// from 200 to 256 adds no step, because the mean is removed first.
TEST(Frqdis, ConstantSeriesHasZeroDensities) {
  BookedWork work(kWords, kLog);
  const Result r = frqdis(work, std::vector<float>(16, 2.0f), 1.0f, 16);
  ASSERT_EQ(r.nout, 1);
  EXPECT_EQ(r.out[1], 0.0f);
  BookedWork work2(kWords, kLog);
  const Result r2 = frqdis(work2, std::vector<float>(200, 2.0f), 0.5f, 200);
  ASSERT_EQ(r2.nout, 25);  // M = 256
  for (int k = 0; k < 25; ++k) EXPECT_EQ(r2.out[2 * k + 1], 0.0f) << k;
}

// A refused transform is not an error for the caller: ierr stays 0 and nout is set to 0. The value
// -1 appears in these tests for failed bookings and for a length that is too large.
TEST(Frqdis, ZeroIntervalGivesOnlyItsMessage) {
  BookedWork work(kWords, kLog);
  const Result r = frqdis(work, {1, 2, 3, 4, 5, 6}, 0.0f, 6);
  EXPECT_EQ(r.nout, 0);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.log, " ZERO SAMPLING INTERVAL FOR CHANNEL X/excitation\n\n");
}

// No values: the smallest bound (2) is booked, the transform refuses the
// empty window, and the arrays can be booked again by a call of bound 2.
TEST(Frqdis, NoValuesBooksSmallestBound) {
  for (std::int32_t n : {0, -7}) {
    BookedWork work(kWords, kLog);
    const Result r = frqdis(work, {1, 2}, 1.0f, n);
    EXPECT_EQ(r.nout, 0);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.log, " ZERO LENGTH TIME SERIES FOR CHANNEL X/excitation\n\n");
    EXPECT_EQ(keldar::dms::DMSINF(work.w, "WR", 1), 2);
    EXPECT_EQ(keldar::dms::DMSINF(work.w, "SMX", 1), 26);
    const Result again = frqdis(work, {3.0f}, 1.0f, 1);  // N = 1: bound 2 as well
    EXPECT_EQ(again.ierr, 0);
    EXPECT_EQ(again.log, transform_message(0) + spectrum_message(0));
  }
}

// The bound of the transform is the smallest power of two above n: it
// doubles at n = 2^k, not at 2^k - 1. The words FRQDIS books, measured in
// the work array, are what frqdis_scratch_words gives, less at most its
// room for the alignment, on both sides of each power of two.
TEST(Frqdis, BookedSizesAtAndBelowPowersOfTwo) {
  const struct {
    std::int32_t n;
    std::int32_t bound;
  } cases[] = {{1, 2},     {2, 4},       {3, 4},       {4, 8},         {255, 256},
               {256, 512}, {1023, 1024}, {1024, 2048}, {16383, 16384}, {16384, 32768}};
  for (const auto& c : cases) {
    BookedWork work(kWords, kLog);
    // Taken before the call so that words already in use in the fresh work array do not count as
    // booked by FRQDIS.
    const std::int64_t before = keldar::dms::DMSSTA(work.w, 4);
    const Result r = frqdis(work, fft_reference::random_series(c.n, 3), 0.01f, c.n);
    ASSERT_EQ(r.ierr, 0) << c.n;
    EXPECT_EQ(keldar::dms::DMSINF(work.w, "WR", 1), c.bound) << c.n;
    EXPECT_EQ(keldar::dms::DMSINF(work.w, "WC", 1), 2 * c.bound) << c.n;
    EXPECT_EQ(keldar::dms::DMSINF(work.w, "SMX", 1), 13 * c.bound) << c.n;
    const std::int64_t booked = keldar::dms::DMSSTA(work.w, 4) - before;
    EXPECT_GE(booked, 29 * static_cast<std::int64_t>(c.bound)) << c.n;
    EXPECT_GE(sp::frqdis_scratch_words(c.n), booked) << c.n;
    EXPECT_LE(sp::frqdis_scratch_words(c.n), booked + 8) << c.n;
  }
}

TEST(Frqdis, ArraysStayBookedAndAreReusedForEqualBound) {
  BookedWork work(kWords, kLog);
  const auto x = fft_reference::random_series(400, 5);
  const Result first = frqdis(work, x, 0.5f, 400);
  // The third inquiry gives 0 for a name that is not booked. The same value after the second call
  // shows that WC kept its place instead of being booked anew.
  const std::int32_t ip = keldar::dms::DMSINF(work.w, "WC", 3);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "WR", 1), 512);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "WC", 1), 1024);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "WC", 2), 2);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "FMX", 1), 3 * 512);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "SMX", 1), 13 * 512);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "CON", 1), 8 * 512);
  const Result second = frqdis(work, x, 0.5f, 400);
  EXPECT_EQ(second.ierr, 0);
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "WC", 3), ip);
  EXPECT_EQ(second.nout, first.nout);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.log, first.log);
}

// 400 values have bound 512 and 1000 values have 1024. An array booked under one length cannot be
// booked again under another, and WR is the first to meet this, so FRQDIS stops before the
// transform and its message.
TEST(Frqdis, OtherBoundFailsAtFirstBooking) {
  BookedWork work(kWords, kLog);
  const Result first = frqdis(work, fft_reference::random_series(400, 5), 0.5f, 400);
  ASSERT_EQ(first.ierr, 0);
  Result r = frqdis(work, fft_reference::random_series(1000, 6), 0.1f, 1000);
  EXPECT_EQ(r.ierr, -1);
  EXPECT_EQ(r.nout, -9) << "not written after a failed booking";
  EXPECT_NE(r.log.find("*** ERROR IN ARBOOK ***\nRe-allocatng with new lengthfor array: WR"),
            std::string::npos)
      << r.log;
  EXPECT_EQ(r.log.find("Fourier"), std::string::npos);
}

TEST(Frqdis, NoRoomFailsAsBooking) {
  // The bound for 1000 values is 1024, which takes at least 29 * 1024 = 29696 words, more than the
  // work array has.
  BookedWork work(20'000, kLog);
  Result r = frqdis(work, fft_reference::random_series(1000, 6), 0.1f, 1000);
  EXPECT_EQ(r.ierr, -1);
  EXPECT_EQ(r.nout, -9);
  EXPECT_NE(r.log.find("Insufficient space for array "), std::string::npos) << r.log;
}

TEST(Frqdis, QuietBelowUnitSix) {
  BookedWork work(kWords, kLog);
  const auto x = fft_reference::random_series(16, 2);
  const Result r = frqdis(work, x, 1.0f, 16, 5);
  // The unit governs only the messages; the density is still computed.
  EXPECT_EQ(r.nout, 1);
  EXPECT_EQ(r.log, "");
}

// A length whose arrays cannot be described by 32-bit lengths is refused
// before any booking, with a clear message.
TEST(Frqdis, LengthBeyondBookableArraysIsRefused) {
  BookedWork work(kWords, kLog);
  std::vector<float> x(4, 1.0f), out(4, -1.0f), dts = {1.0f, 1.0f};
  std::int32_t nout = -9, ierr = 0;
  keldar::testsupport::UnitCapture cap(kLog);
  // The bound would be 2^29, and SMX alone would need 13 * 2^29 elements, beyond a 32-bit length.
  // x holds just four values, so the refusal must also come before the series is read.
  sp::FRQDIS(work.w, RVec::of(x), RVec::of(dts), 300'000'000, RVec::of(out), nout, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(nout, -9);
  EXPECT_EQ(cap.text(),
            "\n  *** ERROR IN FRQDIS ***\n"
            " Series too long for a frequency distribution: N=   300000000\n");
  EXPECT_EQ(keldar::dms::DMSINF(work.w, "WR", 3), 0) << "nothing booked";
}
