// The input and the double-precision reference shared by the FFT
// benchmark and its FFTW anchor, so both measure the same data the same way.
#pragma once

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace fft_reference {

// 2m single-precision values (m complex numbers, real part first) drawn
// from a seed that depends on m only.
inline std::vector<float> random_input(std::int32_t m) {
  std::mt19937 gen(12345u + static_cast<unsigned>(m));
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(2 * static_cast<std::size_t>(m));
  for (auto& f : v) f = d(gen);
  return v;
}

// The normalised forward transform (1/n scaling) in double precision.
inline std::vector<std::complex<double>> double_fft(const std::vector<float>& in) {
  const std::size_t n = in.size() / 2;
  std::vector<std::complex<double>> x(n);
  for (std::size_t k = 0; k < n; ++k) x[k] = {in[2 * k], in[2 * k + 1]};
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
  for (auto& c : x) c /= static_cast<double>(n);
  return x;
}

}  // namespace fft_reference
