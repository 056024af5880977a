// Preparation of one channel and its Fourier coefficients.
#include <cstdint>

#include "platform/units.h"
#include "spectral/spectral.h"

namespace keldar::spectral {
namespace {

constexpr const char* kChannelName = "X/excitation";

}  // namespace

void TSPREP(plat::RVec wr, std::int32_t np, std::int32_t nzero, float& fac1) {
  float s = 0.0f;
  VSUM(np, s, wr, 1);
  const float a = np > 0 ? static_cast<float>(-(static_cast<double>(s) / np)) : 0.0f;
  VADDS(np, a, wr, 1, wr, 1);
  if (nzero > 0) VZERO(nzero, wr.sub(static_cast<std::int64_t>(np) + 1, nzero), 1);
  const std::int64_t m = static_cast<std::int64_t>(np) + (nzero > 0 ? nzero : 0);
  fac1 = np > 0 ? static_cast<float>(static_cast<double>(m) / np) : 1.0f;
}

void COMFFT(plat::RVec x, std::int32_t n, float dt, float e, plat::RVec wr, plat::RVec wc,
            std::int32_t& np, std::int32_t& m, float& fac1, int lu, std::int32_t& iflag) {
  iflag = 0;
  if (dt == 0.0f) {
    if (lu > 5) plat::write(lu, "' ZERO SAMPLING INTERVAL FOR CHANNEL ',A,/", {kChannelName});
    iflag = 1;
    return;
  }
  // End index: the quotient truncated toward zero, the whole series when it
  // is below 1 (or not a number). A quotient at or beyond n selects n, so
  // the conversion never leaves the integer range.
  const double q = static_cast<double>(e) / static_cast<double>(dt);
  std::int64_t i2 = n;
  if (q >= 1.0 && q < static_cast<double>(n)) i2 = static_cast<std::int64_t>(q);
  if (i2 < 1) {
    if (lu > 5) plat::write(lu, "' ZERO LENGTH TIME SERIES FOR CHANNEL ',A,/", {kChannelName});
    iflag = 1;
    return;
  }
  const std::int32_t npv = static_cast<std::int32_t>(i2 < n ? i2 : n);
  const std::int64_t mv = std::int64_t{1} << NPOW2(npv);
  // The caller's work vectors must hold the transform length.
  if (mv > wr.size()) plat::view_index_fault(mv, wr.size());
  if (2 * mv > wc.size()) plat::view_index_fault(2 * mv, wc.size());
  np = npv;
  m = static_cast<std::int32_t>(mv);
  VCOPY(np, x, 1, wr, 1);
  TSPREP(wr, np, m - np, fac1);
  CZERO(m, wc, 1);
  VCOPY(m, wr, 1, wc, 2);
  FFTRD2(wc, m);
}

}  // namespace keldar::spectral
