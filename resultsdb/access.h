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

// Store info text (4 characters, compared exactly) -> store code;
// -1 for a text outside the table. "SKIP" and "SCRA" both give 0.
std::int32_t store_code(std::string_view store);
// Store code -> its text ("SKIP" for 0, "????" for a code outside the table).
std::string_view store_text(std::int32_t code);
// Array type (first two characters count) -> type code 1..3, words per
// element and real flag; false for a type outside "IN", "SP", "DP", "RE".
bool type_info(std::string_view type, std::int32_t& code, std::int32_t& nwpe,
               std::int32_t& real);
// Type code and real flag -> "IN", "SP", "DP", "RE" or "??".
std::string_view type_text(std::int32_t code, std::int32_t real);

// PERLOX array number of an array for step `step`, from BASE, A, B, C
// (header words 10, 4, 5, 6) and the store code and serials of its key
// record. Computed in 64-bit arithmetic: a result beyond 32 bits is clamped
// to the 32-bit range (a number no file holds, refused by the reader like a
// negative one); a sum or product that overflows 64 bits gives 0.
std::int32_t raf_number(std::int64_t base, std::int64_t a, std::int64_t b,
                        std::int64_t c, std::int32_t code, std::int64_t ser_stru,
                        std::int64_t ser_post, std::int64_t ser_rest,
                        std::int64_t step);

// The six recall instructions (25 characters each).
inline constexpr std::string_view kRecallStructure = "**Recall structure data**";
inline constexpr std::string_view kRecallControl = "**Recall control data  **";
inline constexpr std::string_view kRecallGlobal = "**Recall global data   **";
inline constexpr std::string_view kRecallExclusive = "**Recall exclusive data *";
inline constexpr std::string_view kRecallResult = "**Recall result data   **";
inline constexpr std::string_view kRecallRestart = "**Recall restart data  **";

// ---------------------------------------------------------------------
// Lookups and key records.

// Element pointer of the array `name`. Fails (flag - 1) when the name was
// declared but never booked ("*** Array not allocated : "), when its
// storage was released ("*** Array is released   : "), or when the DMS
// fails (its own message first); writes only when lu > 5. The result of a
// failed call means nothing.
std::int32_t ARGTIP(plat::WorkArray& w, std::string_view name, int lu,
                    std::int32_t& ierr);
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
std::int32_t ARSIZE(plat::WorkArray& w, std::string_view name, int lu,
                    std::int32_t& ierr);
// The key record of `name` and its PERLOX array number for step `istep`;
// `store` (4) and `type` (2) receive the texts of its codes, blank-padded.
// Fails (banner, flag - 1, outputs unchanged) for an unknown name.
void ARKEYS(plat::WorkArray& w, std::string_view name, std::int32_t istep,
            std::int32_t& iraf, std::int32_t& itype, std::int32_t& nwpe,
            std::int32_t& nelem, std::int32_t& icode, std::int32_t& iser1,
            std::int32_t& iser2, std::int32_t& iser3, std::int32_t& ireal,
            std::span<char> store, std::span<char> type, int lu,
            std::int32_t& ierr);
// Writes the key record `num` of a newly booked array into `keyraf` (the
// key-record table, records `nw` words apart). An unknown array type or
// store info leaves the record untouched (message, flag - 1).
void ARINFO(plat::IVec keyraf, std::int32_t num, std::string_view store,
            std::string_view type, std::int32_t nelem, std::int32_t nwpe,
            std::int32_t nw, std::array<std::int32_t, 3> ser, std::int32_t ip,
            int lu, std::int32_t& ierr);
// Refreshes the key record of an array booked again: a stored array gets
// only its length and pointer, a scratch one its type, size and length too.
void ARUPDA(plat::IVec keyraf, std::int32_t num, std::string_view store,
            std::string_view type, std::int32_t nelem, std::int32_t nwpe,
            std::int32_t nw, std::int32_t ip, int lu, std::int32_t& ierr);
// Writes `text` up to its last non-blank as one record to unit lu when
// lu > 0 (an empty line for a blank text). A line feed inside the text
// makes the record show as two lines.
void MSGSTO(int lu, std::string_view text);
// Letters a..z become A..Z in place.
void UPCASE(std::span<char> text);

// ---------------------------------------------------------------------
// Booking, recall and release.

// Books `name` with `nelem` elements of array type `type` ("IN", "SP",
// "DP", "RE") and store info `store`; ip := its element pointer. A name
// that already has storage of this type and length gets its old pointer
// and keeps its contents. On failure the flag drops by 1 and the message
// "*** ERROR IN ARBOOK ***" (with its detail) is written; whenever the flag
// is negative at the end the message text is written (an empty line when
// this call found no fault).
void ARBOOK(plat::WorkArray& w, std::string_view name, std::int32_t& ip,
            std::int32_t nelem, std::string_view store, std::string_view type,
            int lu, std::int32_t& ierr);
// Books `name` as its key record describes it and reads its data for step
// `istep` from the results file on unit `ludb`; ip := its element pointer.
// A name the DMS does not know does nothing. A step not on the file or a
// failed read: "Error During Recallin Array: " + name, flag - 1.
void ARREC1(plat::WorkArray& w, std::string_view name, std::int32_t& ip,
            std::int32_t istep, int ludb, int lu, std::int32_t& ierr);
// Reads n elements of PERLOX array `iraf` from unit `ludb`: into ibuf for
// type code 1, into rbuf for 2, and into rbuf seen as 8-byte elements for
// 3 (RAFGRD when ireal = 1, else RAFGDP; rbuf must hold 2n words). Any
// other type code reads nothing. A failed read sets the flag to -1 and
// writes "*** ERROR IN GTARAF ***".
void GTARAF(plat::IVec ibuf, plat::RVec rbuf, std::int32_t n, std::int32_t iraf,
            std::int32_t itype, std::int32_t ireal, int ludb, int lu,
            std::int32_t& ierr);
// Sets every word of the storage of `name` to 0 (nothing when it has no
// storage). Unknown name or failing DMS: banner, flag - 1.
void ARZERO(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr);
// Releases the storage of `name`; option "CLEAN" clears it first,
// "NOCLEAN" does not. A scratch array also loses its key record. Messages
// only when lu > 5; failure: flag - 1.
void ARFREE(plat::WorkArray& w, std::string_view name, std::string_view option,
            int lu, std::int32_t& ierr);
// Copies min(length of from, length of to) elements (lengths from the key
// records) of array `from` into array `to`; both must have the same element
// size and storage. Failure: banner, flag - 1.
void arcopy_2(plat::WorkArray& w, std::string_view from, std::string_view to,
              int lu, std::int32_t& ierr);

// ---------------------------------------------------------------------
// Opening a results database.

// Re-initialises the PERLOX library (messages to `luraf`), closes whatever
// is open on unit `ludb` and opens `file` there: with status "OLD" the
// existing file, otherwise a new one for `iopt` arrays. A blank name ("No
// File name Specified") or an open failure ("Error Opening raf_file   : "
// + name) sets the flag to -1 with the message to `lu`. A PERLOX warning
// is a success.
void INIRAF(std::string_view status, std::string_view file, std::int32_t iopt,
            int ludb, int lu, int luraf, std::int32_t& ierr);
// Sets up a fresh DMS over the whole work array (nnames + 3 slots, no-zero
// mode), declares the names (names[k - 1] is position k; a missing or
// short entry counts as blank) and merges the key records of the file on
// `ludb`. Failure: flag := -1 and "*** ERROR IN INIDMS ***".
void INIDMS(plat::WorkArray& w, std::span<const std::string_view> names,
            std::int32_t nnames, std::int32_t nmaxc, int ludb, int lu,
            std::int32_t& ierr);
// Creates the book-keeping (ARINIT, explicit numbering) and merges the key
// records of the file's arrays 101..103 into it by name. Failure: flag :=
// -1 and "*** ERROR IN ARINI1 ***" after the messages of the failing step.
void ARINI1(plat::WorkArray& w, std::span<const std::string_view> names,
            std::int32_t nmaxc, std::int32_t nnames, int ludb, int lu,
            std::int32_t& ierr);
// Activates names (iopt = 0: explicit numbering), declares a placeholder
// for every non-blank name at positions 11..nnames and creates "NUMRAF",
// "KEYRAF" and "IARRNM" with their records and name pairs. Failure: flag
// := -1 and "*** ERROR IN ARINIT ***" (too few slots: flag - 1).
void ARINIT(plat::WorkArray& w, std::span<const std::string_view> names,
            std::int32_t nmaxc, std::int32_t nnames, std::int32_t iopt, int lu,
            std::int32_t& ierr);
// Books and reads, in ascending array number, every declared array whose
// store code the instruction `instr` (one of the six kRecall* texts)
// selects and that lies on the file for step `istep`. Stops at the first
// failure (flag - 1, "*** ERROR IN ARRECL ***" with its detail).
void ARRECL(plat::WorkArray& w, std::string_view instr, std::int32_t istep,
            int ludb, int lu, std::int32_t& ierr);

}  // namespace keldar::rdb
