#include "export/timehist.h"

#include "export/export_common.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/env.h"
#include "platform/fmt.h"
#include "platform/units.h"
#include "resultsdb/access.h"
#include "resultsdb/booking.h"
#include "resultsdb/params.h"
#include "spectral/spectral.h"
#include "text/banner.h"

namespace keldar::exp {

namespace {

// The floats of a view's bytes, read one by one (no float pointer into
// the work array, whose bytes are only ever copied in and out).
struct Floats {
  const unsigned char* p;
  float operator[](std::int64_t i) const {
    float v;
    std::memcpy(&v, p + i * static_cast<std::int64_t>(sizeof v), sizeof v);
    return v;
  }
};

// The interpolation table of EQTSER (times and values), allocated once
// in each context.
struct InterpolationTable {
  std::vector<float> x, y;
};
std::vector<float>& table_x() { return plat::current_context().part<InterpolationTable>().x; }
std::vector<float>& table_y() { return plat::current_context().part<InterpolationTable>().y; }

void error_exit(int lu, std::int32_t& ierr) {
  txt::error_banner(lu, "*** ERROR IN Keldar21   ***");
  ierr = -1;
}

// Refusal with a reason line before the banner.
void refuse(int lu, std::string_view layout, std::int64_t value, std::int32_t& ierr) {
  plat::write(lu, layout, {static_cast<long long>(value)});
  error_exit(lu, ierr);
}

// Writes the pairs j = 1, 1+n, ... <= nout of `pairs` with layout
// 1P,2E15.5, formatted in blocks on several threads and handed over in
// order.
int write_pairs(int unit, plat::RVec pairs, std::int32_t nout, std::int32_t n) {
  LineWriter writer(LineWriter::threads_for(n > 0 ? nout / n : 0));
  return writer.write(unit, 1, nout, n, [pairs](char* p, std::int64_t j) {
    p = plat::put_e(p, pairs(2 * j - 1), 15, 5, 1);
    p = plat::put_e(p, pairs(2 * j), 15, 5, 1);
    *p++ = '\n';
    return p;
  });
}

// Steps 3 and 4 of the grid rule: the points 0, step, 2*step, ... counted
// by repeated addition in Real until the sum reaches tn, less a last point
// beyond tn by more than 0.001 %. Once the count exceeds N + 1 the result
// is fixed (it is cut to N, which then lies within 2 % of N), so the count
// stops there: this ends the loop for times that do not rise and for sums
// that stop growing, and gives the same result wherever the unbounded count
// would end.
template <class Real>
std::int64_t grid_count(float step, float tn, std::int32_t N) {
  const std::int64_t limit = static_cast<std::int64_t>(N) + 2;
  const Real dt = step, end = tn;
  std::int64_t count = 1;
  Real s = 0;
  do {
    ++count;
    s = s + dt;
  } while (!(s >= end) && count < limit);
  if (s > static_cast<Real>(1.00001f) * end) --count;
  return count;
}

}  // namespace

void CPYSGN(plat::RVec src, plat::RVec dst, std::int32_t N, std::int32_t sign) {
  if (N <= 0) return;
  const unsigned char* from = src.cbytes(1, N);
  unsigned char* to = dst.bytes(1, N);
  const std::size_t bytes = static_cast<std::size_t>(N) * sizeof(float);
  // Element by element upwards, as the definition reads; where that equals
  // a block move (no destination above the start of an overlapping
  // source), one.
  const std::less<const unsigned char*> before;
  const bool upward_overlap = before(from, to) && before(to, from + bytes);
  if (sign >= 0 && !upward_overlap) {
    std::memmove(to, from, bytes);
    return;
  }
  for (std::int64_t i = 0; i < N; ++i) {
    float v;
    std::memcpy(&v, from + 4 * i, 4);
    if (sign < 0) v = -v;
    std::memcpy(to + 4 * i, &v, 4);
  }
}

void GETTS(plat::RVec all_ts, std::int32_t r, std::int32_t nDRStep, plat::RVec dst,
           std::int32_t& nout) {
  nout = nDRStep;
  if (nDRStep <= 0) return;
  const std::int64_t n = nDRStep;
  const unsigned char* t = all_ts.cbytes(1, n);
  const unsigned char* v = all_ts.cbytes(static_cast<std::int64_t>(r) * n + 1, n);
  unsigned char* out = dst.bytes(1, 2 * n);
  for (std::int64_t i = 0; i < n; ++i) {
    std::memcpy(out + 8 * i, t + 4 * i, 4);
    std::memcpy(out + 8 * i + 4, v + 4 * i, 4);
  }
}

void AMPCUT(plat::RVec pairs, std::int32_t& nout, float c) {
  float pmax = 0.0f;
  for (std::int64_t i = 1; i <= nout; ++i) {
    const float a = std::sqrt(pairs(2 * i));
    pairs.set(2 * i, a);
    if (a > pmax) pmax = a;
  }
  for (std::int64_t i = nout; i >= 1; --i) {
    if (pairs(2 * i) / pmax >= c) {
      nout = static_cast<std::int32_t>(i);
      return;
    }
  }
  // No amplitude reaches the threshold (only an all-zero spectrum, or one
  // without a finite peak): it is kept whole, it is the true result.
}

double float_spacing(float t) {
  const float a = std::fabs(t);
  if (!std::isfinite(a))
    return static_cast<double>(std::nextafter(a, std::numeric_limits<float>::infinity())) -
           static_cast<double>(a);
  // The next larger float of a finite |t| has the next larger bit pattern
  // (infinity after the largest).
  const float next = std::bit_cast<float>(std::bit_cast<std::uint32_t>(a) + 1u);
  return static_cast<double>(next) - static_cast<double>(a);
}

bool rounding_matters(float t, float d0) {
  return d0 > 0.0f && std::isfinite(d0) && std::isfinite(t) &&
         float_spacing(t) > kRoundingShare * static_cast<double>(d0);
}

double first_step(plat::RVec t, std::int32_t N) {
  const float d0 = t(2) - t(1);
  if (!rounding_matters(t(2), d0)) return d0;
  return (static_cast<double>(t(N)) - static_cast<double>(t(1))) / static_cast<double>(N - 1);
}

void EQSTEP(plat::RVec t, std::int32_t N, float& dTEqual, std::int32_t& nEqStep) {
  if (N < 2) {
    dTEqual = 0.0f;
    nEqStep = N;
    return;
  }
  // The largest step as stored and, where the rounding of the times
  // matters, the largest step less the spacing at its larger end.
  const Floats tv{t.cbytes(1, N)};
  const float stored_d0 = tv[1] - tv[0];
  // Rounding matters at a finite time whose spacing exceeds this share of
  // the first step (never for a first step that is not a positive number).
  const bool d0_usable = stored_d0 > 0.0f && std::isfinite(stored_d0);
  const double share = kRoundingShare * static_cast<double>(stored_d0);
  float dmax = 0.0f;
  double dmax_allowed = 0.0;
  bool allowance = false;
  for (std::int32_t i = 0; i + 1 < N; ++i) {
    const float lo = tv[i], hi = tv[i + 1];
    const float d = hi - lo;
    if (d > dmax) dmax = d;
    const float end = std::fabs(hi) > std::fabs(lo) ? hi : lo;
    double counted = d;
    if (d0_usable && std::isfinite(end)) {
      const double spacing = float_spacing(end);
      if (spacing > share) {
        allowance = true;
        counted -= spacing;
      }
    }
    if (counted > dmax_allowed) dmax_allowed = counted;
  }

  // Step 2, and the sum of step 3 in the precision the step calls for.
  float d0 = stored_d0;
  bool sum_in_double = false;
  if (!allowance) {
    dTEqual = (1.02f * d0 > dmax) ? d0 : dmax;
  } else {
    const double mean = first_step(t, N);
    d0 = static_cast<float>(mean);
    sum_in_double = 1.02 * mean > dmax_allowed;
    dTEqual = sum_in_double ? d0 : dmax;
  }
  std::int64_t count =
      sum_in_double ? grid_count<double>(dTEqual, t(N), N) : grid_count<float>(dTEqual, t(N), N);
  if (count < 1) count = N;
  if (count > N) count = N;
  nEqStep = static_cast<std::int32_t>(count);

  const float ratio = static_cast<float>(N) / static_cast<float>(nEqStep);
  if (0.98f < ratio && ratio < 1.02f) {
    nEqStep = N;
    dTEqual = d0;
  }
}

std::int32_t first_step_not_rising(plat::RVec t, std::int32_t n) {
  std::int32_t bad = 0;
  const Floats tv{n > 0 ? t.cbytes(1, n) : nullptr};
  for (std::int32_t i = 1; i <= n && bad == 0; ++i) {
    if (!std::isfinite(tv[i - 1]))
      bad = i > 1 ? i - 1 : 1;
    else if (i < n && !(tv[i] > tv[i - 1]))
      bad = i;
  }
  return bad;
}

bool times_finite_and_rising(plat::RVec t, std::int32_t n, std::int32_t lu) {
  const std::int32_t bad = first_step_not_rising(t, n);
  if (bad == 0) return true;
  plat::write(lu, "/,2X,'*** Times are not finite and rising at step',I10", {bad});
  return false;
}

float LININT(float a, plat::RVec table, std::int32_t N) {
  if (N < 2) return kNoInterpolation;
  auto x = [&](std::int64_t i) { return table(2 * i - 1); };
  auto y = [&](std::int64_t i) { return table(2 * i); };
  if (a >= x(N)) return y(N) + (y(N) - y(N - 1)) / (x(N) - x(N - 1)) * (a - x(N));
  if (a <= x(1)) return y(1) + (y(2) - y(1)) / (x(2) - x(1)) * (a - x(1));
  if (std::isnan(a)) return a;
  // a lies above x(1), so the first d with a <= x(d) is at least 2; with a
  // rising table it is found before N at the latest.
  std::int64_t d = 2;
  while (d < N && !(a <= x(d))) ++d;
  return y(d - 1) + (y(d) - y(d - 1)) / (x(d) - x(d - 1)) * (a - x(d - 1));
}

void EQTSER(plat::RVec y, plat::RVec t, std::int32_t N, float dTEqual, std::int32_t nEqStep) {
  if (N > kMaxResampleSteps) {
    plat::write(kGridUnit, "A", {" Max Step Exceeded  "});
    plat::write(kGridUnit, "A,I10", {" Actual no of steps:", N});
    plat::write(kGridUnit, "A,I10", {" Max Available     :", kMaxResampleSteps});
    // The console shows nothing of the stop otherwise: standard error
    // says why.
    plat::note_failure("the resampling onto an even grid takes at most " +
                       std::to_string(kMaxResampleSteps) + " steps; the database has " +
                       std::to_string(N));
    plat::show_failure_note();
    plat::stop_program(1);
  }
  std::vector<float>& xs = table_x();
  std::vector<float>& ys = table_y();
  if (xs.empty()) {
    xs.resize(kMaxResampleSteps);
    ys.resize(kMaxResampleSteps);
  }
  const std::int32_t n = N > 0 ? N : 0;
  if (n > 0) {
    std::memcpy(xs.data(), t.cbytes(1, n), static_cast<std::size_t>(n) * sizeof(float));
    std::memcpy(ys.data(), y.cbytes(1, n), static_cast<std::size_t>(n) * sizeof(float));
  }
  resample_onto_grid(y, plat::RVec::of(ys), plat::RVec::of(xs), n, dTEqual, nEqStep);
}

void resample_onto_grid(plat::RVec out, plat::RVec y, plat::RVec t, std::int32_t N, float dTEqual,
                        std::int32_t nEqStep) {
  const std::int64_t n = N > 0 ? N : 0;
  const Floats x{n > 0 ? t.cbytes(1, n) : nullptr};
  const Floats v{n > 0 ? y.cbytes(1, n) : nullptr};

  // The same decisions as LININT (0-based indexes here), with the segment
  // search resumed where the previous abscissa stopped: for a' >= a every
  // point before the first d with a <= x(d) also lies below a', so the
  // first such d for a' is not before it.
  float tau = 0.0f;
  float prev_a = -std::numeric_limits<float>::infinity();
  std::int64_t d = 1;
  for (std::int32_t k = 1; k <= nEqStep; ++k) {
    const float a = tau;
    float value;
    if (n < 2) {
      value = kNoInterpolation;
    } else if (a >= x[n - 1]) {
      value = v[n - 1] + (v[n - 1] - v[n - 2]) / (x[n - 1] - x[n - 2]) * (a - x[n - 1]);
    } else if (a <= x[0]) {
      value = v[0] + (v[1] - v[0]) / (x[1] - x[0]) * (a - x[0]);
    } else if (std::isnan(a)) {
      value = a;
    } else {
      if (!(a >= prev_a)) d = 1;
      while (d < n - 1 && !(a <= x[d])) ++d;
      prev_a = a;
      value = v[d - 1] + (v[d] - v[d - 1]) / (x[d] - x[d - 1]) * (a - x[d - 1]);
    }
    out.set(k, value);
    tau = tau + dTEqual;
  }
}

bool spectrum_refused(plat::RVec t, std::int32_t n, std::int32_t lu) {
  if (n < 2) {
    plat::write(lu, "/,2X,'*** Frequency distribution needs 2 steps or more:',I10", {n});
    return true;
  }
  return !times_finite_and_rising(t, n, lu);
}

bool frequency_distribution(plat::WorkArray& w, plat::RVec t, plat::RVec v, std::int32_t n,
                            GridResampler& resampler, plat::RVec out, std::int32_t& nout,
                            std::int32_t lu, std::int32_t& lerr) {
  plat::RVec series = v.sub(1, n);
  std::int32_t len = n;
  // t(2) - t(1), or the mean step where that difference is rounded.
  const float dt = static_cast<float>(first_step(t, n));
  float step = dt;
  float dtequal = 0.0f;
  std::int32_t neqstep = 0;
  EQSTEP(t, n, dtequal, neqstep);
  if (n > neqstep + 1) {
    if (write_grid_block(n, neqstep, dt, dtequal) != 0) {
      plat::write(lu, "/,2X,'*** Write error on unit',I4", {kGridUnit});
      return false;
    }
    if (!resampler.resample(dtequal, neqstep, series)) return false;
    len = neqstep;
    step = dtequal;
  }
  float dtpair[2] = {step, step};
  plat::RVec dtv(reinterpret_cast<unsigned char*>(dtpair), 2);
  spectral::FRQDIS(w, series, dtv, len, out, nout, lu, lerr);
  if (lerr != 0) return false;
  if (nout < 0 || nout > n) {
    plat::write(lu, "/,2X,'*** Spectral line count out of range:',I10", {nout});
    return false;
  }
  AMPCUT(out, nout, kAmplitudeCut);
  return true;
}

std::int64_t spectrum_print_words(std::int64_t n) {
  return 2 * n + n + spectral::frqdis_scratch_words(n);
}

void Keldar21(plat::WorkArray& w, std::int32_t r, std::int32_t mode, std::int32_t iKeldMod,
              std::int32_t n, std::int32_t dbunit, std::int32_t outunit, std::int32_t lu,
              std::int32_t& ierr) {
  (void)dbunit;
  std::int32_t lerr = 0;
  const std::int32_t pm = rdb::ARGTIP(w, "MSTRU ", lu, lerr);
  const std::int32_t pa = rdb::ARGTIP(w, "ALL_TS", lu, lerr);
  if (lerr != 0) return error_exit(lu, ierr);
  const std::int32_t msize = rdb::ARSIZE(w, "MSTRU ", lu, lerr);
  const std::int32_t asize = rdb::ARSIZE(w, "ALL_TS", lu, lerr);
  if (lerr != 0) return error_exit(lu, ierr);
  plat::IVec iwa = w.iwa();
  plat::RVec rwa = w.rwa();
  if (!iwa.contains(pm, msize) || !rwa.contains(pa, asize)) {
    plat::write(lu, "/,2X,'*** Array outside the work array: ',A", {"MSTRU/ALL_TS"});
    return error_exit(lu, ierr);
  }
  plat::IVec mstru = iwa.sub(pm, msize);
  const std::int32_t nkeldar = rdb::GTSTRU(mstru, "nKeldar ", lu, lerr);
  const std::int32_t ndrstep = rdb::GTSTRU(mstru, "nDRStep ", lu, lerr);
  const std::int32_t ixact = rdb::GTSTRU(mstru, "iXact   ", lu, lerr);
  if (lerr != 0) return error_exit(lu, ierr);

  // Every "iXact" other than 0 is the exact mode: the dispatcher opens the
  // output file only for 0, so only then is there a file to write.
  const bool exact = ixact != 0;
  if (mode < 0 || mode > 2)
    return refuse(lu, "/,2X,'*** Unknown processing mode:',I10", mode, ierr);
  if (!exact && n < 1)
    return refuse(lu, "/,2X,'*** Step interval must be at least 1:',I10", n, ierr);
  if (ndrstep < 0 || nkeldar < 0 || (static_cast<std::int64_t>(nkeldar) + 1) * ndrstep > asize ||
      2 * static_cast<std::int64_t>(ndrstep) > std::numeric_limits<std::int32_t>::max())
    return refuse(lu, "/,2X,'*** nDRStep does not fit the loaded result table:',I10", ndrstep,
                  ierr);
  if (r < 1 || r > nkeldar)
    return refuse(lu, "/,2X,'*** Result number outside the loaded table:',I10", r, ierr);
  plat::RVec all_ts = rwa.sub(pa, asize);
  plat::RVec times = all_ts.sub(1, ndrstep);
  if (mode == 2 && spectrum_refused(times, ndrstep, lu)) return error_exit(lu, ierr);

  std::int32_t ptscra = 0;
  rdb::ARBOOK(w, "TSCRA", ptscra, 2 * ndrstep, "SCRA", "SP", lu, lerr);
  if (lerr != 0 || !rwa.contains(ptscra, 2 * static_cast<std::int64_t>(ndrstep)))
    return error_exit(lu, ierr);
  plat::RVec tscra = rwa.sub(ptscra, 2 * static_cast<std::int64_t>(ndrstep));
  std::int32_t nout = 0;

  if (mode == 0 || mode == 1) {
    GETTS(all_ts, r, ndrstep, tscra, nout);
  } else {
    // Uneven steps: the series is copied into "TSCRA2" and resampled there.
    struct Scratch final : GridResampler {
      plat::WorkArray& w;
      plat::RVec series, times;
      std::int32_t ndrstep, lu;
      std::int32_t& lerr;
      Scratch(plat::WorkArray& w_, plat::RVec s, plat::RVec t, std::int32_t n, std::int32_t l,
              std::int32_t& e)
          : w(w_), series(s), times(t), ndrstep(n), lu(l), lerr(e) {}
      bool resample(float dtequal, std::int32_t neqstep, plat::RVec& grid) override {
        std::int32_t ptscra2 = 0;
        rdb::ARBOOK(w, "TSCRA2", ptscra2, ndrstep, "SCRA", "SP", lu, lerr);
        const plat::RVec rwa = w.rwa();
        if (lerr != 0 || !rwa.contains(ptscra2, ndrstep)) return false;
        plat::RVec tscra2 = rwa.sub(ptscra2, ndrstep);
        CPYSGN(series, tscra2, ndrstep, 1);
        EQTSER(tscra2, times, ndrstep, dtequal, neqstep);
        grid = tscra2.sub(1, neqstep);
        return true;
      }
    } scratch(w, all_ts.sub(static_cast<std::int64_t>(r) * ndrstep + 1, ndrstep), times, ndrstep,
              lu, lerr);
    if (!frequency_distribution(w, times, scratch.series, ndrstep, scratch, tscra, nout, lu, lerr))
      return error_exit(lu, ierr);
    rdb::ARFREE(w, "TSCRA2", "NOCLEAN", lu, lerr);
    if (lerr != 0) return error_exit(lu, ierr);
  }

  if (exact) {
    // Leave exactly 2*NOUT words in "TSCRA" for the caller. Each step is
    // checked: a failed shrink must not pass as a result.
    std::int32_t ip = 0;
    rdb::ARBOOK(w, "TSCRA2", ip, 2 * nout, "SCRA", "SP", lu, lerr);
    if (lerr == 0) rdb::arcopy_2(w, "TSCRA", "TSCRA2", lu, lerr);
    if (lerr == 0) rdb::ARFREE(w, "TSCRA", "NOCLEAN", lu, lerr);
    if (lerr == 0) rdb::ARBOOK(w, "TSCRA", ip, 2 * nout, "SCRA", "SP", lu, lerr);
    if (lerr == 0) rdb::arcopy_2(w, "TSCRA2", "TSCRA", lu, lerr);
    if (lerr == 0) rdb::ARFREE(w, "TSCRA2", "NOCLEAN", lu, lerr);
    if (lerr != 0) return error_exit(lu, ierr);
    return;
  }

  int rc = 0;
  if (iKeldMod == 0) rc = plat::write(outunit, "I8", {nout});
  if (rc == 0) rc = write_pairs(outunit, tscra, nout, n);
  if (rc != 0) {
    plat::write(lu, "/,2X,'*** Write error on unit',I4", {outunit});
    return error_exit(lu, ierr);
  }
  rdb::ARFREE(w, "TSCRA", "NOCLEAN", lu, lerr);
  if (lerr != 0) return error_exit(lu, ierr);
}

}  // namespace keldar::exp
