// Frequency distribution: scratch arrays, channel spectrum and the smoothed
// one-sided auto-spectral density.
#include <cstdint>
#include <limits>

#include "platform/units.h"
#include "resultsdb/booking.h"
#include "spectral/fft_internal.h"
#include "spectral/spectral.h"
#include "text/banner.h"

namespace keldar::spectral {
namespace {

constexpr const char* kChannel = "Channel - 1 ";

// Transforms from this length on give their twiddle table back at once.
constexpr std::int32_t kReleaseTableAt = 1 << 20;

// Smallest power of two strictly greater than n, at least 2. A series with
// no values gets the smallest bound, 2: the transform then refuses it with
// its empty-window message, and the arrays booked stay small.
std::int64_t transform_bound(std::int64_t n) {
  std::int64_t l = 2;
  while (l <= n) l *= 2;
  return l;
}

}  // namespace

void AUTSPC(plat::RVec wc, std::int32_t m, float dt, std::int32_t nb, float fac1, plat::RVec wr,
            plat::RVec s, std::int32_t& ns, float& df) {
  const std::int32_t half = m / 2;
  // Raw periodogram P(0..m/2) into wr(1..m/2+1).
  for (std::int32_t j = 0; j <= half; ++j) {
    const float re = wc(2 * static_cast<std::int64_t>(j) + 1);
    const float im = wc(2 * static_cast<std::int64_t>(j) + 2);
    wr.set(j + 1, re * re + im * im);
  }
  const float df0 = static_cast<float>(1.0 / (static_cast<double>(m) * static_cast<double>(dt)));
  ns = nb > 0 ? half / nb : 0;
  const double c = 2.0 * static_cast<double>(fac1) / ((2.0 * nb + 1.0) * static_cast<double>(df0));
  df = static_cast<float>(nb * static_cast<double>(df0));
  if (ns < 1) return;
  auto p = [&](std::int64_t j) { return static_cast<double>(wr(j + 1)); };
  // Line 0: the negative frequencies folded onto the positive ones.
  double side = 0.0;
  for (std::int64_t j = 1; j <= nb; ++j) side += p(j);
  const float s0 = static_cast<float>(p(0) + 2.0 * side);
  s.set(1, static_cast<float>(c * static_cast<double>(s0)));
  for (std::int64_t l = 1; l < ns; ++l) {
    double sum = 0.0;
    for (std::int64_t j = (l - 1) * nb; j <= (l + 1) * nb; ++j) sum += p(j);
    const float sl = static_cast<float>(sum);
    s.set(l + 1, static_cast<float>(c * static_cast<double>(sl)));
  }
}

void CHNSPC(plat::RVec x, std::int32_t n, float dt, std::int32_t l, plat::RVec wr, plat::RVec wc,
            plat::RVec s, std::int32_t& ns, float& df, int lu) {
  const float e = static_cast<float>(static_cast<double>(n) * static_cast<double>(dt));
  std::int32_t np = 0, m = 0, iflag = 0;
  float fac1 = 1.0f;
  COMFFT(x, n, dt, e, wr.sub(1, l), wc.sub(1, 2 * static_cast<std::int64_t>(l)), np, m, fac1, lu,
         iflag);
  // A large table is given back at once: the transform is done, and the
  // arrays of the spectrum that follow are as large.
  if (m >= kReleaseTableAt) detail::release_fft_tables();
  if (iflag != 0) return;
  if (lu > 5)
    plat::write(lu,
                "' -- Fourier transform of channel ',A,' computed',/,"
                "'    Number of frequencies...........NF=',I5,/",
                {kChannel, m / 2});
  AUTSPC(wc, m, dt, kHalfBandwidth, fac1, wr, s, ns, df);
  if (lu > 5)
    plat::write(lu,
                "' -- Auto-spectrum of channel ',A,' computed (',A3,'-sided)',/,"
                "'    Number of spectral lines........NS=',I5,/,"
                "'    Smoothing filter half bandwith..NB=',I5,/",
                {kChannel, "one", ns, kHalfBandwidth});
}

std::int64_t frqdis_scratch_words(std::int64_t n) { return 29 * transform_bound(n) + 8; }

void FRQDIS(plat::WorkArray& w, plat::RVec x, plat::RVec dt, std::int32_t n, plat::RVec out,
            std::int32_t& nout, int lu, std::int32_t& ierr) {
  std::int32_t ns = 0;
  float df = 0.0f;
  const std::int64_t l = transform_bound(n);
  // The largest array has 13 L words; a bound whose arrays cannot be
  // described by a 32-bit length can never be booked.
  if (13 * l > std::numeric_limits<std::int32_t>::max()) {
    if (lu > 5) {
      txt::error_banner(lu, "*** ERROR IN FRQDIS ***");
      plat::write(lu, "' Series too long for a frequency distribution: N=',I12", {n});
    }
    ierr = -1;
    return;
  }
  const auto l32 = static_cast<std::int32_t>(l);
  std::int32_t err = 0;
  std::int32_t ip_wr = 0, ip_wc = 0, ip_fmx = 0, ip_smx = 0, ip_con = 0;
  rdb::ARBOOK(w, "WR    ", ip_wr, l32, "SCRA", "SP", lu, err);
  rdb::ARBOOK(w, "WC    ", ip_wc, 2 * l32, "SCRA", "DP", lu, err);
  rdb::ARBOOK(w, "FMX   ", ip_fmx, 3 * l32, "SCRA", "SP", lu, err);
  rdb::ARBOOK(w, "SMX   ", ip_smx, 13 * l32, "SCRA", "SP", lu, err);
  rdb::ARBOOK(w, "CON   ", ip_con, 8 * l32, "SCRA", "SP", lu, err);
  if (err != 0) {
    ierr = -1;
    return;
  }
  const plat::RVec rwa = w.rwa();
  // WC is addressed by its element pointer in the view of 8-byte elements:
  // element p is words 2p-1 and 2p.
  const plat::RVec wr = rwa.sub(ip_wr, l);
  const plat::RVec wc = rwa.sub(2 * static_cast<std::int64_t>(ip_wc) - 1, 2 * l);
  const plat::RVec smx = rwa.sub(ip_smx, l);  // column 1 of the spectrum table
  CHNSPC(x, n, dt(1), l32, wr, wc, smx, ns, df, lu);
  for (std::int32_t k = 1; k <= ns; ++k) {
    out.set(2 * static_cast<std::int64_t>(k) - 1,
            static_cast<float>(static_cast<double>(k - 1) * static_cast<double>(df)));
    out.set(2 * static_cast<std::int64_t>(k), smx(k));
  }
  nout = ns;
}

}  // namespace keldar::spectral
