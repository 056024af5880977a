// Frequency distribution of an evenly sampled series: mean removal, zero
// extension to a power of two, a radix-2 FFT and the smoothed one-sided
// auto-spectral density.
//
// Vectors are 1-based views (plat::RVec). A complex vector of M values is an
// RVec of 2M single-precision reals, real part first. Strides count elements
// of the vector's own kind (reals, or complex values for CZERO). Nothing here
// keeps state between calls except a cache of twiddle factors inside the FFT,
// which depends only on the transform length and never changes a result.
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::spectral {

// Smoothing half bandwidth of the spectrum (raw lines on each side).
constexpr std::int32_t kHalfBandwidth = 5;

// The words FRQDIS books in its work array for n values (its scratch
// arrays WR, WC, FMX, SMX and CON: 29 words per value of its transform
// bound, the smallest power of two above n), with room for their alignment.
std::int64_t frqdis_scratch_words(std::int64_t n);

// Frequency distribution of the series x(1..n) sampled every dt(1) (dt(2)
// is not read). Books the scratch arrays "WR    " (L reals), "WC    "
// (2L double words = L complex), "FMX   " (3L), "SMX   " (13L) and
// "CON   " (8L) in category "SCRA" through the array access layer, where L
// is the smallest power of two greater than n and at least 2 (2 for n < 1).
// The arrays stay booked on return, so a later call with another bound
// fails at the first booking.
// On success: out(2k-1) = (k-1)*DF, out(2k) = S(k-1) for k = 1..nout, and
// nout = the number of spectral lines (0 when the transform failed, which
// COMFFT reports on `lu`; ierr is then unchanged). `out` must hold 2*nout
// reals; nout never exceeds n/5.
// On a failed booking: ierr = -1, nout not written, nothing computed.
void FRQDIS(plat::WorkArray& w, plat::RVec x, plat::RVec dt, std::int32_t n, plat::RVec out,
            std::int32_t& nout, int lu, std::int32_t& ierr);

// Spectrum of channel 1: COMFFT into wr/wc, then AUTSPC with the fixed half
// bandwidth into s(1..ns). wr and wc hold at least l values (l >= the
// transform length). ns and df are set only when the transform succeeds
// (the caller clears them). Writes the two progress messages when lu > 5.
void CHNSPC(plat::RVec x, std::int32_t n, float dt, std::int32_t l, plat::RVec wr, plat::RVec wc,
            plat::RVec s, std::int32_t& ns, float& df, int lu);

// Smoothed one-sided spectrum from the m Fourier coefficients in wc: the
// periodogram P(0..m/2) goes into wr(1..m/2+1), ns = (m/2)/nb, df = nb*DF0
// with DF0 = 1/(m*dt), and s(1..ns) receive the densities of the lines
// 0..ns-1 (nothing is written to s when ns = 0).
void AUTSPC(plat::RVec wc, std::int32_t m, float dt, std::int32_t nb, float fac1, plat::RVec wr,
            plat::RVec s, std::int32_t& ns, float& df);

// Fourier coefficients of x(1..n) over the window from the first value to
// the end time e: NP = min(trunc(e/dt), n) values (n when the quotient is
// below 1), mean removed, extended with zeros to the transform length
// m = 2^NPOW2(NP); fac1 = m/NP. On return wr(1..m) holds the prepared series
// and wc(1..2m) the coefficients (1/m) * sum y(k) exp(-2 pi i j k / m).
// iflag = 0 on success; 1 after a message on lu (when lu > 5) for dt = 0 or
// an empty window (n < 1), with np, m, fac1, wr and wc untouched.
void COMFFT(plat::RVec x, std::int32_t n, float dt, float e, plat::RVec wr, plat::RVec wc,
            std::int32_t& np, std::int32_t& m, float& fac1, int lu, std::int32_t& iflag);

// Removes the mean of wr(1..np) and clears wr(np+1..np+nzero);
// fac1 = (np+nzero)/np.
void TSPREP(plat::RVec wr, std::int32_t np, std::int32_t nzero, float& fac1);

// Forward transform in place of the m complex values in wc(1..2m), scaled by
// 1/m. m must be a power of two (m < 1 does nothing).
void FFTRD2(plat::RVec wc, std::int32_t m);

// For n > 0 the exponent of the smallest power of two >= n; for n < 0 the
// exponent of the largest power of two <= |n|; 0 for n = 0.
std::int32_t NPOW2(std::int32_t n);

// Strided kernels; a count below 1 does nothing.
// y(1+(i-1)*incy) = x(1+(i-1)*incx), i = 1..n.
void VCOPY(std::int32_t n, plat::RVec x, std::int32_t incx, plat::RVec y, std::int32_t incy);
// x(1+(i-1)*inc) = 0.
void VZERO(std::int32_t n, plat::RVec x, std::int32_t inc);
// Complex element 1+(i-1)*inc of c (reals 2k-1, 2k for element k) = 0.
void CZERO(std::int32_t n, plat::RVec c, std::int32_t inc);
// s = sum of x(1+(i-1)*inc), accumulated in double, stored in single
// (0 for n < 1).
void VSUM(std::int32_t n, float& s, plat::RVec x, std::int32_t inc);
// y(1+(i-1)*incy) = a + x(1+(i-1)*incx).
void VADDS(std::int32_t n, float a, plat::RVec x, std::int32_t incx, plat::RVec y,
           std::int32_t incy);

}  // namespace keldar::spectral
