#include "platform/float_digits.h"

#include <cmath>
#include <cstring>

#include "platform/digits.h"

namespace keldar::plat::detail {
namespace {

using u128 = unsigned __int128;

constexpr int kMaxPow = 38;  // 10^38 < 2^128

constexpr u128 pow10_128(int n) {
  u128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

struct Pow10Table {
  u128 v[kMaxPow + 1];
  constexpr Pow10Table() : v() {
    for (int i = 0; i <= kMaxPow; ++i) v[i] = pow10_128(i);
  }
};
constexpr Pow10Table kPow10;

constexpr std::uint64_t kPow10_64[] = {
    1ull,           10ull,           100ull,          1000ull,      10000ull,
    100000ull,      1000000ull,      10000000ull,     100000000ull, 1000000000ull,
    10000000000ull, 100000000000ull, 1000000000000ull};

// The value as m * 2^e with m < 2^24; false unless a is a normal
// single-precision value.
bool split(double a, std::uint32_t& m, int& e) {
  const float f = static_cast<float>(a);
  if (static_cast<double>(f) != a) return false;
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  const int biased = static_cast<int>((bits >> 23) & 0xFF);
  if (biased == 0 || biased == 0xFF) return false;
  m = (bits & 0x7FFFFF) | 0x800000;
  e = biased - 150;
  return true;
}

// round-half-even(m * 2^e * 10^s) for the fast range; false when the
// numbers would not fit 128 bits.
bool scaled_round(std::uint32_t m, int e, int s, u128& q) {
  // The common case in 64 bits: m * 10^s below 2^64, a right shift.
  if (s >= 0 && s <= 11 && e < 0 && e > -64) {
    const std::uint64_t n = static_cast<std::uint64_t>(m) * kPow10_64[s];
    const int k = -e;
    std::uint64_t r64 = n >> k;
    const std::uint64_t rest = n & ((std::uint64_t{1} << k) - 1);
    const std::uint64_t half = std::uint64_t{1} << (k - 1);
    if (rest > half || (rest == half && (r64 & 1) != 0)) ++r64;
    q = r64;
    return true;
  }
  if (s >= 0) {
    if (s > 27) return false;  // m * 10^s must stay below 2^118
    u128 n = static_cast<u128>(m) * kPow10.v[s];
    if (e >= 0) {
      if (e > 9) return false;
      q = n << e;
      return true;
    }
    const int k = -e;
    if (k >= 127) {
      q = 0;  // n < 2^118 is below half of 2^k
      return true;
    }
    const u128 r = n & ((static_cast<u128>(1) << k) - 1);
    q = n >> k;
    const u128 half = static_cast<u128>(1) << (k - 1);
    if (r > half || (r == half && (q & 1) != 0)) ++q;
    return true;
  }
  // Division by 10^-s of m * 2^e.
  const int t = -s;
  if (t > kMaxPow || e > 100) return false;
  u128 n = m;
  u128 dvs = kPow10.v[t];
  if (e >= 0) {
    n <<= e;
  } else {
    if (t > 20 || -e > 60) return false;
    dvs <<= -e;
  }
  q = n / dvs;
  const u128 r = n % dvs;
  const u128 twice = r * 2;
  if (twice > dvs || (twice == dvs && (q & 1) != 0)) ++q;
  return true;
}

// floor(log10(a)) for a normal float a = m * 2^e, possibly one too low.
int decimal_exponent_estimate(int e) {
  // log10(m * 2^e) with m in [2^23, 2^24): bit length 24 + e - 1 .. 24 + e.
  const int binary = 23 + e;  // floor(log2(a))
  // floor(binary * log10(2)), exact enough for |binary| < 1000.
  return binary >= 0 ? (binary * 78913) >> 18 : -((-binary * 78913 + (1 << 18) - 1) >> 18);
}

// ---------------------------------------------------------------------
// Shortest digits in one step: the value and the bounds
// of its interval scaled by 10^-k (one multiplication by a 64-bit
// approximation of 10^-k each, rounded to odd so that comparisons with
// whole numbers stay exact), where 10^k is the largest power of ten not
// above the width of the interval; of the multiples of 10^(k+1) and then
// of 10^k in the interval, the one there is, or the nearer of two.

constexpr int kGLow = -45, kGHigh = 31;  // k of all single-precision values

// A 256-bit number for building the table at compile time.
struct Wide {
  std::uint32_t w[8] = {};
  constexpr explicit Wide(std::uint64_t v = 0) {
    w[0] = static_cast<std::uint32_t>(v);
    w[1] = static_cast<std::uint32_t>(v >> 32);
  }
  constexpr void times10() {
    std::uint64_t carry = 0;
    for (std::uint32_t& x : w) {
      const std::uint64_t t = static_cast<std::uint64_t>(x) * 10 + carry;
      x = static_cast<std::uint32_t>(t);
      carry = t >> 32;
    }
  }
  constexpr bool bit(int i) const { return (w[i / 32] >> (i % 32)) & 1; }
  constexpr void set_bit(int i) { w[i / 32] |= 1u << (i % 32); }
  constexpr int bits() const {
    for (int i = 255; i >= 0; --i)
      if (bit(i)) return i + 1;
    return 0;
  }
  constexpr void shift_left1() {
    for (int i = 7; i > 0; --i) w[i] = (w[i] << 1) | (w[i - 1] >> 31);
    w[0] <<= 1;
  }
  constexpr bool less(const Wide& o) const {
    for (int i = 7; i >= 0; --i)
      if (w[i] != o.w[i]) return w[i] < o.w[i];
    return false;
  }
  constexpr void subtract(const Wide& o) {
    std::uint64_t borrow = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t t = static_cast<std::uint64_t>(w[i]) - o.w[i] - borrow;
      w[i] = static_cast<std::uint32_t>(t);
      borrow = (t >> 32) & 1;
    }
  }
  // floor(2^n / d) for 2^n / d below 2^64.
  static constexpr std::uint64_t power_of_two_over(int n, const Wide& d) {
    Wide rem;
    std::uint64_t q = 0;
    for (int i = n; i >= 0; --i) {
      rem.shift_left1();
      if (i == n) rem.w[0] |= 1;
      q <<= 1;
      if (!rem.less(d)) {
        rem.subtract(d);
        q |= 1;
      }
    }
    return q;
  }
  // floor(this / 2^n), below 2^64.
  constexpr std::uint64_t top(int n) const {
    std::uint64_t r = 0;
    for (int i = 63; i >= 0; --i)
      if (n + i < 256 && bit(n + i)) r |= std::uint64_t{1} << i;
    return r;
  }
};

// floor(e * log2(10)) for |e| <= 58, floor(q * log10(2)) and
// floor(q * log10(2) + log10(3/4)) for |q| <= 150 (checked below).
constexpr int flog2_pow10(int e) { return (e * 1741647) >> 19; }
constexpr int flog10_pow2(int q) { return (q * 78913) >> 18; }
constexpr int flog10_three_quarters_pow2(int q) { return (q * 78913 - 31925) >> 18; }

// g(k) = floor(10^-k * 2^(63 - flog2_pow10(-k))) + 1, in [2^63, 2^64).
struct GTable {
  std::uint64_t g[kGHigh - kGLow + 1];
  constexpr GTable() : g() {
    for (int k = kGLow; k <= kGHigh; ++k) {
      const int n = -k, shift = 63 - flog2_pow10(n);
      std::uint64_t v = 0;
      if (n >= 0) {
        Wide p(1);
        for (int i = 0; i < n; ++i) p.times10();
        // 10^n * 2^shift: shift may be negative (a cut of the low bits).
        if (shift >= 0) {
          for (int i = 0; i < shift; ++i) p.shift_left1();
          v = p.top(0);
        } else {
          v = p.top(-shift);
        }
      } else {
        Wide d(1);
        for (int i = 0; i < -n; ++i) d.times10();
        v = Wide::power_of_two_over(shift, d);
      }
      g[k - kGLow] = v + 1;
    }
  }
};
constexpr GTable kG;

constexpr bool logs_hold() {
  for (int q = -150; q <= 150; ++q) {
    // 10^k <= 2^q < 10^(k+1) and 10^k <= 3 * 2^(q-2) < 10^(k+1), compared
    // as 2^a * 5^b against 1 through their logarithms' integer parts would
    // need more; the bounds of the table suffice here:
    const int k = flog10_pow2(q), k3 = flog10_three_quarters_pow2(q);
    if (k3 > k || k - k3 > 1) return false;
  }
  return kG.g[0] >= (std::uint64_t{1} << 63) && kG.g[kGHigh - kGLow] >= (std::uint64_t{1} << 63);
}
static_assert(logs_hold());

// rop(g * cp / 2^95): the quotient with its last bit set when the division
// (by the kept 32 bits of the upper product) leaves a rest.
inline std::uint32_t round_to_odd(std::uint64_t g, std::uint64_t cp) {
  const auto x = static_cast<std::uint64_t>((static_cast<u128>(g) * cp) >> 64);
  return static_cast<std::uint32_t>(x >> 31) | ((x & 0xFFFFFFFFu) != 0 ? 1u : 0u);
}

inline ShortestDecimal strip_zeros(std::uint32_t d, int k) {
  while (d % 10 == 0) {
    d /= 10;
    ++k;
  }
  ShortestDecimal r;
  r.digits = d;
  r.exponent = k;
  return r;
}

// v = c * 2^q, 0 < c < 2^24; `regular` unless c = 2^23 above the smallest
// exponent (the lower neighbour is then nearer).
inline ShortestDecimal shortest_of(std::uint32_t c, int q, bool regular) {
  const std::uint32_t out = c & 1;  // an odd c: the bounds do not read back to v
  const std::uint64_t cb = static_cast<std::uint64_t>(c) << 2;
  const std::uint64_t cbr = cb + 2;
  const std::uint64_t cbl = regular ? cb - 2 : cb - 1;
  const int k = regular ? flog10_pow2(q) : flog10_three_quarters_pow2(q);
  const int h = q + 32 + flog2_pow10(-k);
  const std::uint64_t g = kG.g[k - kGLow];
  const std::uint32_t vb = round_to_odd(g, cb << h);
  const std::uint32_t vbl = round_to_odd(g, cbl << h);
  const std::uint32_t vbr = round_to_odd(g, cbr << h);
  const std::uint32_t s = vb >> 2;
  if (s >= 10) {
    const std::uint32_t sp10 = 10 * (s / 10), tp10 = sp10 + 10;
    const bool upin = vbl + out <= sp10 << 2;
    const bool wpin = (tp10 << 2) + out <= vbr;
    if (upin != wpin) return strip_zeros(upin ? sp10 : tp10, k);
  }
  const std::uint32_t t = s + 1;
  const bool uin = vbl + out <= s << 2;
  const bool win = (t << 2) + out <= vbr;
  if (uin != win) return strip_zeros(uin ? s : t, k);
  const auto cmp = static_cast<std::int32_t>(vb - ((s + t) << 1));
  return strip_zeros(cmp < 0 || (cmp == 0 && (s & 1) == 0) ? s : t, k);
}

// Decimal digits of v < 10^9: from its bit length (x 1233 / 4096 is
// log10(2) closely enough), one more at a power of ten.
inline int decimal_length9(std::uint32_t v) {
  const int guess = ((32 - __builtin_clz(v | 1)) * 1233) >> 12;
  return guess + (v >= kPow10u64[guess] ? 1 : 0);
}

}  // namespace

inline ShortestDecimal shortest(float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  const std::uint32_t mantissa = bits & 0x7FFFFFu;
  const auto biased = static_cast<int>((bits >> 23) & 0xFFu);
  if (biased == 0) return shortest_of(mantissa, -149, true);  // subnormal
  return shortest_of((1u << 23) | mantissa, biased - 150, mantissa != 0 || biased == 1);
}

ShortestDecimal shortest_decimal(float v) { return shortest(v); }

bool float_fixed(double a, int d, std::uint64_t& q) {
  if (d < 0 || d > 17) return false;
  std::uint32_t m;
  int e;
  if (!split(a, m, e)) return false;
  u128 r;
  if (!scaled_round(m, e, d, r)) return false;
  if (r >= static_cast<u128>(1000000000000000000ull)) return false;
  q = static_cast<std::uint64_t>(r);
  return true;
}

// 10^n as a double for n = kLowPow .. kHighPow, for the first guess of a
// decimal exponent (the guess is checked, so the rounding of the powers
// does not matter).
constexpr int kLowPow = -46, kHighPow = 40;
struct DoublePowers {
  double v[kHighPow - kLowPow + 1];
  constexpr DoublePowers() : v() {
    double p = 1.0;
    for (int n = 0; n <= kHighPow; ++n, p *= 10.0) v[n - kLowPow] = p;
    p = 1.0;
    for (int n = 0; n >= kLowPow; --n, p /= 10.0) v[n - kLowPow] = p;
  }
};
constexpr DoublePowers kPow10d;

bool float_scientific(double a, int sig, std::uint64_t& q, int& e10) {
  if (sig < 1 || sig > 17) return false;
  std::uint32_t m;
  int e;
  if (!split(a, m, e)) return false;
  int x = decimal_exponent_estimate(e);
  if (x + 1 <= kHighPow && x + 1 >= kLowPow && a >= kPow10d.v[x + 1 - kLowPow]) ++x;
  // The common case in 64 bits: m * 10^s below 2^64, a right shift.
  const int s = sig - 1 - x;
  if (s >= 0 && s <= 11 && e < 0 && e > -64 && sig <= 12) {
    const std::uint64_t n = static_cast<std::uint64_t>(m) * kPow10_64[s];
    const int k = -e;
    std::uint64_t r = n >> k;
    const std::uint64_t rest = n & ((std::uint64_t{1} << k) - 1);
    const std::uint64_t half = std::uint64_t{1} << (k - 1);
    if (rest > half || (rest == half && (r & 1) != 0)) ++r;
    if (r == kPow10_64[sig]) {
      q = kPow10_64[sig - 1];
      e10 = x + 1;
      return true;
    }
    if (r >= kPow10_64[sig - 1] && r < kPow10_64[sig]) {
      q = r;
      e10 = x;
      return true;
    }
  }
  for (int attempt = 0; attempt < 3; ++attempt) {
    u128 r;
    if (!scaled_round(m, e, sig - 1 - x, r)) return false;
    if (r == kPow10.v[sig] && attempt == 0) {
      // The rounding carried into the next decade (9.99..96 to 10.0..0):
      // the value rounds to 1.0..0 there as well.
      q = static_cast<std::uint64_t>(kPow10.v[sig - 1]);
      e10 = x + 1;
      return true;
    }
    if (r >= kPow10.v[sig]) {
      // The guess was one low; one more power of ten settles it.
      ++x;
      continue;
    }
    if (r < kPow10.v[sig - 1]) {
      --x;
      continue;
    }
    q = static_cast<std::uint64_t>(r);
    e10 = x;
    return true;
  }
  return false;
}

}  // namespace keldar::plat::detail

namespace keldar::plat {
namespace {

using u128 = unsigned __int128;

// The 8 decimal digits of v < 10^8 (leading zeros included) as ASCII, the
// first in the lowest byte: halves, quarters and single digits split in
// the lanes of one word.
inline std::uint64_t ascii8(std::uint32_t v) {
  const std::uint64_t hi = v / 10000, lo = v % 10000;
  std::uint64_t y = hi | (lo << 32);
  const std::uint64_t hundreds = ((y * 10486) >> 20) & 0x0000007F0000007Full;
  y -= hundreds * 100;
  std::uint64_t w = hundreds | (y << 16);
  const std::uint64_t tens = ((w * 103) >> 10) & 0x000F000F000F000Full;
  w -= tens * 10;
  return (tens | (w << 8)) | 0x3030303030303030ull;
}

// The n (1..9) digits of d as ASCII from the lowest byte on.
inline u128 ascii_digits(std::uint32_t d, int n) {
  if (n <= 8) return static_cast<u128>(ascii8(d) >> (8 * (8 - n)));
  const std::uint32_t first = d / 100000000;
  return static_cast<u128>('0' + first) | (static_cast<u128>(ascii8(d % 100000000)) << 8);
}

// The first k bytes of t, then c, then the rest of t.
inline u128 insert_byte(u128 t, int k, char c) {
  const u128 low = k == 0 ? 0 : (t & ((static_cast<u128>(1) << (8 * k)) - 1));
  return low | (static_cast<u128>(static_cast<unsigned char>(c)) << (8 * k)) |
         ((t >> (8 * k)) << (8 * k + 8));
}

}  // namespace

char* put_shortest(char* p, float v) {
  const bool neg = std::signbit(v);
  const float a = std::fabs(v);
  u128 text;
  int len;
  if (a == 0) {
    text = '0';
    len = 1;
  } else {
    const detail::ShortestDecimal d = detail::shortest(a);
    const int digits = detail::decimal_length9(d.digits);
    const int x = d.exponent;
    // Lengths of the two notations (a float's decimal exponent has 2 digits).
    const int scientific = digits + (digits > 1 ? 1 : 0) + 4;
    const int plain = x >= 0 ? digits + x : (-x < digits ? digits + 1 : 2 - x);
    const u128 ascii = ascii_digits(d.digits, digits);
    if (plain <= scientific) {
      if (x >= 0) {
        // A whole number: all of its digits, as the exact value has them.
        char* q = p;
        if (neg) *q++ = '-';
        const auto whole = static_cast<std::uint64_t>(a);
        int n = 1;
        while (n < 19 && whole >= detail::kPow10u64[n]) ++n;
        detail::write_digits(q, whole, n);
        return q + n;
      }
      if (-x < digits) {
        text = insert_byte(ascii, digits + x, '.');
        len = digits + 1;
      } else {
        // 0.[zeros]digits, at most 3 zeros (the plain form is not longer).
        const int zeros = -x - digits;
        text =
            static_cast<u128>(0x30303030302E30ull & ((std::uint64_t{1} << (8 * (2 + zeros))) - 1)) |
            (ascii << (8 * (2 + zeros)));
        len = 2 - x;
      }
    } else {
      text = digits > 1 ? insert_byte(ascii, 1, '.') : ascii;
      len = digits > 1 ? digits + 1 : 1;
      const int e = x + digits - 1;
      const int ae = e < 0 ? -e : e;
      const std::uint32_t tail =
          static_cast<std::uint32_t>('e') | (static_cast<std::uint32_t>(e < 0 ? '-' : '+') << 8) |
          (static_cast<std::uint32_t>(detail::kDigitPairs[2 * ae]) << 16) |
          (static_cast<std::uint32_t>(detail::kDigitPairs[2 * ae + 1]) << 24);
      text |= static_cast<u128>(tail) << (8 * len);
      len += 4;
    }
  }
  if (neg) {
    text = (text << 8) | '-';
    ++len;
  }
  std::memcpy(p, &text, sizeof text);
  return p + len;
}

}  // namespace keldar::plat
