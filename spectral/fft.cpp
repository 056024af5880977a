// Radix-2 decimation-in-time FFT, in place, scaled by 1/m.
//
// The arithmetic is that of the classic in-place transform: scale every
// value by 1/m, put the values into bit-reversed order, then for each stage
// with half-size h combine a(i) and a(i+h) by the butterfly
//   t = w * a(i+h);  a(i+h) = a(i) - t;  a(i) = a(i) + t
// with w = exp(-i*pi*j/h), j = i mod 2h. The twiddle factors come from a
// table computed in double precision and stored in single precision, so each
// factor carries one rounding instead of the error a recurrence accumulates.
//
// Only the order in which the independent butterflies are evaluated differs
// from the textbook loops, so the result is the same bit for bit:
//  - the reordering copies 32 x 32 tiles whole rows at a time through two
//    small buffers (each row of memory read once and written once) and
//    applies the scale on the way;
//  - the first stages (up to a block of 2^15 values) run block by block in a
//    buffer that holds the block's real and imaginary parts apart, so a
//    vector of butterflies with consecutive twiddles is one operation; the
//    stages below the vector width run inside the vectors;
//  - the remaining stages run on columns: the values j, j+B, j+2B, ... of a
//    strip of 16 columns are gathered into a small buffer, carried through
//    all upper stages there and written back, one pass over memory;
//  - two stages at a time are fused (four values per twiddle pair), which
//    halves the passes over the buffers.
// The table and the buffers are kept between calls (they depend only on the
// transform length), outside the work array, at most 12 bytes per value
// of the largest length seen. When they cannot be allocated the textbook loops run with
// each twiddle computed where it is used, giving the same result.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "spectral/fft_internal.h"
#include "spectral/spectral.h"

namespace keldar::spectral {
namespace {

// The vector helpers below pass 32-byte vectors by value. They are local to
// this file and inlined, so no call crosses an ABI boundary; the note GCC
// gives about the vector ABI without AVX does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

using Byte = unsigned char;
// Complex element k (from 0) of interleaved data at p.
inline void ldc(const Byte* p, std::int64_t k, float& re, float& im) {
  std::memcpy(&re, p + 8 * k, 4);
  std::memcpy(&im, p + 8 * k + 4, 4);
}
inline void stc(Byte* p, std::int64_t k, float re, float im) {
  std::memcpy(p + 8 * k, &re, 4);
  std::memcpy(p + 8 * k + 4, &im, 4);
}

inline void butterfly(float& ar, float& ai, float& br, float& bi, float wr, float wi) {
  const float tr = wr * br - wi * bi;
  const float ti = wr * bi + wi * br;
  br = ar - tr;
  bi = ai - ti;
  ar = ar + tr;
  ai = ai + ti;
}
// ---------------------------------------------------------------------
// Bit reversal.

struct Rev8 {
  std::uint8_t v[256];
  constexpr Rev8() : v() {
    for (int i = 0; i < 256; ++i) {
      int r = 0;
      for (int b = 0; b < 8; ++b)
        if (i & (1 << b)) r |= 1 << (7 - b);
      v[i] = static_cast<std::uint8_t>(r);
    }
  }
};
constexpr Rev8 kRev8;

inline std::int64_t reverse_bits(std::int64_t x, int k) {
  if (k == 0) return 0;
  const auto u = static_cast<std::uint32_t>(x);
  const std::uint32_t r =
      (std::uint32_t{kRev8.v[u & 255]} << 24) | (std::uint32_t{kRev8.v[(u >> 8) & 255]} << 16) |
      (std::uint32_t{kRev8.v[(u >> 16) & 255]} << 8) | std::uint32_t{kRev8.v[u >> 24]};
  return static_cast<std::int64_t>(r >> (32 - k));
}

// Scales the 2^k values by sc and puts them into bit-reversed order.
void scale_and_reverse(Byte* p, int k, float sc) {
  auto fix = [&](std::int64_t i) {
    float r, q;
    ldc(p, i, r, q);
    stc(p, i, r * sc, q * sc);
  };
  auto swap = [&](std::int64_t i, std::int64_t j) {
    float ar, ai, br, bi;
    ldc(p, i, ar, ai);
    ldc(p, j, br, bi);
    stc(p, i, br * sc, bi * sc);
    stc(p, j, ar * sc, ai * sc);
  };
  const std::int64_t m = std::int64_t{1} << k;
  constexpr int kQ = 5;  // tiles of 2^kQ x 2^kQ
  if (k < 2 * kQ) {
    for (std::int64_t i = 0; i < m; ++i) {
      const std::int64_t j = reverse_bits(i, k);
      if (i < j)
        swap(i, j);
      else if (i == j)
        fix(i);
    }
    return;
  }
  // Index = a * 2^(k-kQ) + b * 2^kQ + c; its reverse is
  // rev(c) * 2^(k-kQ) + rev(b) * 2^kQ + rev(a): the tile of b (2^kQ rows a
  // of 2^kQ consecutive values c) maps onto the tile of rev(b), transposed.
  // Both tiles are copied whole rows at a time into buffers and written back
  // from there, so every row of memory is read once and written once.
  const int mid = k - 2 * kQ;
  const std::int64_t rowstep = std::int64_t{1} << (k - kQ);
  constexpr std::int64_t kTile = std::int64_t{1} << kQ;
  std::int64_t rq[kTile];
  for (std::int64_t a = 0; a < kTile; ++a) rq[a] = reverse_bits(a, kQ);
  float t1[2 * kTile * kTile], t2[2 * kTile * kTile];
  auto load_tile = [&](std::int64_t off, float* t) {
    for (std::int64_t a = 0; a < kTile; ++a)
      std::memcpy(t + 2 * kTile * a, p + 8 * (a * rowstep + off), 8 * kTile);
  };
  // Row a of the tile at `off` gets, for each c, the value (rev c, rev a)
  // of the buffered source tile, scaled.
  auto store_tile = [&](std::int64_t off, const float* t) {
    for (std::int64_t a = 0; a < kTile; ++a) {
      float row[2 * kTile];
      const float* src = t + 2 * rq[a];
      for (std::int64_t c = 0; c < kTile; ++c) {
        row[2 * c] = src[2 * kTile * rq[c]] * sc;
        row[2 * c + 1] = src[2 * kTile * rq[c] + 1] * sc;
      }
      std::memcpy(p + 8 * (a * rowstep + off), row, sizeof row);
    }
  };
  for (std::int64_t b = 0; b < (std::int64_t{1} << mid); ++b) {
    const std::int64_t br = reverse_bits(b, mid);
    if (br < b) continue;
    load_tile(b << kQ, t1);
    if (br == b) {
      store_tile(b << kQ, t1);
    } else {
      load_tile(br << kQ, t2);
      store_tile(b << kQ, t2);
      store_tile(br << kQ, t1);
    }
  }
}

// ---------------------------------------------------------------------
// Twiddle table: for each stage half-size h = 1, 2, 4, ... the h real
// parts followed by the h imaginary parts, stage h at offset 2(h-1).

struct Plan {
  int kmax = -1;  // stages up to h = 2^(kmax-1) are in the table
  std::vector<float> table;
  std::vector<float> work;
};
Plan& plan() {
  static Plan p;
  return p;
}

inline const float* stage_re(const float* table, std::int64_t h) { return table + 2 * (h - 1); }

void twiddle_float(std::int64_t j, std::int64_t h, float& re, float& im) {
  double c, s;
  detail::twiddle(j, h, c, s);
  re = static_cast<float>(c);
  im = static_cast<float>(s);
}

// The table for stages up to 2^(k-1) (nullptr when it cannot be allocated).
const float* table_for(int k) {
  Plan& pl = plan();
  if (pl.kmax >= k) return pl.table.data();
  std::vector<float> t;
  try {
    t.resize(2 * ((std::size_t{1} << k) - 1));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  // The largest stage directly; every smaller stage is every other value of
  // the next larger one, which is the same double value (index and length
  // both doubled) and so the same float.
  const std::int64_t hmax = std::int64_t{1} << (k - 1);
  float* top = t.data() + 2 * (hmax - 1);
  for (std::int64_t j = 0; j < hmax; ++j) twiddle_float(j, hmax, top[j], top[hmax + j]);
  for (std::int64_t h = hmax / 2; h >= 1; h /= 2) {
    float* dst = t.data() + 2 * (h - 1);
    const float* src = t.data() + 2 * (2 * h - 1);
    for (std::int64_t j = 0; j < h; ++j) {
      dst[j] = src[2 * j];
      dst[h + j] = src[2 * h + 2 * j];
    }
  }
  pl.table.swap(t);
  pl.kmax = k;
  return pl.table.data();
}

float* work_for(std::size_t nfloats) {
  Plan& pl = plan();
  if (pl.work.size() < nfloats) {
    try {
      std::vector<float> w(nfloats);
      pl.work.swap(w);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  return pl.work.data();
}

// The textbook stage loops; twiddles from the table, or computed where
// they are used when table is null.
void plain_stages(Byte* p, int k, const float* table) {
  const std::int64_t m = std::int64_t{1} << k;
  for (int s = 1; s <= k; ++s) {
    const std::int64_t h = std::int64_t{1} << (s - 1);
    for (std::int64_t j = 0; j < h; ++j) {
      float wr, wi;
      if (table) {
        wr = stage_re(table, h)[j];
        wi = stage_re(table, h)[h + j];
      } else {
        twiddle_float(j, h, wr, wi);
      }
      for (std::int64_t i = j; i < m; i += 2 * h) {
        float ar, ai, br, bi;
        ldc(p, i, ar, ai);
        ldc(p, i + h, br, bi);
        butterfly(ar, ai, br, bi, wr, wi);
        stc(p, i, ar, ai);
        stc(p, i + h, br, bi);
      }
    }
  }
}

constexpr int kBlockLog = 15;        // stages done block by block: blocks of 2^15 values
constexpr int kMaxRowsLog = 8;       // at most 2^8 rows per column strip
constexpr std::int64_t kStrip = 16;  // columns per strip

bool is_power_of_two(std::int32_t m) { return m > 0 && (m & (m - 1)) == 0; }

}  // namespace

// The vector passes, once for the base instruction set (4 floats per
// vector) and, on x86-64 with GCC, once for AVX2 (8 floats), chosen at run
// time. Both evaluate the same butterflies in the same order of operations
// without fused multiply-add, so they give the same bits.
namespace {
namespace base_isa {
#define KW 4
#include "spectral/fft_passes.inc"
#undef KW
}  // namespace base_isa
}  // namespace

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define KELDAR_FFT_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace {
namespace avx2_isa {
#define KW 8
#include "spectral/fft_passes.inc"
#undef KW
}  // namespace avx2_isa
}  // namespace
#pragma GCC pop_options
#endif

namespace {

using StagesFn = void (*)(Byte*, int, int, std::int64_t, const float*, float*);

bool wide_available() {
#if defined(KELDAR_FFT_AVX2)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

StagesFn stages_for(bool wide) {
#if defined(KELDAR_FFT_AVX2)
  if (wide) return avx2_isa::all_stages;
#endif
  (void)wide;
  return base_isa::all_stages;
}

StagesFn& current_stages() {
  static StagesFn fn = stages_for(wide_available());
  return fn;
}

}  // namespace

namespace detail {

void twiddle(std::int64_t j, std::int64_t h, double& re, double& im) {
  // exp(-2 pi i k / n) with k = j, n = 2h, from an angle of at most pi/4
  // (octant symmetry), so the quarter points are exact and the values are
  // symmetric. Doubling j and h gives the same double.
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  constexpr double kHalfSqrt2 = 0.70710678118654752440084436210485;
  const std::int64_t k = j, n = 2 * h;
  // cos and sin of 2 pi kk / n for 0 <= kk <= n/8; at pi/4 both the same.
  auto octant = [n](std::int64_t kk, double& c, double& s) {
    if (8 * kk == n) {
      c = s = kHalfSqrt2;
      return;
    }
    const double a = kTwoPi * static_cast<double>(kk) / static_cast<double>(n);
    c = std::cos(a);
    s = std::sin(a);
  };
  double c, s;
  if (8 * k <= n) {
    octant(k, c, s);
    re = c, im = -s;
  } else if (4 * k <= n) {
    octant(n / 4 - k, c, s);
    re = s, im = -c;
  } else if (8 * k <= 3 * n) {
    octant(k - n / 4, c, s);
    re = -s, im = -c;
  } else {
    octant(n / 2 - k, c, s);
    re = -c, im = -s;
  }
}

void fft_plain(plat::RVec wc, std::int32_t m) {
  if (!is_power_of_two(m)) return;
  Byte* p = wc.bytes(1, 2 * static_cast<std::int64_t>(m));
  const int k = NPOW2(-m);
  scale_and_reverse(p, k, static_cast<float>(1.0 / static_cast<double>(m)));
  plain_stages(p, k, nullptr);
}

bool use_wide_vectors(bool wide) {
  const bool ok = !wide || wide_available();
  current_stages() = stages_for(wide && ok);
  return ok;
}

void release_fft_tables() {
  Plan& pl = plan();
  std::vector<float>().swap(pl.table);
  std::vector<float>().swap(pl.work);
  pl.kmax = -1;
}

}  // namespace detail

void FFTRD2(plat::RVec wc, std::int32_t m) {
  if (!is_power_of_two(m)) return;
  Byte* p = wc.bytes(1, 2 * static_cast<std::int64_t>(m));
  const int k = NPOW2(-m);
  scale_and_reverse(p, k, static_cast<float>(1.0 / static_cast<double>(m)));
  if (k == 0) return;
  const float* table = table_for(k);
  if (k < 3 || table == nullptr) {
    plain_stages(p, k, table);
    return;
  }
  const int kb = k <= kBlockLog ? k : (k - kMaxRowsLog > kBlockLog ? k - kMaxRowsLog : kBlockLog);
  const std::size_t block = std::size_t{1} << kb;
  const std::size_t strip = (std::size_t{1} << (k - kb)) * kStrip;
  float* work = work_for(2 * (block > strip ? block : strip));
  if (work == nullptr) {
    plain_stages(p, k, table);
    return;
  }
  current_stages()(p, k, kb, kStrip, table, work);
}

}  // namespace keldar::spectral
