// Discrete Fourier transform of real series in double precision, of any
// length: radix 2 for powers of two, Bluestein's chirp transform over a
// power of two for every other length (O(n log n) for all n).
//
// A plan holds everything that depends on the length alone (twiddle
// factors, the chirp and its transform) and is made once; transforms with
// it are const and may run on many threads at once, each with its own
// scratch.
#pragma once

#include <complex>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace keldar::analysis {

class ComplexFft;

// The longest transform (2^40 values, far beyond any memory).
constexpr std::int64_t kMaxTransformLength = std::int64_t{1} << 40;

// The forward transform of n real values:
// X_k = sum_{j<n} x_j exp(-2 pi i j k / n) for k = 0 .. n/2 (unscaled).
class RealFft {
 public:
  // 1 <= n <= kMaxTransformLength (otherwise std::invalid_argument; a
  // failed allocation throws std::bad_alloc). The plan and the scratch of a
  // transform take about 16 bytes per value each for a power of two, and up
  // to about 80 (even n) or 150 (odd n) for other lengths.
  explicit RealFft(std::int64_t n);
  ~RealFft();
  RealFft(RealFft&&) noexcept;
  RealFft& operator=(RealFft&&) noexcept;

  std::int64_t size() const { return n_; }
  // The values a transform gives: n/2 + 1.
  std::int64_t bins() const { return n_ / 2 + 1; }
  // The complex values of scratch a transform needs.
  std::int64_t scratch_size() const { return scratch_; }
  // The bytes the plan holds.
  std::int64_t plan_bytes() const;

  // x has size() values, out bins(), scratch scratch_size().
  void forward(std::span<const double> x, std::span<std::complex<double>> out,
               std::span<std::complex<double>> scratch) const;

 private:
  std::int64_t n_;
  std::int64_t scratch_;
  // For even n the complex transform of n/2 values packs the series
  // (x_2j + i x_2j+1) and `unpack` holds exp(-2 pi i k / n), k = 0 .. n/2;
  // for odd n the complex transform of n values takes the series as it is.
  std::unique_ptr<ComplexFft> inner_;
  std::vector<std::complex<double>> unpack_;
};

// The forward complex transform of n values in place, unscaled; used by
// RealFft and open to tests.
class ComplexFft {
 public:
  explicit ComplexFft(std::int64_t n);
  ~ComplexFft();
  std::int64_t size() const { return n_; }
  // Complex values of scratch a transform needs.
  std::int64_t scratch_size() const { return scratch_; }
  std::int64_t plan_bytes() const;
  void forward(std::span<std::complex<double>> data, std::span<std::complex<double>> scratch) const;

 private:
  void stockham(std::complex<double>* x, std::complex<double>* y) const;

  std::int64_t n_;
  std::int64_t scratch_ = 0;
  // Power of two: the twiddle factors of each radix-4 pass.
  std::vector<std::complex<double>> twiddle_;
  // Other lengths: the chirp exp(-pi i k^2 / n) for k < n, the transform
  // (over m, a power of two >= 2n - 1) of its conjugate filter scaled by
  // 1/m, and the transform of m values.
  std::vector<std::complex<double>> chirp_;
  std::vector<std::complex<double>> filter_;
  std::unique_ptr<ComplexFft> pow2_;
};

}  // namespace keldar::analysis
