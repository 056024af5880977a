/*
 * Turns numbers into text and rows of finished cells into tables. The cells arrive as text, so the
 * caller settles precision and quoting before a table function sees them. The string-returning
 * forms build on the appending ones, which spare a temporary string where much text is gathered.
 */
#include "tools/dyn/table.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "tools/dyn/delimited.h"
#include "tools/dyn/names.h"

namespace keldar::dyn {

namespace {

// The text of a value that is not finite; "" for a finite one.
const char* nonfinite_text(double v) {
  // A NaN is written without its sign, which printf might show.
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return "";
}

}  // namespace

void add_shortest(std::string& text, double v) {
  if (!std::isfinite(v)) {
    text += nonfinite_text(v);
    return;
  }
  char buf[32];
  // 32 characters hold any finite double in its shortest form (at most 24), so to_chars cannot run
  // out of room.
  text.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

// Floats need their own overload: widened to double, 0.1f would read 0.10000000149011612.
void add_shortest(std::string& text, float v) {
  char buf[kLongestValue];
  text.append(buf, put_value(buf, v));
}

std::string shortest_text(double v) {
  std::string text;
  add_shortest(text, v);
  return text;
}

std::string shortest_text(float v) {
  std::string text;
  add_shortest(text, v);
  return text;
}

std::string seven_digits(double v) {
  if (!std::isfinite(v)) return nonfinite_text(v);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

std::string aligned_table(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& left) {
  if (rows.empty()) return {};
  std::vector<std::size_t> width(rows[0].size(), 0);
  // Widths and padding both use text_columns, so the unsigned subtraction below cannot wrap.
  for (const auto& r : rows)
    for (std::size_t i = 0; i < r.size() && i < width.size(); ++i)
      width[i] = std::max(width[i], text_columns(r[i]));
  std::string out;
  for (const auto& r : rows) {
    std::string line;
    for (std::size_t i = 0; i < r.size() && i < width.size(); ++i) {
      const std::string pad(width[i] - text_columns(r[i]), ' ');
      if (i > 0) line += "  ";
      line += i < left.size() && left[i] ? r[i] + pad : pad + r[i];
    }
    // For a line of blanks find_last_not_of gives npos, and npos + 1 is 0, so the whole line goes.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + '\n';
  }
  return out;
}

std::string csv_table(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& r : rows) {
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (i > 0) out += ',';
      out += r[i];
    }
    out += '\n';
  }
  return out;
}

}  // namespace keldar::dyn
