// Time of the single-precision transform alone (in place, scaled by 1/m),
// with its accuracy as counters: the relative RMS error against a
// double-precision FFT of the same input (each twiddle from its own angle).
#include <benchmark/benchmark.h>
#include "fft_reference.h"

#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/workarray.h"
#include "spectral/fft_internal.h"
#include "spectral/spectral.h"

namespace {

using fft_reference::double_fft;
using fft_reference::random_input;
using fft_reference::relative_rms;
using fft_reference::to_complex;

// Each iteration transforms a fresh copy of the input, the twiddle table
// and buffers released first when `first` (so that they are built again);
// only the transform is timed. The accuracy of one transform of the input
// is a counter.
void run_transform(benchmark::State& state, bool first) {
  const auto m = static_cast<std::int32_t>(state.range(0));
  const std::vector<float> input = random_input(m);
  std::vector<float> data = input;
  const keldar::plat::RVec view = keldar::plat::RVec::of(data);
  keldar::spectral::FFTRD2(view, m);  // builds the twiddle table once
  data = input;
  keldar::spectral::FFTRD2(view, m);
  const double err = relative_rms(to_complex(data), double_fft(input));
  for (auto _ : state) {
    std::copy(input.begin(), input.end(), data.begin());
    if (first) keldar::spectral::detail::release_fft_tables();
    benchmark::ClobberMemory();
    const auto t0 = std::chrono::steady_clock::now();
    keldar::spectral::FFTRD2(view, m);
    benchmark::ClobberMemory();
    const auto t1 = std::chrono::steady_clock::now();
    state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  state.counters["rel_rms_err"] = err;
  state.counters["log2m"] = std::log2(static_cast<double>(m));
  state.SetItemsProcessed(state.iterations() * m);
}

// The vector width the processor offers (chosen automatically).
void BM_Fftrd2(benchmark::State& state) {
  keldar::spectral::detail::use_wide_vectors(true);
  run_transform(state, false);
}

// The base vector width, as on a processor without the wider vectors.
void BM_Fftrd2Base(benchmark::State& state) {
  keldar::spectral::detail::use_wide_vectors(false);
  run_transform(state, false);
  keldar::spectral::detail::use_wide_vectors(true);
}

// The first transform of a length: table and buffers built each time.
void BM_Fftrd2First(benchmark::State& state) {
  keldar::spectral::detail::use_wide_vectors(true);
  run_transform(state, true);
}

}  // namespace

BENCHMARK(BM_Fftrd2First)
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fftrd2Base)
    ->Arg(1 << 10)
    ->Arg(1 << 16)
    ->Arg(1 << 20)
    ->Arg(1 << 22)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Fftrd2)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 22)->UseManualTime()->Unit(
    benchmark::kMicrosecond);

BENCHMARK_MAIN();
