#include "platform/float_digits.h"

#include <cstring>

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

}  // namespace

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
