/*
 * Turns values into fixed-width text in the manner of Fortran layouts, and reads integer fields
 * back. format() has Parser turn the layout into a flat token array, then walks that array beside
 * the items, repeating groups through a small stack. Each data token goes to emit(), which takes
 * room from Out, lets one of the put_ functions write there and cuts the string at the end they
 * return. Those functions do no bounds check on the buffer: the caller provides the room, and a
 * value too wide for its field becomes asterisks. read_int_field() stands apart and shares nothing
 * with the layout code.
 */
#include "platform/fmt.h"

#include "platform/digits.h"
#include "platform/float_digits.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace keldar::plat {

namespace {

using detail::kDigitPairs;
using detail::kPow10u64;
using detail::write_digits;
using detail::write_digits_point;

// A count of zero or below writes nothing, so callers may pass a computed difference without
// testing it first.
char* fill(char* p, int n, char c) {
  if (n > 0) {
    std::memset(p, c, static_cast<std::size_t>(n));
    p += n;
  }
  return p;
}

char* stars(char* p, int w) { return fill(p, w, '*'); }

// NaN and infinities: "NaN", "Infinity" / "-Infinity", cut to "Inf" /
// "-Inf" when the field is narrower, asterisks below that.
char* put_nonfinite(char* p, double v, int w) {
  const char* text;
  if (std::isnan(v)) {
    // The sign of a NaN is ignored. For the infinities the longest form that fits wins: negative
    // infinity gives "  -Inf" at width 6 and "***" at width 3.
    text = w >= 3 ? "NaN" : nullptr;
  } else if (std::signbit(v)) {
    text = w >= 9 ? "-Infinity" : w >= 4 ? "-Inf" : nullptr;
  } else {
    text = w >= 8 ? "Infinity" : w >= 3 ? "Inf" : nullptr;
  }
  if (text == nullptr) return stars(p, w);
  const int n = static_cast<int>(std::strlen(text));
  p = fill(p, w - n, ' ');
  std::memcpy(p, text, static_cast<std::size_t>(n));
  return p + n;
}

// 10^n as a double; exact up to 10^22.
double power_of_ten(int n) {
  // These are exact because 10^n = 2^n * 5^n and 5^22 is still below 2^53, the precision of a
  // double; 5^23 is not.
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  if (n >= 0 && n <= 22) return kExact[n];
  return std::pow(10.0, n);
}

// n (<= w) blanks at p in a field of w: short runs as one 8-byte store.
char* blanks(char* p, int n, int w) {
  if (n <= 0) return p;
  // Writes eight bytes even when n is smaller; the number written next covers the surplus. That
  // stays inside the field only because p is the field's start and w is at least 8.
  if (n <= 8 && w >= 8) {
    std::memcpy(p, "        ", 8);
    return p + n;
  }
  return fill(p, n, ' ');
}

// The exponent part of an E field: E+dd, or +ddd beyond 99 (ae = |expo|,
// at most 999).
char* put_exponent(char* p, int expo, int ae) {
  // Both branches write exactly four characters, since the three-digit form gives up the letter: 5
  // becomes "E+05" and -123 becomes "-123". The width sums in put_e() count a fixed 4 for this
  // reason.
  if (ae <= 99) {
    *p++ = 'E';
    *p++ = expo < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + ae / 10);
    *p++ = static_cast<char>('0' + ae % 10);
  } else {
    *p++ = expo < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + ae / 100);
    *p++ = static_cast<char>('0' + ae / 10 % 10);
    *p++ = static_cast<char>('0' + ae % 10);
  }
  return p;
}

// Fw.d of v scaled by 10^k (the scale factor of a preceding kP).
char* put_f_scaled(char* p, double v, int w, int d, int k) {
  // Field widths of zero or below end here, so the code below can rely on w >= 1 and d >= 0.
  if (w <= 0 || d < 0) return stars(p, w < 0 ? 0 : w);
  if (!std::isfinite(v)) return put_nonfinite(p, v, w);
  const bool neg = std::signbit(v);
  double a = std::fabs(v);
  // The product can overflow to infinity; the negated comparison below catches that as well as
  // plain large values.
  if (k != 0) a *= std::pow(10.0, k);
  // The integer part alone must fit; this also bounds the digits below.
  if (!(a < 1e200) || a >= power_of_ten(w)) return stars(p, w);
  // With a below 1e200 and at most 100 decimals, the text has at most 200 + 1 + 100 characters,
  // which fits the 320 of buf.
  if (d > 100) return stars(p, w);
  std::uint64_t q = 0;
  // Only an unscaled value qualifies: multiplying by a power of ten rounds, and the result is then
  // rarely a single-precision value. Zero is left to the general path because float_fixed() asks
  // for a > 0.
  if (k == 0 && a > 0 && detail::float_fixed(a, d, q)) {
    // The exact digits of a single-precision value, q = a * 10^d rounded,
    // written straight into the field.
    const std::uint64_t scale = kPow10u64[d];
    const std::uint64_t whole = q / scale;
    // Counts the digits before the point; a whole part of 0 still counts as one digit, the zero
    // itself.
    int nd = 1;
    for (std::uint64_t t = whole; t >= 10; t /= 10) ++nd;
    int need = (neg ? 1 : 0) + nd + 1 + d;
    // The zero before the point is given up only when the field is one short. For -0.25 with d =
    // 2, need is 5: width 5 holds "-0.25", width 4 holds "-.25", and width 3 gets asterisks.
    const bool drop = need > w && whole == 0 && d > 0;
    if (drop) --need;
    if (need > w) return stars(p, w);
    p = blanks(p, w - need, w);
    if (neg) *p++ = '-';
    if (drop) {
      *p++ = '.';
      // With the zero dropped, only the d decimals remain to be written, leading zeros included.
      write_digits(p, q % scale, d);
      return p + d;
    }
    write_digits_point(p, q, nd + d, nd);
    return p + nd + d + 1;
  }
  char buf[320];
  int len = 0;
  {
    auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, d);
    if (r.ec != std::errc()) return stars(p, w);
    len = static_cast<int>(r.ptr - buf);
  }
  // to_chars writes no point for d = 0, so the whole text is then the integer part. The point is
  // still added to the field below, and 3 comes out as "3.".
  const int int_len = d > 0 ? len - d - 1 : len;
  const bool zero_int = int_len == 1 && buf[0] == '0';
  // Digits before the point (the lone zero is dropped when it does not fit
  // and there are decimals), the point, the decimals.
  int need = (neg ? 1 : 0) + int_len + 1 + d;
  bool drop_zero = false;
  if (need > w && zero_int && d > 0) {
    drop_zero = true;
    --need;
  }
  // Checked after the conversion because rounding can add a digit: 99.96 with d = 1 becomes
  // "100.0", which needs 5 places and not 4.
  if (need > w) return stars(p, w);
  p = fill(p, w - need, ' ');
  if (neg) *p++ = '-';
  if (!drop_zero) {
    std::memcpy(p, buf, static_cast<std::size_t>(int_len));
    p += int_len;
  }
  *p++ = '.';
  if (d > 0) {
    std::memcpy(p, buf + int_len + 1, static_cast<std::size_t>(d));
    p += d;
  }
  return p;
}

// A text in a field: A (w < 0) unchanged, Aw cut to its first w characters
// or right-aligned behind blanks.
char* put_text(char* p, const char* t, std::size_t n, int w) {
  // A negative w makes fill() write nothing, so an empty text without a width leaves no trace,
  // while one with a width becomes all blanks.
  if (n == 0) return fill(p, w, ' ');  // (t may be null then)
  if (w < 0) {
    std::memcpy(p, t, n);
    return p + n;
  }
  const auto uw = static_cast<std::size_t>(w);
  if (n >= uw) {
    std::memcpy(p, t, uw);
    return p + uw;
  }
  p = fill(p, static_cast<int>(uw - n), ' ');
  std::memcpy(p, t, n);
  return p + n;
}

}  // namespace

// Writes v right-aligned in w places with at least m digits, padding with zeros: 7 with w = 5 and
// m = 3 gives "  007". A width of 0 means just as wide as needed, and a negative m asks for no
// minimum.
char* put_i(char* p, std::int64_t v, int w, int m) {
  const bool neg = v < 0;
  // Negating in unsigned arithmetic keeps the smallest int64 value correct; negating it as a
  // signed number would overflow.
  const std::uint64_t mag = neg ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
  char digits[24];
  int nd = 0;
  // With m = 0 a zero has no digits at all, so the field is blank, or empty when w is 0.
  if (!(m == 0 && mag == 0)) {
    auto r = std::to_chars(digits, digits + sizeof digits, mag);
    nd = static_cast<int>(r.ptr - digits);
  }
  const int zeros = m > nd ? m - nd : 0;
  const int need = (neg ? 1 : 0) + zeros + nd;
  if (w == 0) w = need;
  if (w < 0) return p;
  if (need > w) return stars(p, w);
  p = fill(p, w - need, ' ');
  if (neg) *p++ = '-';
  p = fill(p, zeros, '0');
  std::memcpy(p, digits, static_cast<std::size_t>(nd));
  return p + nd;
}

char* put_f(char* p, double v, int w, int d) { return put_f_scaled(p, v, w, d, 0); }

// Writes v with sig significant digits and an exponent; scale moves the point and corrects the
// exponent so that the value stays the same. For 1234.5 with w = 12 and d = 4, scale 0 gives "
// 0.1234E+04" (the tie goes to the even digit) and scale 1 gives "  1.2345E+03".
char* put_e(char* p, double v, int w, int d, int scale) {
  if (w <= 0) return p;
  if (!std::isfinite(v)) return put_nonfinite(p, v, w);
  const int k = scale;
  // The scale factor must leave at least one significant digit.
  if (d < 0 || d > 100 || k <= -d || k > d + 1) return stars(p, w);
  // A positive scale puts k digits before the point and d - k + 1 after it, d + 1 in all.
  // Otherwise -k of the d decimals are zeros and d + k digits remain, at least 1 after the check
  // above.
  const int sig = k > 0 ? d + 1 : d + k;
  const bool neg = std::signbit(v);
  const double a = std::fabs(v);
  if (a != 0 && sig <= 17) {
    // The exact leading digits of a single-precision value, written
    // straight into the field.
    std::uint64_t q = 0;
    int x = 0;
    if (detail::float_scientific(a, sig, q, x)) {
      // x is the exponent of the form D.DDD. With k digits before the point the exponent falls by
      // k - 1: x = 3 gives 4 for k = 0 and 3 for k = 1.
      const int expo = x + 1 - k;
      const int ae = expo < 0 ? -expo : expo;
      const int before = k > 0 ? k : 0;
      const int after = k > 0 ? d - k + 1 : d;
      int need = (neg ? 1 : 0) + before + 1 + after + 4;
      // The zero before the point is optional and appears only when a place is left for it. If the
      // field is too narrow even without it, control falls through to the general path, which
      // writes the asterisks.
      const bool lead_zero = k <= 0 && need + 1 <= w;
      if (lead_zero) ++need;
      if (ae <= 999 && need <= w) {
        p = blanks(p, w - need, w);
        if (neg) *p++ = '-';
        if (lead_zero) *p++ = '0';
        if (k > 0) {
          write_digits_point(p, q, sig, k);
          p += sig + 1;
        } else {
          *p++ = '.';
          p = fill(p, -k, '0');
          write_digits(p, q, sig);
          p += sig;
        }
        return put_exponent(p, expo, ae);
      }
    }
  }
  char digits[128];
  int expo = 0;  // Fortran exponent
  if (a == 0) {
    // Zero has no decimal exponent to compute; its digits are all zeros and expo stays 0, so it
    // prints as E+00 whatever the scale.
    std::memset(digits, '0', static_cast<std::size_t>(sig));
  } else {
    std::uint64_t fast = 0;
    int x = 0;
    if (detail::float_scientific(a, sig, fast, x)) {
      // The exact leading digits of a single-precision value.
      write_digits(digits, fast, sig);
    } else {
      char buf[160];
      // Precision counts the digits after the first, hence sig - 1. sig is at most 101, so the
      // text fits buf and its digits fit the digits array.
      auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, sig - 1);
      if (r.ec != std::errc()) return stars(p, w);
      // buf: D[.DDD]e±XX
      int n = 0;
      const char* q = buf;
      for (; q < r.ptr && *q != 'e'; ++q) {
        if (*q != '.') digits[n++] = *q;
      }
      // from_chars takes a minus sign but rejects a plus, so the plus is stepped over.
      std::from_chars(q + 1 + (q[1] == '+' ? 1 : 0), r.ptr, x);
    }
    expo = x + 1 - k;
  }
  const int ae = expo < 0 ? -expo : expo;
  if (ae > 999) return stars(p, w);
  // Mantissa: k <= 0: [0].{-k zeros}{sig digits}; k > 0: k digits, '.', rest.
  const int before = k > 0 ? k : 0;
  const int after = k > 0 ? d - k + 1 : d;
  int need = (neg ? 1 : 0) + before + 1 + after + 4;
  bool lead_zero = false;
  if (k <= 0 && need + 1 <= w) {
    lead_zero = true;
    ++need;
  }
  if (need > w) return stars(p, w);
  p = fill(p, w - need, ' ');
  if (neg) *p++ = '-';
  if (lead_zero) *p++ = '0';
  if (k > 0) {
    std::memcpy(p, digits, static_cast<std::size_t>(k));
    p += k;
    *p++ = '.';
    std::memcpy(p, digits + k, static_cast<std::size_t>(sig - k));
    p += sig - k;
  } else {
    *p++ = '.';
    p = fill(p, -k, '0');
    std::memcpy(p, digits, static_cast<std::size_t>(sig));
    p += sig;
  }
  return put_exponent(p, expo, ae);
}

// ---------------------------------------------------------------------------
// Layout interpreter

namespace {

enum class Tok : unsigned char { Lit, Hol, I, F, E, A, L, X, Slash, Dollar, Colon, P, Open, Close };

// One step of a parsed layout. The meaning of w depends on t: the field width for data, the count
// of blanks for X, the scale factor for P and the quote character for Lit. A w or d of -1 means it
// was not written.
struct Token {
  Tok t;
  int r = 1;  // repeat count
  int w = -1, d = -1;
  int start = 0, len = 0;  // literal text in the layout
  int match = -1;          // Open: index of its Close; Close: index of its Open
};

constexpr int kMaxTokens = 256;
constexpr int kMaxDepth = 16;

// The whole layout in fixed storage, so parsing allocates nothing; a layout of more than 256
// tokens is refused.
struct Parsed {
  Token tok[kMaxTokens];
  int n = 0;
  int revert = 0;  // token index where a layout starts again
  int revert_repeat = 1;
  bool has_data = false;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads the layout once from left to right and appends tokens to the Parsed it was given. When
// run() returns false the tokens are incomplete and must not be used.
class Parser {
 public:
  Parser(std::string_view s, Parsed& out) : s_(s), out_(out) {}

  bool run() {
    std::size_t i = 0;
    skip(i);
    // With or without the outer parentheses.
    std::string_view body = s_;
    if (i < s_.size() && s_[i] == '(') {
      std::size_t j = s_.size();
      while (j > 0 && s_[j - 1] == ' ') --j;
      // The first and last parentheses are removed only if they belong together: "(I3),(I4)" keeps
      // both groups. Cutting the end and moving i, not the start of the view, keeps token offsets
      // valid in the original layout.
      if (j > 0 && s_[j - 1] == ')' && matching_close(i) == j - 1) {
        body = s_.substr(0, j - 1);
        ++i;
      }
    }
    s_ = body;
    int stack[kMaxDepth];
    int depth = 0;
    int last_top_open = -1;
    while (true) {
      skip(i);
      if (i >= s_.size()) break;
      char c = s_[i];
      // Commas are simply skipped, so they are optional wherever the tokens can be told apart
      // without them.
      if (c == ',') {
        ++i;
        continue;
      }
      // Optional sign and count.
      bool neg = false, have_num = false;
      long num = 0;
      if (c == '-' || c == '+') {
        neg = c == '-';
        ++i;
        skip(i);
      }
      // Blanks inside a count are ignored, so "1 2X" means 12X. The limit is tested at each digit,
      // long before num could overflow.
      while (i < s_.size() && (is_digit(s_[i]) || s_[i] == ' ')) {
        if (s_[i] != ' ') {
          num = num * 10 + (s_[i] - '0');
          if (num > 1000000) return false;
          have_num = true;
        }
        ++i;
      }
      if (i >= s_.size()) return false;
      c = upper(s_[i]);
      Token t{};
      if (c == 'P') {
        if (!have_num) return false;
        t.t = Tok::P;
        // The number before P is a signed value, not a repeat count. The token is pushed at once
        // and the loop goes on, so "1PE12.4" needs no comma.
        t.w = static_cast<int>(neg ? -num : num);
        ++i;
        if (!push(t)) return false;
        continue;
      }
      if (neg) return false;
      // Zero repeats are refused except for X, where 0X just moves by nothing.
      if (have_num && num == 0 && c != 'X') return false;
      t.r = have_num ? static_cast<int>(num) : 1;
      ++i;
      switch (c) {
        case '\'':
        case '"': {
          if (have_num) return false;
          t.t = Tok::Lit;
          t.start = static_cast<int>(i);
          // Ends at the first lone quote; a doubled quote stands for one.
          while (true) {
            if (i >= s_.size()) return false;
            if (s_[i] == c) {
              if (i + 1 < s_.size() && s_[i + 1] == c) {
                i += 2;
                continue;
              }
              break;
            }
            ++i;
          }
          t.len = static_cast<int>(i) - t.start;
          t.w = c;  // the quote character
          ++i;
          break;
        }
        case 'H':
          // The count is the length of the text, which is taken as it stands, blanks and quotes
          // included; too few characters left is an error. The repeat count must then go back to
          // 1.
          if (!have_num || i + static_cast<std::size_t>(num) > s_.size()) return false;
          t.t = Tok::Hol;
          t.start = static_cast<int>(i);
          t.len = static_cast<int>(num);
          t.r = 1;
          i += static_cast<std::size_t>(num);
          break;
        case 'I':
        case 'F':
        case 'E':
        case 'L':
        case 'A': {
          t.t = c == 'I'   ? Tok::I
                : c == 'F' ? Tok::F
                : c == 'E' ? Tok::E
                : c == 'L' ? Tok::L
                           : Tok::A;
          int w = -1, d = -1;
          if (read_num(i, w)) {
            skip(i);
            if (i < s_.size() && s_[i] == '.') {
              ++i;
              if (!read_num(i, d)) return false;
            }
          }
          if (t.t == Tok::F || t.t == Tok::E) {
            if (w < 0 || d < 0) return false;
          } else if (t.t == Tok::I || t.t == Tok::L) {
            if (w < 0) return false;
            if (t.t == Tok::L && d >= 0) return false;
          } else if (d >= 0) {
            return false;
          }
          if (t.t == Tok::E) {
            // An exponent width (Ew.dEe) is not part of this notation.
            skip(i);
            if (i < s_.size() && upper(s_[i]) == 'E') return false;
          }
          t.w = w;
          t.d = d;
          out_.has_data = true;
          break;
        }
        case 'X':
          t.t = Tok::X;
          // The count becomes the width, so format() handles 5X as one step and not as five.
          t.w = have_num ? static_cast<int>(num) : 1;
          t.r = 1;
          break;
        case '/': t.t = Tok::Slash; break;
        case '$':
          if (have_num) return false;
          t.t = Tok::Dollar;
          break;
        case ':':
          if (have_num) return false;
          t.t = Tok::Colon;
          break;
        case '(':
          if (depth == kMaxDepth) return false;
          t.t = Tok::Open;
          // Later groups at the outer level replace earlier ones, so the last one is where the
          // layout starts again: "(I3,2(F5.1))" resumes at the 2(F5.1) group. Without any group,
          // revert stays 0 and the whole layout repeats.
          if (depth == 0) last_top_open = out_.n;
          stack[depth++] = out_.n;
          break;
        case ')':
          if (have_num || depth == 0) return false;
          t.t = Tok::Close;
          t.match = stack[--depth];
          // The closing token is pushed after the switch, so out_.n is already the index it will
          // get.
          out_.tok[t.match].match = out_.n;
          break;
        default: return false;
      }
      if (!push(t)) return false;
    }
    if (depth != 0) return false;
    if (last_top_open >= 0) {
      out_.revert = last_top_open;
      out_.revert_repeat = out_.tok[last_top_open].r;
    }
    return true;
  }

 private:
  static char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }
  void skip(std::size_t& i) const {
    while (i < s_.size() && s_[i] == ' ') ++i;
  }
  bool read_num(std::size_t& i, int& v) const {
    skip(i);
    if (i >= s_.size() || !is_digit(s_[i])) return false;
    long n = 0;
    while (i < s_.size() && is_digit(s_[i])) {
      n = n * 10 + (s_[i] - '0');
      if (n > 100000) return false;
      ++i;
    }
    v = static_cast<int>(n);
    return true;
  }
  std::size_t matching_close(std::size_t open) const {
    int depth = 0;
    char quote = 0;
    for (std::size_t j = open; j < s_.size(); ++j) {
      const char c = s_[j];
      // Parentheses within quotes are text and do not change the depth.
      if (quote != 0) {
        if (c == quote) quote = 0;  // a doubled quote reopens at once
        continue;
      }
      if (c == '\'' || c == '"') {
        quote = c;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')') {
        if (--depth == 0) return j;
      }
    }
    return std::string_view::npos;
  }
  bool push(const Token& t) {
    if (out_.n == kMaxTokens) return false;
    out_.tok[out_.n++] = t;
    return true;
  }

  std::string_view s_;
  Parsed& out_;
};

// Appends to a std::string through a small stack buffer per field.
class Out {
 public:
  explicit Out(std::string& s) : s_(s) {}
  void text(const char* p, std::size_t n) {
    spaces();
    s_.append(p, n);
  }
  // Only counted here; text() and field() write the blanks when something follows. end_line()
  // drops them, so X leaves no blanks at the end of a line.
  void skip(int n) { pending_ += n; }
  void end_line() {
    pending_ = 0;
    s_.push_back('\n');
  }
  // A field of at most `w` bytes (w may be large for texts).
  char* field(std::size_t w) {
    spaces();
    const std::size_t at = s_.size();
    // The string grows to the full width first, because the field functions write through a bare
    // pointer. That pointer holds only until the string changes again, so done() must follow with
    // the end they return, before any other output.
    s_.resize(at + w);
    at_ = at;
    return s_.data() + at;
  }
  void done(char* end) { s_.resize(static_cast<std::size_t>(end - s_.data())); }

 private:
  void spaces() {
    if (pending_ > 0) s_.append(static_cast<std::size_t>(pending_), ' ');
    pending_ = 0;
  }
  std::string& s_;
  int pending_ = 0;  // blanks of X, written only if something follows
  std::size_t at_ = 0;
};

// Writes one item by one data token. An item whose kind does not suit the token fills the field
// with asterisks and gives false, but the field is still finished, so later fields keep their
// columns.
bool emit(Out& o, const Token& t, const Arg& a, int scale) {
  bool ok = true;
  switch (t.t) {
    case Tok::I: {
      char* p = o.field(static_cast<std::size_t>(t.w == 0 ? 24 : t.w));
      if (a.kind() == Arg::Kind::Int || a.kind() == Arg::Kind::Logical) {
        o.done(put_i(p, a.i(), t.w, t.d));
      } else {
        ok = false;
        o.done(stars(p, t.w));
      }
      break;
    }
    case Tok::F:
    case Tok::E: {
      double v = 0;
      if (a.kind() == Arg::Kind::Real) {
        v = a.r();
      } else if (a.kind() == Arg::Kind::Int) {
        // Integers are accepted in F and E fields; beyond 2^53 the conversion to double may round
        // them.
        v = static_cast<double>(a.i());
      } else {
        ok = false;
        o.done(stars(o.field(static_cast<std::size_t>(t.w)), t.w));
        break;
      }
      char* p = o.field(static_cast<std::size_t>(t.w));
      o.done(t.t == Tok::F ? put_f_scaled(p, v, t.w, t.d, scale) : put_e(p, v, t.w, t.d, scale));
      break;
    }
    case Tok::A: {
      if (a.kind() == Arg::Kind::Text) {
        const std::string_view s = a.t();
        char* p = o.field(t.w < 0 ? s.size() : static_cast<std::size_t>(t.w));
        o.done(put_text(p, s.data(), s.size(), t.w));
      } else {
        // A word of characters: its four bytes in memory order.
        char bytes[4];
        if (a.kind() == Arg::Kind::Real) {
          // Narrowed to single precision first, since the four characters are the bytes of a
          // 32-bit word, not of the double.
          const float f = static_cast<float>(a.r());
          std::memcpy(bytes, &f, 4);
        } else {
          const auto word = static_cast<std::int32_t>(a.i());
          std::memcpy(bytes, &word, 4);
        }
        char* p = o.field(t.w < 0 ? 4 : static_cast<std::size_t>(t.w));
        o.done(put_text(p, bytes, 4, t.w));
      }
      break;
    }
    case Tok::L: {
      bool v = false;
      if (a.kind() == Arg::Kind::Real) {
        v = a.r() != 0;
      } else if (a.kind() == Arg::Kind::Text) {
        ok = false;
        o.done(stars(o.field(static_cast<std::size_t>(t.w)), t.w));
        break;
      } else {
        v = a.i() != 0;
      }
      char* p = o.field(static_cast<std::size_t>(t.w));
      if (t.w > 0) {
        // The letter sits in the last place: true at width 3 gives "  T". A width of 0 writes
        // nothing.
        p = fill(p, t.w - 1, ' ');
        *p++ = v ? 'T' : 'F';
      }
      o.done(p);
      break;
    }
    default: break;
  }
  return ok;
}

void emit_literal(Out& o, std::string_view layout, const Token& t) {
  const char* p = layout.data() + t.start;
  if (t.t == Tok::Hol) {
    o.text(p, static_cast<std::size_t>(t.len));
    return;
  }
  // The stored text still has its doubled quotes. For 'it''s' the loop first writes "it" and one
  // quote, steps over the second, then writes "s".
  const char q = static_cast<char>(t.w);
  const char* end = p + t.len;
  while (p < end) {
    const char* next =
        static_cast<const char*>(std::memchr(p, q, static_cast<std::size_t>(end - p)));
    if (next == nullptr) {
      o.text(p, static_cast<std::size_t>(end - p));
      break;
    }
    o.text(p, static_cast<std::size_t>(next - p + 1));  // one quote of the pair
    p = next + 2;
  }
}

}  // namespace

int format(std::string& out, std::string_view layout, std::initializer_list<Arg> items,
           bool* open) {
  // Cleared before the layout is read, so layout must not view the text of out itself. After a
  // layout that cannot be parsed, out is empty.
  out.clear();
  if (open != nullptr) *open = false;
  Parsed f;
  // Literal positions are offsets into `layout` itself.
  const std::string_view body = layout;
  {
    Parser ps(layout, f);
    if (!ps.run()) return kErrBadLayout;
  }
  Out o(out);
  const Arg* it = items.begin();
  const Arg* const end = items.end();
  int scale = 0;
  bool dollar = false;
  int rc = 0;
  int stack_open[kMaxDepth];
  int stack_left[kMaxDepth];
  int depth = 0;
  int pos = 0;
  bool consumed_since_revert = false;
  while (true) {
    // The end of the layout with items left starts a new line and goes back to the revert point;
    // with none left the work is done. The scale factor is not reset and carries over into the
    // next pass.
    if (pos >= f.n) {
      if (it == end) break;
      // A pass that used up no item would repeat for ever, for example when the group returned to
      // holds only text; this ends it with an error and keeps the output so far.
      if (!f.has_data || !consumed_since_revert) {
        rc = kErrBadLayout;
        break;
      }
      consumed_since_revert = false;
      o.end_line();
      depth = 0;
      pos = f.revert;
      // The group is entered here by hand, with its full repeat count, and pos moves past its
      // opening token so that it is not entered twice.
      if (pos < f.n && f.tok[pos].t == Tok::Open) {
        stack_open[depth] = pos;
        stack_left[depth] = f.tok[pos].r;
        ++depth;
        ++pos;
      }
      continue;
    }
    const Token& t = f.tok[pos];
    switch (t.t) {
      case Tok::Lit:
      case Tok::Hol: emit_literal(o, body, t); break;
      case Tok::X: o.skip(t.w); break;
      case Tok::Slash:
        for (int j = 0; j < t.r; ++j) o.end_line();
        break;
      case Tok::Dollar: dollar = true; break;
      case Tok::Colon:
        // Stops before text that should appear only if another item follows, such as a separator
        // between values.
        if (it == end) goto finished;
        break;
      case Tok::P: scale = t.w; break;
      case Tok::Open:
        stack_open[depth] = pos;
        stack_left[depth] = t.r;
        ++depth;
        break;
      case Tok::Close:
        // The counter holds the passes left: for 3(...) it goes 3, 2, 1, 0, and the group is left
        // at 0. Going back sets pos to the opening token, and the ++pos below steps past it, so
        // the group is not pushed again.
        if (depth > 0 && --stack_left[depth - 1] > 0) {
          pos = stack_open[depth - 1];
        } else if (depth > 0) {
          --depth;
        }
        break;
      default:
        for (int j = 0; j < t.r; ++j) {
          // Running out of items ends the output at the first field without one, even in the
          // middle of a repeat; this is no error.
          if (it == end) goto finished;
          // A mismatch sets the result code but does not stop the loop, so the rest of the line is
          // still written.
          if (!emit(o, t, *it, scale)) rc = kErrBadLayout;
          ++it;
          consumed_since_revert = true;
        }
        break;
    }
    ++pos;
  }
finished:
  if (open != nullptr) *open = dollar;
  return rc;
}

// An all-blank field reads as 0 and succeeds, and blanks between digits are skipped, so "1 2" is
// 12. A sign without digits, another character or a value out of range gives kErrBadNumber and
// leaves value at 0.
int read_int_field(std::string_view field, std::int64_t& value) {
  value = 0;
  std::size_t i = 0;
  const std::size_t n = field.size();
  while (i < n && field[i] == ' ') ++i;
  if (i == n) return 0;
  bool neg = false;
  if (field[i] == '+' || field[i] == '-') {
    neg = field[i] == '-';
    ++i;
  }
  std::uint64_t mag = 0;
  bool any = false;
  // The negative side reaches one further, to 9223372036854775808, so that the smallest int64
  // value can be read.
  const std::uint64_t limit =
      neg ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
          : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  for (; i < n; ++i) {
    const char c = field[i];
    if (c == ' ') continue;
    if (!is_digit(c)) return kErrBadNumber;
    const auto dgt = static_cast<std::uint64_t>(c - '0');
    // Tests mag * 10 + dgt against the limit without computing it, as the sum itself could
    // overflow. With mag 922337203685477580 and digit 8 the positive bound is 922337203685477579,
    // so it is refused; the negative bound equals mag, so it passes.
    if (mag > (limit - dgt) / 10) return kErrBadNumber;
    mag = mag * 10 + dgt;
    any = true;
  }
  if (!any) return kErrBadNumber;
  value = neg ? static_cast<std::int64_t>(0 - mag) : static_cast<std::int64_t>(mag);
  return 0;
}

}  // namespace keldar::plat
