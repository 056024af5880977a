// Decimal digits written straight into a text: the pieces shared by the
// formatting of the layouts and of the shortest round trip.
#pragma once

#include <cstdint>
#include <cstring>

namespace keldar::plat::detail {

inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t kPow10u64[] = {1ull,
                                              10ull,
                                              100ull,
                                              1000ull,
                                              10000ull,
                                              100000ull,
                                              1000000ull,
                                              10000000ull,
                                              100000000ull,
                                              1000000000ull,
                                              10000000000ull,
                                              100000000000ull,
                                              1000000000000ull,
                                              10000000000000ull,
                                              100000000000000ull,
                                              1000000000000000ull,
                                              10000000000000000ull,
                                              100000000000000000ull,
                                              1000000000000000000ull,
                                              10000000000000000000ull};

// The n decimal digits of v (leading zeros included) at out, two at a time.
inline void write_digits(char* out, std::uint64_t v, int n) {
  int i = n;
  while (i >= 2) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    i -= 2;
    std::memcpy(out + i, kDigitPairs + 2 * pair, 2);
  }
  if (i == 1) out[0] = static_cast<char>('0' + v % 10);
}

// The n (>= k + 1) decimal digits of v at out with a point after the first
// k: n + 1 characters, written from the right, two digits at a time.
inline void write_digits_point(char* out, std::uint64_t v, int n, int k) {
  char* w = out + n + 1;
  int i = n;
  while (i >= k + 2) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    w -= 2;
    std::memcpy(w, kDigitPairs + 2 * pair, 2);
    i -= 2;
  }
  if (i == k + 1) {
    *--w = static_cast<char>('0' + v % 10);
    v /= 10;
    --i;
  }
  *--w = '.';
  while (i >= 2) {
    const std::uint64_t pair = v % 100;
    v /= 100;
    w -= 2;
    std::memcpy(w, kDigitPairs + 2 * pair, 2);
    i -= 2;
  }
  if (i == 1) *--w = static_cast<char>('0' + v % 10);
}

}  // namespace keldar::plat::detail
