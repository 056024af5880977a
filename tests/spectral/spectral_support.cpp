/*
 * Computes reference values for checking a transform: a slow direct sum and a fast in-place
 * version, both unscaled, so a caller comparing them with a scaled result must divide by the
 * length first.
 */
#include "spectral_support.h"

#include <cmath>
#include <random>

namespace spectest {

std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t j = 0; j < n; ++j) {
    std::complex<double> s = 0;
    for (std::size_t k = 0; k < n; ++k) {
      // Whole turns drop out in integers: with n = 8, j = 3 and k = 5, 15 becomes 7.
      const std::size_t r = (j * k) % n;  // exact angle reduction
      const double a = -2.0 * M_PI * static_cast<double>(r) / static_cast<double>(n);
      s += x[k] * std::complex<double>(std::cos(a), std::sin(a));
    }
    out[j] = s;
  }
  return out;
}

std::vector<std::complex<double>> double_fft(std::vector<std::complex<double>> x) {
  const std::size_t n = x.size();
  // j runs through the bit-reversed values of i, carrying from the top bit down: for n = 8 it goes
  // 4, 2, 6, 1. Swapping only when i < j keeps a pair from being swapped back.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(x[i], x[j]);
  }
  for (std::size_t h = 1; h < n; h *= 2) {
    for (std::size_t j = 0; j < h; ++j) {
      const double a = -M_PI * static_cast<double>(j) / static_cast<double>(h);
      const std::complex<double> w(std::cos(a), std::sin(a));
      for (std::size_t i = j; i < n; i += 2 * h) {
        const std::complex<double> t = w * x[i + h];
        x[i + h] = x[i] - t;
        x[i] += t;
      }
    }
  }
  return x;
}

std::vector<float> random_series(std::size_t n, unsigned seed, float lo, float hi) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  std::vector<float> v(n);
  for (auto& f : v) f = d(gen);
  return v;
}

// An odd trailing float is dropped.
std::vector<std::complex<double>> to_complex(const std::vector<float>& interleaved) {
  std::vector<std::complex<double>> c(interleaved.size() / 2);
  for (std::size_t k = 0; k < c.size(); ++k) c[k] = {interleaved[2 * k], interleaved[2 * k + 1]};
  return c;
}

// b is the reference and needs at least as many values as a; if it is all zero, the absolute root
// of the summed squares is returned.
double relative_rms(const std::vector<std::complex<double>>& a,
                    const std::vector<std::complex<double>>& b) {
  double num = 0, den = 0;
  for (std::size_t k = 0; k < a.size(); ++k) {
    num += std::norm(a[k] - b[k]);
    den += std::norm(b[k]);
  }
  return den > 0 ? std::sqrt(num / den) : std::sqrt(num);
}

}  // namespace spectest
