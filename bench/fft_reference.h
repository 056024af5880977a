// The double-precision reference of the transform and its random inputs,
// shared by the FFT benchmark, its FFTW anchor and the spectral tests, so
// that all of them measure against the same data the same way.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace fft_reference {

// n values uniform in [lo, hi) from a fixed seed.
inline std::vector<float> random_series(std::size_t n, unsigned seed, float lo = -1.0f,
                                        float hi = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& f : v) f = d(gen);
  return v;
}

// 2m single-precision values (m complex numbers, real part first) drawn
// from a seed that depends on m only.
inline std::vector<float> random_input(std::int32_t m) {
  return random_series(2 * static_cast<std::size_t>(m), 12345u + static_cast<unsigned>(m));
}

// Interleaved complex floats (real, imaginary) as double complex values.
inline std::vector<std::complex<double>> to_complex(const std::vector<float>& interleaved) {
  std::vector<std::complex<double>> c(interleaved.size() / 2);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = {interleaved[2 * k], interleaved[2 * k + 1]};
  return c;
}

// Unscaled DFT of x by the direct sum, in double precision:
// X(j) = sum_n x(n) exp(-2 pi i j n / N).
inline std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::complex<double> s = 0;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t r = (j * k) % n;  // exact angle reduction
      const double a = -2.0 * M_PI * static_cast<double>(r) / static_cast<double>(n);
      s += x[k] * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[j] = s;
  }
  return out;
}

// The same by a radix-2 FFT in double precision (N a power of two), each
// twiddle from cos/sin of its own angle.
inline std::vector<std::complex<double>> radix2_fft(std::vector<std::complex<double>> x) {
  const std::size_t n = x.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t h = 1; h < n; h *= 2)
    for (std::size_t j = 0; j < h; ++j) {
      const double a = -M_PI * static_cast<double>(j) / static_cast<double>(h);
      const std::complex<double> w(std::cos(a), std::sin(a));
      for (std::size_t i = j; i < n; i += 2 * h) {
        const std::complex<double> t = w * x[i + h];
        x[i + h] = x[i] - t;
        x[i] += t;
      }
    }
  return x;
}

// The normalised forward transform (1/n scaling) of interleaved complex
// floats, in double precision.
inline std::vector<std::complex<double>> double_fft(const std::vector<float>& in) {
  std::vector<std::complex<double>> x = radix2_fft(to_complex(in));
  for (auto& c : x) c /= static_cast<double>(x.size());
  return x;
}

// sqrt(sum |a-b|^2 / sum |b|^2) (the plain root sum when b is all zero).
inline double relative_rms(const std::vector<std::complex<double>>& a,
                           const std::vector<std::complex<double>>& b) {
  double num = 0, den = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    num += std::norm(a[k] - b[k]);
    den += std::norm(b[k]);
  }
  return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

}  // namespace fft_reference
