// Exact decimal digits of single-precision values, for the fixed and
// scientific layouts on hot paths, and the shortest text of one
// (put_shortest).
//
// A single-precision value is m * 2^e with m below 2^24, so its product
// with a moderate power of ten is an integer computation in 128 bits: the
// digits come out rounded to nearest with ties to even on the exact binary
// value, exactly as the general decimal conversion gives them, at a small
// fraction of its cost. Values outside the fast range (not a single-
// precision value, denormals, very large or very small magnitudes) are left
// to the general conversion: the functions return false.
#pragma once

#include <cstdint>

namespace keldar::plat::detail {

// a > 0 and finite. q := a * 10^d rounded (d in 0..17, q below 10^18).
bool float_fixed(double a, int d, std::uint64_t& q);

// The shortest decimal that reads back to v (finite, not zero): digits *
// 10^exponent, digits below 10^9 and as few of them as possible, the one
// nearest to v when several are that short (ties to an even last digit),
// as the shortest round trip of the general conversion gives it.
struct ShortestDecimal {
  std::uint32_t digits = 0;
  int exponent = 0;
};
ShortestDecimal shortest_decimal(float v);

// a > 0 and finite. The sig (1..17) leading significant digits of a,
// rounded: 10^(sig-1) <= q < 10^sig, and a ~ q * 10^(e10 - sig + 1), so e10
// is the decimal exponent of the rounded value (1.5 -> 15, 0 for sig 2).
bool float_scientific(double a, int sig, std::uint64_t& q, int& e10);

}  // namespace keldar::plat::detail

namespace keldar::plat {

// The shortest text that reads back to the finite single-precision v, as
// std::to_chars(first, last, v) writes it: plain notation when it is not
// longer than scientific (whole numbers with all their digits), otherwise
// d.ddde+XX; "-0" for negative zero. The text has at most 14 characters,
// but kShortestRoom bytes at p are written (what follows the text is
// scratch): the buffer must hold them.
constexpr int kShortestRoom = 16;
char* put_shortest(char* p, float v);

}  // namespace keldar::plat
