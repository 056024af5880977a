// Blank-padded fixed-length texts and clock stamps.
//
// Texts are fixed-length fields padded with blanks (code 32 only: a tab or
// a zero byte is non-blank). Positions are 1-based.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::txt {

// Position of the last non-blank character; 0 for an empty or blank text.
std::int32_t LASTNB(std::string_view text);
// Position of the first non-blank character; 0 for an empty or blank text.
std::int32_t FRSTNB(std::string_view text);
// text := its non-blank span followed by the whole suffix, cut to the
// field's length and blank-padded (a blank text becomes the suffix).
void APPSTR(std::span<char> text, std::string_view suffix);

// Current local date and time.
void DATTIM(std::int32_t& year, std::int32_t& month, std::int32_t& day, std::int32_t& hour,
            std::int32_t& minute, std::int32_t& second);
// 8 words, one character each left-justified in 4 bytes: YY-MM-DD / HH:MM:SS.
void DATSTR(plat::IVec words);
void TIMSTR(plat::IVec words);

// The text of a field up to its last non-blank character.
inline std::string_view trimmed(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(LASTNB(text)));
}

}  // namespace keldar::txt
