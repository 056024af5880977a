// Texts stored one character code per integer word, and their listings.
//
// A word row is NDIM words, each a character code; it ends at its first
// word 0 or after NDIM words. A block is NSTR rows one after the other.
// Listings squeeze each row in place: a run of blanks becomes one blank and
// the row is padded with blanks to NDIM words. Rows longer than 256 words
// cannot be listed (the listing buffers hold 256).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb {

constexpr std::int32_t kListingWidth = 256;

// IARR(1..NDIM*NSTR) := the word rows of the NSTR texts in STR (STR holds
// NSTR texts of equal length, str.size() / nstr each): row k, words 1..L
// the codes of text k up to its last non-blank, the rest 0. A text longer
// than NDIM: message lines, ierr - 1, rows from k on stay 0.
void CH2INT(std::string_view str, plat::IVec iarr, std::int32_t ndim, std::int32_t nstr,
            std::int32_t lu, std::int32_t& ierr);

// STR := the text of the word row IARR(1..N) (blank-padded; a word 0 ends
// the text; each character is the low 8 bits of its word). N <= 0:
// "Inpus string has illegal length" lines, ierr - 1.
void INT2CH(std::span<char> str, plat::IVec iarr, std::int32_t n, std::int32_t lu,
            std::int32_t& ierr);

// Squeezes the block in place and lists it under the header line
// "$DATA", NSTR, " CHARACTER*", width. Message unit below 6: nothing.
void XWRI04_A(plat::IVec iarr, std::int32_t ndim, std::int32_t nstr, std::int32_t lu,
              std::int32_t& ierr);

// Squeezes the nstr rows of ndim words in place as the listings do (a
// row ends at its first word 0; rows longer than 256 words are left as
// they are).
void squeeze_rows(plat::IVec iarr, std::int32_t ndim, std::int32_t nstr);

// The text of a row of ndim words as the listings show it, leaving the
// row as it is: squeezed, ended at its first word 0, up to its last
// non-blank; only the first 256 words count. ndim < 1 gives "".
std::string listed_text(plat::IVec row, std::int32_t ndim);

// The number of bytes at the start of `text` that the console listing
// shows as one '?', so that a name holding an escape sequence cannot drive
// the terminal: 1 for a control byte 0..8, 10..31 or 127 (a tab stays), 2
// for a C1 control character (U+0080..U+009F) in UTF-8, the bytes 0xC2
// 0x80..0x9F; 0 for a byte shown as it is.
std::size_t hidden_on_console(std::string_view text);
// `text` as the console listing shows it: each hidden character a '?'.
std::string shown_on_console(std::string_view text);

// Squeezes the block in place and lists it as "     k :  text" lines.
// Message unit below 6: nothing.
void XWRI04_B(plat::IVec iarr, std::int32_t ndim, std::int32_t nstr, std::int32_t lu,
              std::int32_t& ierr);

}  // namespace keldar::rdb
