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

// The message of a failure: the routine's whole banner ("*** ERROR IN
// ARBOOK ***") and the detail, which MSGSTO writes as two lines; together
// (the banner, a line feed, the detail) no longer than the message length.
struct Message {
  std::string banner, detail;
};
Message message(std::string_view banner, std::string_view detail = {});

}  // namespace keldar::rdb::detail

namespace keldar::rdb {

// MSGSTO of a failure's message: the bytes of MSGSTO(lu, banner + "\n" +
// detail), or of the banner alone without a detail; the banner is written
// as the frame of the failure (platform/said.h).
void MSGSTO(int lu, const detail::Message& message);

}  // namespace keldar::rdb

namespace keldar::rdb::detail {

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
// The same for an array of dimension d and element size s (words only for
// s = 1).
plat::IVec words_at(const plat::WorkArray& w, std::int32_t ip, std::int32_t d, std::int32_t s);

// "NUMRAF" and "KEYRAF" as a successful ARKEYS found them: element
// pointers from lookups that the DMS answered without any report, and
// views over their DMS dimensions.
struct KeyTables {
  std::int32_t ipn = 0, ipk = 0;
  plat::IVec numraf, keyraf;
};

// ARKEYS. known_num > 0 is the number DMSNUM has just given for `name`
// (it is not asked again); `tables`, when not null, receives the two
// book-keeping arrays when both lookups succeeded (untouched otherwise).
void arkeys(plat::WorkArray& w, std::string_view name, std::int32_t istep, std::int32_t& iraf,
            std::int32_t& itype, std::int32_t& nwpe, std::int32_t& nelem, std::int32_t& icode,
            std::int32_t& iser1, std::int32_t& iser2, std::int32_t& iser3, std::int32_t& ireal,
            std::span<char> store, std::span<char> type, int lu, std::int32_t& ierr,
            std::int32_t known_num, KeyTables* tables);

// ARBOOK. `tables`, when not null, are the book-keeping arrays of an
// arkeys call made just before with nothing booked or released since:
// their element pointers are not asked for again (the DMS would answer
// the same, without a report). known_num > 0 is the number DMSNUM has just
// given for `name`: the dimension, element size and word address are then
// read from the DMS tables by that number, which is what the name queries
// would find.
void arbook(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t nelem,
            std::string_view store, std::string_view type, int lu, std::int32_t& ierr,
            const KeyTables* tables, std::int32_t known_num);

// The checks the reader that read_into chooses makes before it moves any
// data (raf::check_read), with its messages: whether n elements of PERLOX array
// iraf can be read from unit ludb, the file holding them included. Returns
// the reader's status (0 for a type code that reads nothing). Made before
// the array is booked, so that a length the file cannot hold is refused
// as the failed read it would be, whatever the work array's size.
std::int32_t check_read(std::int32_t itype, std::int32_t ireal, std::int32_t n, std::int32_t iraf,
                        int ludb);

// Reads n elements of PERLOX array iraf from unit ludb into the work array
// at element pointer ip by type code and real flag; returns the reader's
// status (0 for a type code that reads nothing). `fits` is false when the
// n elements do not lie inside the work array (nothing is read then).
std::int32_t read_into(plat::WorkArray& w, std::int32_t itype, std::int32_t ireal, std::int32_t ip,
                       std::int32_t n, std::int32_t iraf, int ludb, bool& fits);

}  // namespace keldar::rdb::detail
