/*
 * Turns lines read from a unit into integers or blank-padded fixed fields. Each reader fetches its
 * line with unit_read_line and hands a nonzero code, or a line it cannot accept, to input_failure,
 * which does not return, so callers need no error path. parse_free_int is the exception: it
 * reports a bad number by its result and leaves the decision to the caller.
 */
#include "platform/input.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/env.h"
#include "platform/units.h"

namespace keldar::plat {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Ends the program after an unusable answer: one line on standard error,
// then every unit is closed and the program leaves with status 1.
[[noreturn]] void input_failure(std::string_view what, const std::string* line, int code) {
  std::string msg = "input error: expected ";
  msg.append(what.data(), what.size());
  if (line == nullptr) {
    if (code == kIoEnd) {
      msg += ", read the end of the input";
    } else {
      msg += ", reading the input failed: ";
      // Codes from 1 to 8999 are taken as errno values; others have no system text.
      msg += code > 0 && code < 9000 ? std::strerror(code) : "I/O error";
    }
  } else {
    msg += ", read \"";
    // Shown as read, cut to a sensible length, control bytes as '?'.
    const std::size_t n = line->size() < 200 ? line->size() : 200;
    for (std::size_t k = 0; k < n; ++k) {
      // Unsigned, so that bytes above 127 are not taken for control bytes and pass unchanged.
      const auto c = static_cast<unsigned char>((*line)[k]);
      msg.push_back(c < 32 || c == 127 ? '?' : static_cast<char>(c));
    }
    if (n < line->size()) msg += "...";
    msg += "\"";
  }
  program_line(msg);
  stop_program(1);
}

}  // namespace

bool parse_free_int(std::string_view text, std::int32_t& value) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  bool neg = false;
  if (i < n && (text[i] == '+' || text[i] == '-')) {
    neg = text[i] == '-';
    ++i;
  }
  // The negative side reaches one further: -2147483648 is accepted, 2147483648 is not.
  const std::int64_t limit =
      neg ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
          : std::numeric_limits<std::int32_t>::max();
  std::int64_t mag = 0;
  std::size_t digits = 0;
  while (i < n && text[i] >= '0' && text[i] <= '9') {
    mag = mag * 10 + (text[i] - '0');
    // Tested after each digit, so a long run of digits is refused before mag can overflow 64 bits.
    if (mag > limit) return false;
    ++i;
    ++digits;
  }
  if (digits == 0) return false;
  // "12,7" gives 12, but "12abc" and "1.5" are refused. value is still unchanged on every false
  // return.
  if (i < n && !is_blank(text[i]) && text[i] != ',' && text[i] != '/') return false;
  value = static_cast<std::int32_t>(neg ? -mag : mag);
  return true;
}

std::int32_t read_answer_int(int unit, std::string_view what) {
  std::string line;
  for (;;) {
    const int e = unit_read_line(unit, line);
    if (e != 0) input_failure(what, nullptr, e);
    std::size_t i = 0;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) continue;  // empty lines before the number
    std::int32_t v = 0;
    if (!parse_free_int(line, v)) input_failure(what, &line, 0);
    return v;
  }
}

namespace {

void fill_field(std::span<char> field, const std::string& line) {
  const std::size_t n = line.size() < field.size() ? line.size() : field.size();
  if (n > 0) std::memcpy(field.data(), line.data(), n);
  if (n < field.size()) std::memset(field.data() + n, ' ', field.size() - n);
}

}  // namespace

void read_answer_text(int unit, std::span<char> field, std::string_view what) {
  std::string line;
  const int e = unit_read_line(unit, line);
  if (e != 0) input_failure(what, nullptr, e);
  fill_field(field, line);
}

void read_answer_name(int unit, std::span<char> field, std::size_t longest, std::string_view what) {
  std::string line;
  const int e = unit_read_line(unit, line);
  if (e != 0) input_failure(what, nullptr, e);
  const std::size_t last = line.find_last_not_of(' ');
  if (last != std::string::npos) {
    const std::size_t first = line.find_first_not_of(' ');
    // Leading blanks take up room in the field but do not count towards longest: with a field of
    // 8, seven blanks and "ab" put last at 8 and are refused, though the name has only two
    // characters.
    if (last >= field.size() || last - first + 1 > longest) {
      const std::string expected =
          std::string(what) + " of at most " + std::to_string(longest) + " characters";
      input_failure(expected, &line, 0);
    }
  }
  // A blank or empty line skips the checks and leaves the field all blanks, for the caller to
  // interpret.
  fill_field(field, line);
}

}  // namespace keldar::plat
