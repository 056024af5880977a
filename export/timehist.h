// One result's time history as a list of number pairs: the stored pairs
// (time, value) or the frequency distribution (frequency, amplitude), and
// the even-grid rule and resampling that the frequency distribution and the
// Glimtra export share.
//
// Pair lists are views of 2*n reals: abscissa, value, abscissa, value, ...
// All arithmetic is single precision in the order written here, so results
// do not depend on the compiler.
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::exp {

// The interpolation table of EQTSER holds at most this many pairs.
constexpr std::int32_t kMaxResampleSteps = 500000;
// The threshold of the amplitude cut of a frequency distribution.
constexpr float kAmplitudeCut = 0.005f;
// LININT's result for a table of fewer than two points.
constexpr float kNoInterpolation = -9.99e30f;

// Writes the pairs of result r (1..nKeldar) to the output unit `outunit`,
// which the caller has opened:
//   mode 0 or 1: the nDRStep stored pairs (time, value);
//   mode 2: the frequency distribution (frequency, amplitude) at the step
//           first_step, after resampling onto the even grid of EQSTEP when
//           the stored steps are uneven (the diagnostic block then goes to
//           unit 40).
// A count line (I8) precedes the pairs when iKeldMod is 0; every n-th pair
// (1, 1+n, ...) is written with layout 1P,2E15.5.
// Exact mode ("iXact" not 0): nothing is written; "TSCRA" is left booked
// with exactly 2*NOUT words holding the pairs, for the caller to read and
// release. Otherwise "TSCRA" is released before returning.
// Refused before anything is booked or written (message and banner on lu,
// ierr = -1): a mode other than 0, 1, 2; n < 1 when the pairs are to be
// written; nDRStep negative or beyond the table "ALL_TS" holds; r outside
// the table; mode 2 with fewer than 2 steps or with times that are not
// finite and strictly rising. Any failed lookup, booking, release,
// spectrum or write: banner "*** ERROR IN Keldar21   ***", ierr = -1.
// More than 500000 uneven steps in mode 2 stop the program (EQTSER).
void Keldar21(plat::WorkArray& w, std::int32_t r, std::int32_t mode, std::int32_t iKeldMod,
              std::int32_t n, std::int32_t dbunit, std::int32_t outunit, std::int32_t lu,
              std::int32_t& ierr);

// The words Keldar21 books in mode 2 for a result of n loaded steps, at
// most: "TSCRA" (2n), "TSCRA2" (n, the series on the even grid when the
// steps are uneven) and the scratch arrays of FRQDIS.
std::int64_t spectrum_print_words(std::int64_t n);

// The even grid for the times t(1..N), N >= 2: dTEqual is the first step
// d0 unless the largest step exceeds it by 2 % or more (then the largest
// stored step); nEqStep counts the grid points 0, dTEqual, ... (repeated
// addition in single precision) up to t(N), dropping a last point beyond
// t(N) by more than 0.001 %, limited to 1..N, and taken as N (with dTEqual
// = d0) when within 2 % of N. The comparisons are strict.
// Times are single precision: where the spacing at a time (float_spacing)
// is more than 0.1 % of the stored first step t(2) - t(1), their rounding
// is allowed for: in the 2 % test such a step counts as its value less the
// spacing at its end of larger magnitude; d0 is first_step (the mean step
// when the spacing at t(2) is that large); and when d0 is kept, the grid is
// counted in double precision. Elsewhere the rule is exactly as above.
// The count stops as soon as the result is fixed (more than N + 1 points),
// so it ends for every input, including times that do not rise and sums
// that stop growing. N < 2 gives nEqStep = N and dTEqual = 0.
void EQSTEP(plat::RVec t, std::int32_t N, float& dTEqual, std::int32_t& nEqStep);

// The share of the first step above which the spacing of single-precision
// numbers at a time is taken to matter to the grid rule.
constexpr double kRoundingShare = 0.001;

// The spacing of single-precision numbers at t: the distance from |t| to
// the next larger single-precision number, exact (a power of two; the
// smallest subnormal at 0). Not finite for a t that is not finite.
double float_spacing(float t);

// True when d0 is a positive number, t is finite and float_spacing(t) is
// more than kRoundingShare * d0.
bool rounding_matters(float t, float d0);

// The first step of the grid rule for t(1..N), N >= 2: t(2) - t(1) as
// stored, or, when rounding_matters(t(2), t(2) - t(1)), the mean step
// (t(N) - t(1)) / (N - 1) computed in double precision.
double first_step(plat::RVec t, std::int32_t N);

// Checks that t(1..n) are finite and strictly rising, the condition of
// every path that puts a series on the even grid. Otherwise writes
// "*** Times are not finite and rising at step" with the first step i at
// which t(i+1) is not above t(i) (or a time is not finite) to lu and
// returns false.
bool times_finite_and_rising(plat::RVec t, std::int32_t n, std::int32_t lu);

// The step that times_finite_and_rising reports for t(1..n), 0 when the
// times are finite and strictly rising; writes nothing (for a caller on a
// worker thread).
std::int32_t first_step_not_rising(plat::RVec t, std::int32_t n);

// Resamples y(1..N), given at the times t(1..N), onto the grid
// 0, dTEqual, 2*dTEqual, ... (the abscissa summed in single precision):
// on return y(1..nEqStep) hold the grid values (linear interpolation, and
// extrapolation along the end segments). nEqStep must not exceed the size
// of y. The cost is linear in N + nEqStep: the segment search resumes
// where the previous abscissa stopped, which gives exactly LININT's values.
// N > 500000: writes " Max Step Exceeded  " and the two count lines to
// unit 40, the line "keldar: the series needs <N> resampled steps, at most
// 500000; see fort.40" to standard error, and stops the program with
// status 1 (all units are closed).
void EQTSER(plat::RVec y, plat::RVec t, std::int32_t N, float dTEqual, std::int32_t nEqStep);

// EQTSER's resampling without its table: out(1..nEqStep) := the values of
// y(1..N), given at the times t(1..N), at 0, dTEqual, 2*dTEqual, ... (the
// same arithmetic, with no limit on N). y and t are only read; out must
// not overlap them.
void resample_onto_grid(plat::RVec out, plat::RVec y, plat::RVec t, std::int32_t N, float dTEqual,
                        std::int32_t nEqStep);

// The refusals of a frequency distribution of n steps at the times
// t(1..n): fewer than 2 steps ("*** Frequency distribution needs 2 steps
// or more:") or times that are not finite and rising
// (times_finite_and_rising). True, with the message on lu, when refused.
bool spectrum_refused(plat::RVec t, std::int32_t n, std::int32_t lu);

// Puts a series of uneven steps on the even grid for
// frequency_distribution: `grid` := a view of its nEqStep values at 0,
// dTEqual, 2*dTEqual, ... False after a failure it has reported.
class GridResampler {
 public:
  virtual ~GridResampler() = default;
  virtual bool resample(float dTEqual, std::int32_t nEqStep, plat::RVec& grid) = 0;
};

// The frequency distribution of processing mode 2 for the values v(1..n)
// at the times t(1..n), which spectrum_refused has accepted: the step is
// first_step; EQSTEP decides the grid, and with uneven steps the
// diagnostic block goes to unit 40 and `resampler` gives the series on
// the grid; FRQDIS writes the pairs (frequency, density) into out (2*n
// reals) and AMPCUT turns them into amplitudes and drops the tail. nout :=
// the pairs. False after a failure (its messages written, no banner):
// the block not written, the resampling, FRQDIS, a line count out of range.
bool frequency_distribution(plat::WorkArray& w, plat::RVec t, plat::RVec v, std::int32_t n,
                            GridResampler& resampler, plat::RVec out, std::int32_t& nout,
                            std::int32_t lu, std::int32_t& lerr);

// Linear interpolation at `a` in the table of N pairs (x, y) stored as
// table(2i-1) = x(i), table(2i) = y(i), x rising: extrapolation along the
// first or last segment outside x(1)..x(N); kNoInterpolation for N < 2;
// NaN for a NaN abscissa.
float LININT(float a, plat::RVec table, std::int32_t N);

// dst(1..N) := src(1..N), negated when sign < 0.
void CPYSGN(plat::RVec src, plat::RVec dst, std::int32_t N, std::int32_t sign);

// dst(2i-1) = t(i), dst(2i) = value of result r at step i, i = 1..nDRStep,
// from the table all_ts (column 0 the times, column r the result, nDRStep
// reals each); nout := nDRStep.
void GETTS(plat::RVec all_ts, std::int32_t r, std::int32_t nDRStep, plat::RVec dst,
           std::int32_t& nout);

// Turns the densities p(i) of the pairs (f(i), p(i)), i = 1..nout, into
// amplitudes sqrt(p(i)) and drops the tail behind the last pair with
// p(i)/pmax >= c (pmax the largest amplitude). When no amplitude qualifies
// (an all-zero spectrum, pmax = 0) every pair is kept: nout is unchanged.
void AMPCUT(plat::RVec pairs, std::int32_t& nout, float c);

}  // namespace keldar::exp
