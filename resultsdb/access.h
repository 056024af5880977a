// The array access layer over the DMS and the results file.
//
// Every named array of the program is a DMS array. This layer adds, per
// array number, a key record of 10 words (type code, words per element,
// elements, store code, three serials, real flag, unused, element pointer)
// in the DMS array "KEYRAF", a header of 20 words in "NUMRAF" and the packed
// names in "IARRNM". From a key record and the header it derives under
// which PERLOX array number the array lies on the results file for a step.
//
// Conventions: the work array is passed where the routines reach into it;
// names are passed as text (trailing blanks are cut here); fixed-length
// text outputs are spans that are blank-padded. A routine that can fail
// takes the message unit next to last and the error flag last; on failure
// it writes its banner (and its detail) and lowers the flag as documented,
// never resetting it. The DMS error count is never reset either, so once a
// DMS call has failed every later lookup fails until a database is opened
// again.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb {

// ---------------------------------------------------------------------
// Codes and the PERLOX number rule (pure; also used by the tools that
// write and inspect results databases).

// The book-keeping of a results database on its file: the header
// ("NUMRAF", kHeaderWords words), the key records ("KEYRAF", NW' words
// per array number, of which the first kKeyRecordWords count) and the
// name pairs ("IARRNM", two words per array number). They are stored as
// "-AR-" at structure serials 1, 2 and 3, so under PERLOX arrays
// kBase + 1 .. kBase + 3 with the header's BASE kBase.
constexpr std::int32_t kBase = 100;
constexpr std::int32_t kHeaderArray = kBase + 1;
constexpr std::int32_t kKeyRecordArray = kBase + 2;
constexpr std::int32_t kNameArray = kBase + 3;
constexpr std::int32_t kHeaderWords = 20;
constexpr std::int32_t kKeyRecordWords = 10;
constexpr std::int32_t kBookkeepingStore = 51;
// The longest array name, in characters.
constexpr std::int32_t kLongestArrayName = 8;
// Header words (1-based): the serial counters of the structure, post and
// restart classes (1..3), A, B, C, NW', M, the longest name and BASE.
constexpr int kHeaderA = 4;
constexpr int kHeaderRecordWords = 7;
constexpr int kHeaderEntries = 8;
constexpr int kHeaderNameLength = 9;
constexpr int kHeaderBase = 10;

// The classes of a store code: stored once in the structure part (STRU,
// CTRL, GLOB, EXCL, -AR- and the structure part of S+RS and S+PO), per
// step as post data (POST, S+PO), per step as restart data (REST, S+RS).
bool stored_in_structure(std::int32_t code);
bool stored_as_post(std::int32_t code);
bool stored_as_restart(std::int32_t code);

// Store info text (4 characters, compared exactly) -> store code;
// -1 for a text outside the table. "SKIP" and "SCRA" both give 0.
std::int32_t store_code(std::string_view store);
// Store code -> its text ("SKIP" for 0, "????" for a code outside the table).
std::string_view store_text(std::int32_t code);
// Array type (first two characters count) -> type code 1..3, words per
// element and real flag; false for a type outside "IN", "SP", "DP", "RE".
bool type_info(std::string_view type, std::int32_t& code, std::int32_t& nwpe, std::int32_t& real);
// Type code and real flag -> "IN", "SP", "DP", "RE" or "??".
std::string_view type_text(std::int32_t code, std::int32_t real);

// PERLOX array number of an array for step `step`, from BASE, A, B, C
// (header words 10, 4, 5, 6) and the store code and serials of its key
// record. Computed in 64-bit arithmetic: a result beyond 32 bits is clamped
// to the 32-bit range (a number no file holds, refused by the reader like a
// negative one); a sum or product that overflows 64 bits gives 0.
std::int32_t raf_number(std::int64_t base, std::int64_t a, std::int64_t b, std::int64_t c,
                        std::int32_t code, std::int64_t ser_stru, std::int64_t ser_post,
                        std::int64_t ser_rest, std::int64_t step);

// ---------------------------------------------------------------------
// Lookups and key records.

// Element pointer of the array `name`. Fails (flag - 1) when the name was
// declared but never booked ("*** Array not allocated : "), when its
// storage was released ("*** Array is released   : "), or when the DMS
// fails (its own message first); writes only when lu > 5. The result of a
// failed call means nothing.
std::int32_t ARGTIP(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr);
// As ARGTIP, with the pointer in `ip` and the messages written whatever lu
// is ("ARPOIN" in the banner).
void ARPOIN(plat::WorkArray& w, std::string_view name, std::int32_t& ip, int lu,
            std::int32_t& ierr);
// Array number of `name` (0 for a name the DMS does not know, no message);
// a failing DMS gives the banner and flag - 1.
void ARNUMB(plat::WorkArray& w, std::string_view name, std::int32_t& num, int lu,
            std::int32_t& ierr);
// Number of elements in the key record of `name` (the booked or recalled
// length). Fails (banner, flag - 1) for an unknown name or a failing lookup.
std::int32_t ARSIZE(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr);
// The key record of `name` and its PERLOX array number for step `istep`;
// `store` (4) and `type` (2) receive the texts of its codes, blank-padded.
// Fails (banner, flag - 1, outputs unchanged) for an unknown name.
void ARKEYS(plat::WorkArray& w, std::string_view name, std::int32_t istep, std::int32_t& iraf,
            std::int32_t& itype, std::int32_t& nwpe, std::int32_t& nelem, std::int32_t& icode,
            std::int32_t& iser1, std::int32_t& iser2, std::int32_t& iser3, std::int32_t& ireal,
            std::span<char> store, std::span<char> type, int lu, std::int32_t& ierr);
// Writes the key record `num` of a newly booked array into `keyraf` (the
// key-record table, records `nw` words apart). An unknown array type or
// store info leaves the record untouched (message, flag - 1).
void ARINFO(plat::IVec keyraf, std::int32_t num, std::string_view store, std::string_view type,
            std::int32_t nelem, std::int32_t nwpe, std::int32_t nw, std::array<std::int32_t, 3> ser,
            std::int32_t ip, int lu, std::int32_t& ierr);
// Refreshes the key record of an array booked again: a stored array gets
// only its length and pointer, a scratch one its type, size and length too.
void ARUPDA(plat::IVec keyraf, std::int32_t num, std::string_view store, std::string_view type,
            std::int32_t nelem, std::int32_t nwpe, std::int32_t nw, std::int32_t ip, int lu,
            std::int32_t& ierr);
// Writes `text` up to its last non-blank as one record to unit lu when
// lu > 0 (an empty line for a blank text). A line feed inside the text
// makes the record show as two lines.
void MSGSTO(int lu, std::string_view text);
// Letters a..z become A..Z in place.
void UPCASE(std::span<char> text);

}  // namespace keldar::rdb
