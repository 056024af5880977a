// Pieces of the transform exposed for tests and the benchmark.
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::spectral::detail {

// The twiddle factor exp(-i*pi*j/h), 0 <= j < h, in double precision, as
// the transform uses it (rounded to single precision).
void twiddle(std::int64_t j, std::int64_t h, double& re, double& im);

// The same transform as FFTRD2 (same scaling, same butterflies with the
// same twiddle values) in the textbook loop order, with every twiddle
// computed where it is used and no table. Its result equals FFTRD2's bit
// for bit; FFTRD2 falls back to it when the table cannot be allocated.
void fft_plain(plat::RVec wc, std::int32_t m);

// Chooses the vector passes: wide (8 floats, where the processor has
// them) or base (4 floats). Returns false, choosing base, when wide ones
// are asked for and not available. Both give the same bits; the choice is
// made automatically at the first transform, and holds for the process.
bool use_wide_vectors(bool wide);

// Releases the twiddle table and the work buffers of the current context
// (its next transform builds them again).
void release_fft_tables();

// The twiddle table of the transforms of up to 2^k values, built as the
// first of them builds it (nullptr without the memory for it): stage h =
// 1, 2, 4, ... 2^(k-1) at offset 2(h-1), its h real parts, then its h
// imaginary parts; value j is twiddle(j, h) rounded to single precision.
const float* twiddle_table(int k);

}  // namespace keldar::spectral::detail
