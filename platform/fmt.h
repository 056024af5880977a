// Formatting in the layout notation used for every line the program
// writes: In, In.m, Fw.d, Ew.d, 1P (scale before E), A, Aw, Lw, nX, /, $,
// 'literal' (with '' for a quote), and repeat counts (2A4, 2I8, 10A4).
// Everything here builds text in memory and does no I/O: write (units.h)
// writes the lines of a layout to a unit. The lines of a layout start a
// new line and end their last one unless the layout ends with $. A number that does not fit its field is written as asterisks
// filling the field. NaN and infinities are written "NaN", "Infinity" and
// "-Infinity" right-aligned; a field narrower than those (8 or 9 columns)
// gets "Inf" or "-Inf", and asterisks below that. The
// output is byte-identical to a classic Fortran runtime for these layouts.
//
// A layout may be given with or without its outer parentheses. When items
// remain after the last descriptor, the layout starts again on a new line.
// Descriptors after the last item are written only up to the first data
// descriptor that has no item (literals, X and / before it are written).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/float_digits.h"  // put_shortest, for the callers of the fields below

namespace keldar::plat {

// One output item: an integer, a real (single-precision values are passed
// as their exact double), a text or a logical.
class Arg {
 public:
  enum class Kind { Int, Real, Text, Logical };
  Arg(int v) : kind_(Kind::Int), i_(v) {}
  Arg(long v) : kind_(Kind::Int), i_(v) {}
  Arg(long long v) : kind_(Kind::Int), i_(v) {}
  Arg(unsigned v) : kind_(Kind::Int), i_(v) {}
  Arg(float v) : kind_(Kind::Real), r_(v) {}
  Arg(double v) : kind_(Kind::Real), r_(v) {}
  Arg(std::string_view v) : kind_(Kind::Text), t_(v) {}
  Arg(const char* v) : kind_(Kind::Text), t_(v) {}
  Arg(const std::string& v) : kind_(Kind::Text), t_(v) {}
  Arg(bool v) : kind_(Kind::Logical), i_(v ? 1 : 0) {}

  Kind kind() const { return kind_; }
  std::int64_t i() const { return i_; }
  double r() const { return r_; }
  std::string_view t() const { return t_; }

 private:
  Kind kind_;
  std::int64_t i_ = 0;
  double r_ = 0;
  std::string_view t_;
};

// Formats the items by the layout into `out` (cleared first): the lines
// separated by '\n', no '\n' after the last one. `open` is set true when the
// layout ended with $. Returns 0, or kErrBadLayout for a layout that cannot
// be parsed (a programming error; the text built so far is kept).
constexpr int kErrBadLayout = 9101;
int format(std::string& out, std::string_view layout, std::initializer_list<Arg> items = {},
           bool* open = nullptr);

// Fast path: each writes one field at `p` and returns the end of it (the
// shortest text of a float, put_shortest, is in float_digits.h).
// The buffer must hold at least `w` bytes (for put_i with w = 0: 21 bytes).
char* put_i(char* p, std::int64_t v, int w, int m = -1);  // Iw or Iw.m
char* put_f(char* p, double v, int w, int d);             // Fw.d
char* put_e(char* p, double v, int w, int d, int scale);  // Ew.d, scale 0 or 1P

// Internal read of an integer field (I-editing: blanks ignored, an all-blank
// field is 0, optional sign). Returns 0, or kErrBadNumber when the field
// holds anything else or the value does not fit 64 bits.
constexpr int kErrBadNumber = 9102;
int read_int_field(std::string_view field, std::int64_t& value);

}  // namespace keldar::plat
