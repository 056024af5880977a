// Helpers shared by the array access layer's source files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb::detail {

// Messages are built in a text of this many characters at most.
inline constexpr std::size_t kMsgLen = 256;

// banner, a line feed and the detail, cut to the message length.
std::string message(std::string_view routine, std::string_view detail = {});

// The name up to its last non-blank character.
std::string_view cut(std::string_view name);

// `text` as a fixed field of `n` characters (cut or blank-padded).
std::string field(std::string_view text, std::size_t n);

// Copies `text` into `out`, cut to its length and blank-padded.
void put_text(std::span<char> out, std::string_view text);

// Element pointer of a book-keeping array through the DMS (label 0);
// 0 when the DMS cannot give one.
std::int32_t dms_pointer(plat::WorkArray& w, std::string_view name);

// View of the words of the book-keeping array `name` at element pointer
// `ip` with its DMS dimension; an empty view when it cannot be formed.
plat::IVec dms_words(plat::WorkArray& w, std::string_view name, std::int32_t ip);

// Reads n elements of PERLOX array iraf from unit ludb into the work array
// at element pointer ip by type code and real flag; returns the reader's
// status (0 for a type code that reads nothing). `fits` is false when the
// n elements do not lie inside the work array (nothing is read then).
std::int32_t read_into(plat::WorkArray& w, std::int32_t itype, std::int32_t ireal,
                       std::int32_t ip, std::int32_t n, std::int32_t iraf,
                       int ludb, bool& fits);

}  // namespace keldar::rdb::detail
