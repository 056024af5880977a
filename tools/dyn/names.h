// Result names as other formats need them: names are bytes on the file,
// most formats want UTF-8 and some refuse control characters.
#pragma once

#include <cstddef>
#include <string>

#include "reader/reader.h"

namespace keldar::dyn {

using reader::valid_utf8;

// The bytes of the UTF-8 sequence that `lead` starts (of valid UTF-8).
inline std::size_t utf8_length(unsigned char lead) {
  return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Valid UTF-8 that XML 1.0 accepts as character data: reader::valid_utf8, then
// every control character other than tab (U+0000..U+001F, U+007F..U+009F)
// and the non-characters U+FFFE and U+FFFF become U+FFFD as well.
std::string printable_utf8(const std::string& bytes);

// A name as the console listing shows it on a terminal: control bytes
// (0-8, 10-31, 127) as '?', every other byte as stored.
std::string as_listed(const std::string& name);

// A text of dyn's machine-readable output (CSV, TSV, JSON) as it goes to
// a terminal: every control character (bytes 0-31 and 127, and U+0080 to
// U+009F in UTF-8) as '?', every other byte as it is.
std::string for_terminal(const std::string& text);

// A JSON string of `bytes` (valid UTF-8, control characters escaped); when
// standard output is a terminal every control character shown as '?'
// instead (for_terminal).
std::string json_string(const std::string& bytes);

// The columns a text takes on a terminal: one per UTF-8 character (a byte
// that does not continue a character).
std::size_t text_columns(const std::string& text);

}  // namespace keldar::dyn
