// Entry point: reserves the work array, runs the dialogue on it and turns
// the dialogue's result into the exit status.
#include <cctype>
#include <cstdarg>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "driver/driver.h"
#include "platform/interrupt.h"
#include "platform/units.h"
#include "platform/workarray.h"

namespace {

using keldar::plat::kConsoleOut;

// The usual text-to-double rule: leading white space, an optional sign,
// digits with an optional point and exponent; conversion stops at the first
// character that does not fit, and a text that does not start like a number
// gives 0. (Hexadecimal forms, "inf" and "nan" are not numbers here.)
double text_to_double(const char* s) {
  while (std::isspace(static_cast<unsigned char>(*s))) ++s;
  std::string number;
  if (*s == '+' || *s == '-') number += *s++;
  bool digits = false;
  while (std::isdigit(static_cast<unsigned char>(*s))) { number += *s++; digits = true; }
  if (*s == '.') {
    number += *s++;
    while (std::isdigit(static_cast<unsigned char>(*s))) { number += *s++; digits = true; }
  }
  if (!digits) return 0.0;
  if (*s == 'e' || *s == 'E') {
    const char* e = s + 1;
    std::string exponent = "e";
    if (*e == '+' || *e == '-') exponent += *e++;
    if (std::isdigit(static_cast<unsigned char>(*e))) {
      while (std::isdigit(static_cast<unsigned char>(*e))) exponent += *e++;
      number += exponent;
    }
  }
  return std::strtod(number.c_str(), nullptr);
}

void say(const std::string& text) {
  keldar::plat::unit_write_raw(kConsoleOut, text.data(), text.size());
}

std::string printf_string(const char* layout, ...) __attribute__((format(printf, 1, 2)));
std::string printf_string(const char* layout, ...) {
  char buffer[256];
  va_list args;
  va_start(args, layout);
  const int n = std::vsnprintf(buffer, sizeof buffer, layout, args);
  va_end(args);
  return std::string(buffer, n < 0 ? 0 : static_cast<std::size_t>(n));
}

int finish(int status) {
  keldar::plat::unit_close_all();
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  keldar::plat::catch_interrupts();
  // Sizes are worked out in 64 bits: a word count beyond the 32-bit range
  // is refused with the reservation box rather than wrapped.
  std::int64_t nwords = 200000000;
  float product = 2.0e8f;
  if (argc > 1) {
    const double value = text_to_double(argv[1]) * 1.0e6;
    product = static_cast<float>(value);
    if (value >= 9.2e18) {
      nwords = std::numeric_limits<std::int64_t>::max();
    } else if (value <= -9.2e18) {
      nwords = std::numeric_limits<std::int64_t>::min();
    } else {
      nwords = static_cast<std::int64_t>(std::trunc(value));
    }
  }
  if (nwords < 1) {
    const long long shown = nwords < std::numeric_limits<std::int32_t>::min()
                                ? std::numeric_limits<std::int32_t>::min()
                                : nwords;
    say(printf_string("\n The nwiwa value (%lld) is zero or negative! \n", shown));
    return finish(1);
  }
  const std::int64_t millions = nwords / 1000000;
  keldar::plat::WorkArray w;
  if (!keldar::plat::reserve_work_array(nwords, w)) {
    const std::string stars(53, '*');
    say("\a\n\n " + stars + " " +
        printf_string("\n ******  Allocating %4lld million words failed!  ****** ",
                      static_cast<long long>(millions)) +
        "\n " + stars + " \n\n");
    // Beyond the 32-bit word count no block can be reserved at all.
    if (nwords > std::numeric_limits<std::int32_t>::max())
      keldar::plat::stderr_line("keldar: the largest work array is 2147 million words");
    return finish(1);
  }
  if (millions >= 1) {
    say(printf_string("\n\n %lld million words successfully allocated \n\n",
                      static_cast<long long>(millions)));
  } else {
    say(printf_string("\n\n %.2f million words successfully allocated \n\n",
                      static_cast<double>(product) * 1.0e-6));
  }
  const std::int32_t status = keldar::drv::KELDAR00(w);
  keldar::plat::release_work_array(w);
  if (status != 0) {
    say(printf_string("\n Return value from KELDAR00: %d \n", status));
    return finish(1);
  }
  return finish(0);
}
