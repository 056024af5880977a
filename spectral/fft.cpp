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
//  - the reordering is one pass over 32 x 32 tiles (both partners of a swap
//    stay in cache) that also applies the scale;
//  - the first stages (up to a block of 2^15 values) run block by block in a
//    buffer that holds the block's real and imaginary parts apart, so eight
//    butterflies run as one vector operation; stages 1..3 within registers;
//  - the remaining stages run on columns: the values j, j+B, j+2B, ... of a
//    strip of 16 columns are gathered into a small buffer, carried through
//    all upper stages there and written back, one pass over memory;
//  - two stages at a time are fused (four values per twiddle pair), which
//    halves the passes over the buffers.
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
typedef float V8 __attribute__((vector_size(32)));
typedef std::int32_t V8i __attribute__((vector_size(32)));

#if defined(__clang__)
#define KSHUF(a, b, ...) __builtin_shufflevector(a, b, __VA_ARGS__)
#else
#define KSHUF(a, b, ...) __builtin_shuffle(a, b, V8i{__VA_ARGS__})
#endif

inline V8 ldv(const void* p) {
  V8 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void stv(void* p, V8 v) { std::memcpy(p, &v, sizeof v); }
inline V8 splat(float f) { return V8{f, f, f, f, f, f, f, f}; }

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
inline void butterfly(V8& ar, V8& ai, V8& br, V8& bi, V8 wr, V8 wi) {
  const V8 tr = wr * br - wi * bi;
  const V8 ti = wr * bi + wi * br;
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
  const std::uint32_t r = (std::uint32_t{kRev8.v[u & 255]} << 24) |
                          (std::uint32_t{kRev8.v[(u >> 8) & 255]} << 16) |
                          (std::uint32_t{kRev8.v[(u >> 16) & 255]} << 8) |
                          std::uint32_t{kRev8.v[u >> 24]};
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
      if (i < j) swap(i, j);
      else if (i == j) fix(i);
    }
    return;
  }
  // Index = a * 2^(k-kQ) + b * 2^kQ + c; its reverse is
  // rev(c) * 2^(k-kQ) + rev(b) * 2^kQ + rev(a): the tile of b maps onto the
  // tile of rev(b), transposed.
  const int mid = k - 2 * kQ;
  const std::int64_t rowstep = std::int64_t{1} << (k - kQ);
  const std::int64_t tile = std::int64_t{1} << kQ;
  for (std::int64_t b = 0; b < (std::int64_t{1} << mid); ++b) {
    const std::int64_t br = reverse_bits(b, mid);
    if (br < b) continue;
    const std::int64_t ob = b << kQ, obr = br << kQ;
    for (std::int64_t a = 0; a < tile; ++a) {
      const std::int64_t ra = reverse_bits(a, kQ);
      for (std::int64_t c = 0; c < tile; ++c) {
        const std::int64_t i = a * rowstep + ob + c;
        const std::int64_t j = reverse_bits(c, kQ) * rowstep + obr + ra;
        if (b != br || i < j) swap(i, j);
        else if (i == j) fix(i);
      }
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

// ---------------------------------------------------------------------
// Butterfly passes on split (real, imaginary) buffers, eight columns at a
// time. Value t of a column is at offset t * dist; n columns (n % 8 == 0).

// Two stages: (0,1) and (2,3) with w1, then (0,2) with w2 and (1,3) with
// w2 shifted by w2off.
void radix4(float* re, float* im, std::int64_t dist, const float* w1r, const float* w1i,
            const float* w2r, const float* w2i, std::int64_t w2off, std::int64_t n) {
  float* r0 = re;
  float* r1 = re + dist;
  float* r2 = re + 2 * dist;
  float* r3 = re + 3 * dist;
  float* i0 = im;
  float* i1 = im + dist;
  float* i2 = im + 2 * dist;
  float* i3 = im + 3 * dist;
  for (std::int64_t j = 0; j < n; j += 8) {
    V8 a0 = ldv(r0 + j), b0 = ldv(i0 + j);
    V8 a1 = ldv(r1 + j), b1 = ldv(i1 + j);
    V8 a2 = ldv(r2 + j), b2 = ldv(i2 + j);
    V8 a3 = ldv(r3 + j), b3 = ldv(i3 + j);
    const V8 wr = ldv(w1r + j), wi = ldv(w1i + j);
    butterfly(a0, b0, a1, b1, wr, wi);
    butterfly(a2, b2, a3, b3, wr, wi);
    butterfly(a0, b0, a2, b2, ldv(w2r + j), ldv(w2i + j));
    butterfly(a1, b1, a3, b3, ldv(w2r + w2off + j), ldv(w2i + w2off + j));
    stv(r0 + j, a0), stv(i0 + j, b0);
    stv(r1 + j, a1), stv(i1 + j, b1);
    stv(r2 + j, a2), stv(i2 + j, b2);
    stv(r3 + j, a3), stv(i3 + j, b3);
  }
}

void radix2(float* re, float* im, std::int64_t dist, const float* wr, const float* wi,
            std::int64_t n) {
  for (std::int64_t j = 0; j < n; j += 8) {
    V8 a0 = ldv(re + j), b0 = ldv(im + j);
    V8 a1 = ldv(re + dist + j), b1 = ldv(im + dist + j);
    butterfly(a0, b0, a1, b1, ldv(wr + j), ldv(wi + j));
    stv(re + j, a0), stv(im + j, b0);
    stv(re + dist + j, a1), stv(im + dist + j, b1);
  }
}

// One in-register stage on eight consecutive values (lanes): lane l is
// combined with its partner; `top`/`bot` pick each pair's upper and lower
// value for every lane, the blend keeps the sum in upper and the difference
// in lower lanes.
#define KSTAGE(r, q, wr, wi, T0, T1, T2, T3, T4, T5, T6, T7, B0, B1, B2, B3, B4, B5, B6, B7, \
               M0, M1, M2, M3, M4, M5, M6, M7)                                              \
  do {                                                                                      \
    const V8 ar = KSHUF(r, r, T0, T1, T2, T3, T4, T5, T6, T7);                              \
    const V8 ai = KSHUF(q, q, T0, T1, T2, T3, T4, T5, T6, T7);                              \
    const V8 br = KSHUF(r, r, B0, B1, B2, B3, B4, B5, B6, B7);                              \
    const V8 bi = KSHUF(q, q, B0, B1, B2, B3, B4, B5, B6, B7);                              \
    const V8 tr = wr * br - wi * bi;                                                        \
    const V8 ti = wr * bi + wi * br;                                                        \
    const V8 sr = ar + tr, si = ai + ti, dr = ar - tr, di = ai - ti;                        \
    r = KSHUF(sr, dr, M0, M1, M2, M3, M4, M5, M6, M7);                                      \
    q = KSHUF(si, di, M0, M1, M2, M3, M4, M5, M6, M7);                                      \
  } while (0)

// Stages h = 1 .. nb/2 of the block of nb = 2^kb values at p (kb >= 3),
// through the split buffers re, im of nb floats each.
void block_stages(Byte* p, std::int64_t nb, const float* table, float* re, float* im) {
  const float* t1 = stage_re(table, 1);
  const float* t2 = stage_re(table, 2);
  const float* t4 = stage_re(table, 4);
  const V8 w1r = splat(t1[0]), w1i = splat(t1[1]);
  const V8 w2r{t2[0], t2[1], t2[0], t2[1], t2[0], t2[1], t2[0], t2[1]};
  const V8 w2i{t2[2], t2[3], t2[2], t2[3], t2[2], t2[3], t2[2], t2[3]};
  const V8 w4r{t4[0], t4[1], t4[2], t4[3], t4[0], t4[1], t4[2], t4[3]};
  const V8 w4i{t4[4], t4[5], t4[6], t4[7], t4[4], t4[5], t4[6], t4[7]};
  for (std::int64_t i = 0; i < nb; i += 8) {
    const V8 x = ldv(p + 8 * i), y = ldv(p + 8 * i + 32);
    V8 r = KSHUF(x, y, 0, 2, 4, 6, 8, 10, 12, 14);
    V8 q = KSHUF(x, y, 1, 3, 5, 7, 9, 11, 13, 15);
    KSTAGE(r, q, w1r, w1i, 0, 0, 2, 2, 4, 4, 6, 6, 1, 1, 3, 3, 5, 5, 7, 7,
           0, 9, 2, 11, 4, 13, 6, 15);
    KSTAGE(r, q, w2r, w2i, 0, 1, 0, 1, 4, 5, 4, 5, 2, 3, 2, 3, 6, 7, 6, 7,
           0, 1, 10, 11, 4, 5, 14, 15);
    KSTAGE(r, q, w4r, w4i, 0, 1, 2, 3, 0, 1, 2, 3, 4, 5, 6, 7, 4, 5, 6, 7,
           0, 1, 2, 3, 12, 13, 14, 15);
    stv(re + i, r);
    stv(im + i, q);
  }
  std::int64_t h = 8;
  for (; 4 * h <= nb; h *= 4) {
    const float* a = stage_re(table, h);
    const float* b = stage_re(table, 2 * h);
    for (std::int64_t g = 0; g < nb; g += 4 * h)
      radix4(re + g, im + g, h, a, a + h, b, b + 2 * h, h, h);
  }
  if (2 * h <= nb) {
    const float* a = stage_re(table, h);
    for (std::int64_t g = 0; g < nb; g += 2 * h) radix2(re + g, im + g, h, a, a + h, h);
  }
  for (std::int64_t i = 0; i < nb; i += 8) {
    const V8 r = ldv(re + i), q = ldv(im + i);
    stv(p + 8 * i, KSHUF(r, q, 0, 8, 1, 9, 2, 10, 3, 11));
    stv(p + 8 * i + 32, KSHUF(r, q, 4, 12, 5, 13, 6, 14, 7, 15));
  }
}

constexpr std::int64_t kStrip = 16;  // columns per strip of the upper stages

// Stages h = nb .. 2^(k-1) of the 2^k values at p: column j holds the
// values j + t*nb, t = 0 .. 2^(k-kb)-1.
void column_stages(Byte* p, int k, int kb, const float* table, float* re, float* im) {
  const std::int64_t nb = std::int64_t{1} << kb;
  const int u = k - kb;
  const std::int64_t rows = std::int64_t{1} << u;
  for (std::int64_t j0 = 0; j0 < nb; j0 += kStrip) {
    for (std::int64_t t = 0; t < rows; ++t) {
      const Byte* s = p + 8 * (j0 + t * nb);
      for (std::int64_t c = 0; c < kStrip; c += 8) {
        const V8 x = ldv(s + 8 * c), y = ldv(s + 8 * c + 32);
        stv(re + t * kStrip + c, KSHUF(x, y, 0, 2, 4, 6, 8, 10, 12, 14));
        stv(im + t * kStrip + c, KSHUF(x, y, 1, 3, 5, 7, 9, 11, 13, 15));
      }
    }
    int v = 0;
    for (; v + 2 <= u; v += 2) {
      const std::int64_t h = nb << v, span = std::int64_t{1} << v;
      const float* a = stage_re(table, h);
      const float* b = stage_re(table, 2 * h);
      for (std::int64_t t0 = 0; t0 < rows; t0 += 4 * span)
        for (std::int64_t tl = 0; tl < span; ++tl) {
          const std::int64_t base = tl * nb + j0, row = (t0 + tl) * kStrip;
          radix4(re + row, im + row, span * kStrip, a + base, a + h + base, b + base,
                 b + 2 * h + base, h, kStrip);
        }
    }
    if (v < u) {
      const std::int64_t h = nb << v, span = std::int64_t{1} << v;
      const float* a = stage_re(table, h);
      for (std::int64_t t0 = 0; t0 < rows; t0 += 2 * span)
        for (std::int64_t tl = 0; tl < span; ++tl) {
          const std::int64_t base = tl * nb + j0, row = (t0 + tl) * kStrip;
          radix2(re + row, im + row, span * kStrip, a + base, a + h + base, kStrip);
        }
    }
    for (std::int64_t t = 0; t < rows; ++t) {
      Byte* s = p + 8 * (j0 + t * nb);
      for (std::int64_t c = 0; c < kStrip; c += 8) {
        const V8 r = ldv(re + t * kStrip + c), q = ldv(im + t * kStrip + c);
        stv(s + 8 * c, KSHUF(r, q, 0, 8, 1, 9, 2, 10, 3, 11));
        stv(s + 8 * c + 32, KSHUF(r, q, 4, 12, 5, 13, 6, 14, 7, 15));
      }
    }
  }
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

constexpr int kBlockLog = 15;  // stages done block by block: blocks of 2^15 values
constexpr int kMaxRowsLog = 8; // at most 2^8 rows per column strip

bool is_power_of_two(std::int32_t m) { return m > 0 && (m & (m - 1)) == 0; }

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
  const std::int64_t m64 = m;
  for (std::int64_t b = 0; b < m64; b += static_cast<std::int64_t>(block))
    block_stages(p + 8 * b, static_cast<std::int64_t>(block), table, work, work + block);
  if (kb < k) column_stages(p, k, kb, table, work, work + strip);
}

}  // namespace keldar::spectral
