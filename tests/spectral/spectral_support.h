// Helpers of the spectral tests: reference transforms in double precision
// and random series.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

namespace spectest {

// Unscaled DFT of x by the direct sum, in double precision:
// X(j) = sum_n x(n) exp(-2 pi i j n / N).
std::vector<std::complex<double>> direct_dft(const std::vector<std::complex<double>>& x);

// The same by a radix-2 FFT in double precision (N a power of two), each
// twiddle from cos/sin of its own angle.
std::vector<std::complex<double>> double_fft(std::vector<std::complex<double>> x);

// n values uniform in [lo, hi) from a fixed seed.
std::vector<float> random_series(std::size_t n, unsigned seed, float lo = -1.0f, float hi = 1.0f);

// Interleaved complex floats (real, imaginary) as double complex values.
std::vector<std::complex<double>> to_complex(const std::vector<float>& interleaved);

// sqrt(sum |a-b|^2 / sum |b|^2).
double relative_rms(const std::vector<std::complex<double>>& a,
                    const std::vector<std::complex<double>>& b);

}  // namespace spectest
