// The double-precision transform of any length against a plain sum.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "analysis/fft.h"

namespace keldar::analysis {
namespace {

// The largest error of RealFft(n) against the transform summed in long
// double, relative to the largest coefficient.
double transform_error(std::int64_t n, std::mt19937_64& rng) {
  std::vector<double> x(static_cast<std::size_t>(n));
  for (double& v : x) v = std::normal_distribution<double>()(rng);
  const RealFft fft(n);
  std::vector<std::complex<double>> out(static_cast<std::size_t>(fft.bins())),
      scratch(static_cast<std::size_t>(fft.scratch_size()));
  fft.forward(x, out, scratch);
  std::vector<std::complex<long double>> unit(static_cast<std::size_t>(n));
  for (std::int64_t r = 0; r < n; ++r) {
    const long double a = -2 * std::numbers::pi_v<long double> * static_cast<long double>(r) / n;
    unit[static_cast<std::size_t>(r)] = {std::cos(a), std::sin(a)};
  }
  double err = 0, top = 1e-300;
  for (std::int64_t k = 0; k < fft.bins(); ++k) {
    std::complex<long double> sum = 0;
    for (std::int64_t j = 0; j < n; ++j)
      sum += static_cast<long double>(x[j]) * unit[static_cast<std::size_t>((j * k) % n)];
    const std::complex<double> ref(static_cast<double>(sum.real()),
                                   static_cast<double>(sum.imag()));
    err = std::max(err, std::abs(out[k] - ref));
    top = std::max(top, std::abs(ref));
  }
  return err / top;
}

TEST(RealFft, EveryLengthMatchesThePlainSum) {
  std::mt19937_64 rng(26);
  // Powers of two, even and odd lengths (Bluestein's inside), primes.
  std::vector<std::int64_t> sizes;
  for (std::int64_t n = 1; n <= 70; ++n) sizes.push_back(n);
  for (std::int64_t n : {96, 127, 128, 250, 997, 1000, 1024, 2048, 3000}) sizes.push_back(n);
  for (std::int64_t n : sizes) EXPECT_LT(transform_error(n, rng), 1e-14) << "n = " << n;
  EXPECT_THROW(RealFft(0), std::invalid_argument);
  EXPECT_THROW(RealFft(kMaxTransformLength + 1), std::invalid_argument);
}

}  // namespace
}  // namespace keldar::analysis
