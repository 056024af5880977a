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
// The table (8 bytes per value of the largest length seen) and the work
// buffers (a block or strip per thread) are kept between calls of a
// context (platform/context.h), outside the work array; the frequency distribution gives the table of a large
// transform back once it is done. When they cannot be allocated the
// textbook loops run with each twiddle computed where it is used, giving
// the same result. Large transforms spread their blocks, strips and
// reordering over the threads of a WorkerGroup; the result does not
// depend on their number.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "platform/context.h"
#include "platform/threads.h"
#include "platform/workarray.h"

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

// Scales the 2^k values by sc and puts them into bit-reversed order; the
// pairs of tiles are spread over the threads of `group`.
void scale_and_reverse(Byte* p, int k, float sc, plat::WorkerGroup& group) {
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
  // Each tile b is handled with its partner rev(b) by the smaller of the
  // two, so the tiles that one b reads and writes are its own.
  auto pair = [&](std::int64_t b) {
    float t1[2 * kTile * kTile], t2[2 * kTile * kTile];
    const std::int64_t br = reverse_bits(b, mid);
    if (br < b) return;
    load_tile(b << kQ, t1);
    if (br == b) {
      store_tile(b << kQ, t1);
    } else {
      load_tile(br << kQ, t2);
      store_tile(b << kQ, t2);
      store_tile(br << kQ, t1);
    }
  };
  const std::int64_t tiles = std::int64_t{1} << mid;
  const std::int64_t parts = std::min<std::int64_t>(tiles, 4 * group.threads());
  group.for_each(parts, [&](std::int64_t i) {
    for (std::int64_t b = tiles * i / parts; b < tiles * (i + 1) / parts; ++b) pair(b);
  });
}

// exp(-2 pi i k / n) from the cos and sin of an angle of at most pi/4
// (octant symmetry), so the quarter points are exact and the values are
// symmetric: octant(kk, n, c, s) gives cos and sin of 2 pi kk / n for
// 0 <= kk <= n/8. Doubling k and n gives the same double.
template <class Octant>
inline void twiddle_from_octant(std::int64_t k, std::int64_t n, const Octant& octant, double& re,
                                double& im) {
  double c, s;
  if (8 * k <= n) {
    octant(k, n, c, s);
    re = c, im = -s;
  } else if (4 * k <= n) {
    octant(n / 4 - k, n, c, s);
    re = s, im = -c;
  } else if (8 * k <= 3 * n) {
    octant(k - n / 4, n, c, s);
    re = -s, im = -c;
  } else {
    octant(n / 2 - k, n, c, s);
    re = -c, im = -s;
  }
}

// cos and sin of 2 pi kk / n; at pi/4 both the same.
void octant_value(std::int64_t kk, std::int64_t n, double& c, double& s) {
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  constexpr double kHalfSqrt2 = 0.70710678118654752440084436210485;
  if (8 * kk == n) {
    c = s = kHalfSqrt2;
    return;
  }
  const double a = kTwoPi * static_cast<double>(kk) / static_cast<double>(n);
  c = std::cos(a);
  s = std::sin(a);
}

// ---------------------------------------------------------------------
// Twiddle table: for each stage half-size h = 1, 2, 4, ... the h real
// parts followed by the h imaginary parts, stage h at offset 2(h-1).

// A buffer of floats left uninitialized (it is written before it is read),
// so that its pages are first touched by the threads that fill it; a large
// one in huge pages where the system offers them.
struct Floats {
  plat::ScratchBuffer buffer;
  float* p = nullptr;
  std::size_t n = 0;
  bool reserve(std::size_t count) {
    if (count <= n) return true;
    p = nullptr;
    n = 0;
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(float) ||
        !buffer.allocate(count * sizeof(float)))
      return false;
    p = ::new (static_cast<void*>(buffer.data())) float[count];
    n = count;
    return true;
  }
  float* data() const { return p; }
};

// The twiddle table and the work buffer, kept for the next transform of
// the current context.
struct Plan {
  int kmax = -1;  // stages up to h = 2^(kmax-1) are in the table
  Floats table;
  Floats work;
};
Plan& plan() { return plat::current_context().part<Plan>(); }

inline const float* stage_re(const float* table, std::int64_t h) { return table + 2 * (h - 1); }

void twiddle_float(std::int64_t j, std::int64_t h, float& re, float& im) {
  double c, s;
  detail::twiddle(j, h, c, s);
  re = static_cast<float>(c);
  im = static_cast<float>(s);
}

// The table for stages up to 2^(k-1) (nullptr when it cannot be allocated).
// The largest stage comes from the cos and sin of its first octant, each
// value computed once and written to the up to four places that the
// octant symmetry gives it; every smaller stage is every other value of
// the next larger one, which is the same double value (index and length
// both doubled) and so the same float: value j of stage h is value
// j * (hmax / h) of the largest. Large tables are built on several
// threads, in pieces that do not depend on each other, in two rounds
// (each octant value costs as much as a dozen values of the second).
constexpr std::int64_t kOctantPiece = std::int64_t{1} << 12;
constexpr std::int64_t kPiece = std::int64_t{1} << 14;

const float* table_for(int k, plat::WorkerGroup& group) {
  Plan& pl = plan();
  if (pl.kmax >= k) return pl.table.data();
  const std::int64_t hmax = std::int64_t{1} << (k - 1), n = 2 * hmax;
  Floats t;
  if (!t.reserve(2 * ((std::size_t{1} << k) - 1))) return nullptr;
  float* top = t.data() + 2 * (hmax - 1);
  if (n < 8) {
    for (std::int64_t j = 0; j < hmax; ++j) {
      double c, s;
      twiddle_from_octant(j, n, octant_value, c, s);
      top[j] = static_cast<float>(c);
      top[hmax + j] = static_cast<float>(s);
    }
  } else {
    // Octant value kk (cos c, sin s) is value j of the largest stage for
    // j = kk (c, -s), n/4 - kk (s, -c), n/4 + kk (-s, -c) and n/2 - kk
    // (-c, -s), each where twiddle_from_octant takes it from kk.
    const std::int64_t octants = n / 8 + 1, last = n / 8;
    group.for_each((octants + kOctantPiece - 1) / kOctantPiece, [&](std::int64_t p) {
      const std::int64_t end = std::min(octants, (p + 1) * kOctantPiece);
      for (std::int64_t kk = p * kOctantPiece; kk < end; ++kk) {
        double cd, sd;
        octant_value(kk, n, cd, sd);
        const auto c = static_cast<float>(cd), s = static_cast<float>(sd);
        top[kk] = c;
        top[hmax + kk] = -s;
        if (kk < last) {
          top[n / 4 - kk] = s;
          top[hmax + n / 4 - kk] = -c;
        }
        if (kk > 0) {
          top[n / 4 + kk] = -s;
          top[hmax + n / 4 + kk] = -c;
        }
        if (kk > 0 && kk < last) {
          top[n / 2 - kk] = -c;
          top[hmax + n / 2 - kk] = -s;
        }
      }
    });
  }
  // The smaller stages: entry i = h - 1 + j of them is value j of stage h,
  // for the entries i of each piece stage by stage.
  float* lower = t.data();
  group.for_each((hmax - 1 + kPiece - 1) / kPiece, [&](std::int64_t p) {
    const std::int64_t first = p * kPiece, end = std::min(hmax - 1, (p + 1) * kPiece);
    const auto h0 =
        static_cast<std::int64_t>(std::bit_floor(static_cast<std::uint64_t>(first + 1)));
    for (std::int64_t h = h0; h - 1 < end; h *= 2) {
      const std::int64_t j0 = std::max(first, h - 1) - (h - 1);
      const std::int64_t j1 = std::min(end, 2 * h - 1) - (h - 1);
      const std::int64_t step = hmax / h;
      float* re = lower + 2 * (h - 1);
      float* im = re + h;
      for (std::int64_t j = j0; j < j1; ++j) {
        re[j] = top[j * step];
        im[j] = top[hmax + j * step];
      }
    }
  });
  pl.table = std::move(t);
  pl.kmax = k;
  return pl.table.data();
}

float* work_for(std::size_t nfloats) {
  Plan& pl = plan();
  return pl.work.reserve(nfloats) ? pl.work.data() : nullptr;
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
constexpr int kParallelLog = 17;     // transforms of 2^17 values and more run on several threads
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

using StagesFn = void (*)(Byte*, int, int, std::int64_t, const float*, float*, std::int64_t,
                          plat::WorkerGroup&);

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

// The passes every transform of the process uses (a choice of the
// machine, which tests may narrow).
std::atomic<StagesFn>& current_stages() {
  static std::atomic<StagesFn> fn{stages_for(wide_available())};
  return fn;
}

}  // namespace

namespace detail {

void twiddle(std::int64_t j, std::int64_t h, double& re, double& im) {
  twiddle_from_octant(j, 2 * h, octant_value, re, im);
}

void fft_plain(plat::RVec wc, std::int32_t m) {
  if (!is_power_of_two(m)) return;
  Byte* p = wc.bytes(1, 2 * static_cast<std::int64_t>(m));
  const int k = NPOW2(-m);
  plat::WorkerGroup one(1);
  scale_and_reverse(p, k, static_cast<float>(1.0 / static_cast<double>(m)), one);
  plain_stages(p, k, nullptr);
}

bool use_wide_vectors(bool wide) {
  const bool ok = !wide || wide_available();
  current_stages().store(stages_for(wide && ok));
  return ok;
}

const float* twiddle_table(int k) {
  plat::WorkerGroup group(k >= kParallelLog ? plat::worker_count() : 1);
  return table_for(k, group);
}

void release_fft_tables() {
  Plan& pl = plan();
  pl.table = Floats();
  pl.work = Floats();
  pl.kmax = -1;
}

}  // namespace detail

void FFTRD2(plat::RVec wc, std::int32_t m) {
  if (!is_power_of_two(m)) return;
  Byte* p = wc.bytes(1, 2 * static_cast<std::int64_t>(m));
  const int k = NPOW2(-m);
  plat::WorkerGroup group(k >= kParallelLog ? plat::worker_count() : 1);
  scale_and_reverse(p, k, static_cast<float>(1.0 / static_cast<double>(m)), group);
  if (k == 0) return;
  const float* table = table_for(k, group);
  if (k < 3 || table == nullptr) {
    plain_stages(p, k, table);
    return;
  }
  const int kb = k <= kBlockLog ? k : (k - kMaxRowsLog > kBlockLog ? k - kMaxRowsLog : kBlockLog);
  const std::size_t block = std::size_t{1} << kb;
  const std::size_t strip = (std::size_t{1} << (k - kb)) * kStrip;
  const std::size_t part = 2 * (block > strip ? block : strip);
  float* work = work_for(part * static_cast<std::size_t>(group.threads()));
  if (work == nullptr) {
    plain_stages(p, k, table);
    return;
  }
  current_stages().load()(p, k, kb, kStrip, table, work, static_cast<std::int64_t>(part), group);
}

}  // namespace keldar::spectral
