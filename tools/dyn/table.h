// The texts of numbers in dyn's outputs, and its tables: aligned plain text
// or CSV.
#pragma once

#include <string>
#include <vector>

namespace keldar::dyn {

// The shortest text that reads back to v (std::to_chars); "nan", "inf" and
// "-inf" for the values that are not finite.
std::string shortest_text(double v);
std::string shortest_text(float v);
// The same text appended to `text`.
void add_shortest(std::string& text, double v);
void add_shortest(std::string& text, float v);

// v with 7 significant digits (%.7g), for a table read by eye; "nan",
// "inf", "-inf" as above.
std::string seven_digits(double v);

// rows[0] the header, every row as many cells as it: the columns side by
// side, two blanks apart, each as wide as its widest cell (in terminal
// columns); the cells of a column whose `left` is set aligned left, the
// others right; no blank at the end of a line.
std::string aligned_table(const std::vector<std::vector<std::string>>& rows,
                          const std::vector<bool>& left);

// The same rows as CSV lines: the cells (quoted by the caller where
// needed) joined by commas.
std::string csv_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace keldar::dyn
