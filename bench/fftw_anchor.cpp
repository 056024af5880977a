// fftw_anchor: the transform peer of the bench, single precision,
// planned with FFTW_ESTIMATE.
//
//   fftw_anchor random M [REPS]
//       the input of the transform micro-benchmark (the same generator and
//       seed), transformed REPS times on a fresh copy; prints
//       "M <median us> <min us> <max us> <relative RMS error>" where the
//       error is that of the output scaled by 1/M against a
//       double-precision transform of the same input (each twiddle from its
//       own angle, as the micro-benchmark measures it).
//   fftw_anchor table FILE N
//       a whole-process peer of the frequency distribution: reads the times
//       and the first series of a raw table (sigdump layout), removes the
//       mean, extends with zeros to a power of two and transforms once.
//       Prints "<points> <transform us>".
#include <fftw3.h>
#include "fft_reference.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

using fft_reference::double_fft;
using fft_reference::random_input;

int run_random(std::int32_t m, int reps) {
  const std::vector<float> input = random_input(m);
  fftwf_complex* buf = fftwf_alloc_complex(static_cast<std::size_t>(m));
  fftwf_plan plan = fftwf_plan_dft_1d(m, buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  std::vector<double> us;
  for (int r = 0; r < reps + 1; ++r) {
    std::memcpy(buf, input.data(), input.size() * sizeof(float));
    const auto t0 = Clock::now();
    fftwf_execute(plan);
    const auto t1 = Clock::now();
    if (r > 0) us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  std::vector<float> got(input.size());
  std::memcpy(got.data(), buf, got.size() * sizeof(float));
  const float scale = 1.0f / static_cast<float>(m);
  for (auto& g : got) g *= scale;
  const double err = fft_reference::relative_rms(fft_reference::to_complex(got), double_fft(input));
  std::sort(us.begin(), us.end());
  std::printf("%d %.3f %.3f %.3f %.6e\n", m, us[us.size() / 2], us.front(), us.back(), err);
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
  return 0;
}

int run_table(const char* path, std::int64_t n) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) {
    std::perror(path);
    return 1;
  }
  std::vector<float> tv(2 * static_cast<std::size_t>(n));
  const bool ok = std::fread(tv.data(), sizeof(float), tv.size(), f) == tv.size();
  std::fclose(f);
  if (!ok) {
    std::fprintf(stderr, "fftw_anchor: short table %s\n", path);
    return 1;
  }
  const float* y = tv.data() + n;
  double mean = 0;
  for (std::int64_t i = 0; i < n; ++i) mean += y[i];
  mean /= static_cast<double>(n);
  std::int64_t m = 1;
  while (m < n) m *= 2;
  fftwf_complex* buf = fftwf_alloc_complex(static_cast<std::size_t>(m));
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(m), buf, buf, FFTW_FORWARD, FFTW_ESTIMATE);
  for (std::int64_t i = 0; i < m; ++i) {
    buf[i][0] = i < n ? static_cast<float>(y[i] - mean) : 0.0f;
    buf[i][1] = 0.0f;
  }
  const auto t0 = Clock::now();
  fftwf_execute(plan);
  const auto t1 = Clock::now();
  double s = 0;  // keep the result alive
  for (std::int64_t i = 0; i < m; ++i) s += buf[i][0] * buf[i][0] + buf[i][1] * buf[i][1];
  std::printf("%lld %.3f %.3e\n", static_cast<long long>(m),
              std::chrono::duration<double, std::micro>(t1 - t0).count(), s);
  fftwf_destroy_plan(plan);
  fftwf_free(buf);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "random") == 0)
    return run_random(std::atoi(argv[2]), argc >= 4 ? std::atoi(argv[3]) : 21);
  if (argc >= 4 && std::strcmp(argv[1], "table") == 0)
    return run_table(argv[2], std::atoll(argv[3]));
  std::fprintf(stderr, "usage: fftw_anchor random M [REPS] | fftw_anchor table FILE N\n");
  return 2;
}
