// Answers read from the console (unit 5) by the dialogue.
//
// A malformed numeric answer or the end of the input is not the dialogue's
// to handle: the input layer writes one line on standard error naming what
// was expected and what was read, then ends the program with status 1
// through stop_program, which closes every unit first (so the log file is
// complete).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace keldar::plat {

// Free-form integer: blanks and empty lines before the number are skipped,
// the first number of the line is taken (optional sign, digits, ended by a
// blank, a comma, a slash or the end of the line), the rest of the line is
// ignored. `what` names the answer in the error line.
std::int32_t read_answer_int(int unit, std::string_view what);

// One line of text into a fixed field: cut to the field's length, blank-
// padded. The end of the input is an input error.
void read_answer_text(int unit, std::span<char> field, std::string_view what);

// A file name or prefix: one line of text into a fixed field as above,
// except that a name is never cut into another one. The answer's text up
// to its last non-blank character (blank: code 32 only) must fit the
// field, and its non-blank part must be at most `longest` characters (the
// room left for it in the longest file name the program builds from it);
// otherwise the answer is an input error whose line names `what` and
// `longest`.
void read_answer_name(int unit, std::span<char> field, std::size_t longest, std::string_view what);

// Free-form integer from a text already read (the step answer): returns
// false when the text holds no number in the form above.
bool parse_free_int(std::string_view text, std::int32_t& value);

}  // namespace keldar::plat
