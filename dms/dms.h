// The KYB data-management system: numbered and named arrays kept inside the
// work array.
//
// All state lives in the work array itself; the routines keep nothing
// between calls. Words are addressed from 1. The first words hold the
// book-keeping tables that DMSOPN lays out (L array slots; numbers 1..10 are
// reserved, 11..L are data arrays):
//
//   word 1          2L, offset of the address table (entry i is word 2L+i)
//   word 2          words occupied by the book-keeping (name table included)
//   word 3          error count: lowered by 1 for every error reported
//   word 4          print unit (below 1: nothing is printed)
//   word 5          1 in no-zero mode, 0 in zero-on-open mode
//   words 1..L      dimension table D(i)      (entries 6..10: the tables' own)
//   words L+1..2L   element-size table S(i)   (words per element, 1..10)
//   words 2L+1..3L  address table A(i)        (entries 1..5: first free word,
//                   last usable word, high-water mark, 0, name-table address)
//   words 3L+1..5L  extended layout only: two auxiliary tables
//
// An array with element size S at word address a has the element pointer
// (a-1)/S+1; storage is always placed so that a-1 is a multiple of S.
//
// Operations on numbered arrays (MCM*) take an error flag IERR last: on
// failure they lower it by 1 (never reset it) and lower the error count.
// Operations on named arrays have no flag of their own: callers compare
// DMSIER before and after. LABEL identifies the call site in messages.
// Every table value is checked against the work array before it is used; an
// inconsistent table is reported as a corrupt book-keeping system and no
// word outside the work array is ever touched.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::dms {

// ---- Book-keeping of numbered arrays ---------------------------------------

// Lays out the book-keeping for L = |NLA| slots in words 1..n of the work
// array (n = 3L+1, or 5L+1 when IEXT != 0). NLA > 0 zeroes words 1..NWIWA
// (zero-on-open mode); NLA < 0 zeroes words 1..n only (no-zero mode).
// Fails (IERR - 1, word 3 - 1, a message on LPU > 0, nothing else set) when
// L < 11, NWIWA < n, or NWIWA exceeds the block `wa` holds.
void DMSOPN(plat::WorkArray& wa, std::int32_t NWIWA, std::int32_t NLA, std::int32_t IEXT,
            std::int32_t LPU, std::int32_t& IERR);

// Defines array I: D(I) := NDIM, S(I) := NWPE. Fails without change on
// I outside 11..L (code 11), NWPE outside 1..10 (12), NDIM < 0 (26) or an
// array that already has storage (30).
void MCMDEF(plat::WorkArray& wa, std::int32_t I, std::int32_t NDIM, std::int32_t NWPE,
            std::int32_t LABEL, std::int32_t& IERR);

// Reserves primary storage for array I at the first suitably aligned word at
// or after the first free word (one word for an array of 0 elements) and
// sets PTR to its element pointer. No word of the storage is written. An
// array that already has storage keeps it: warning 1, PTR := its pointer,
// IERR and the error count unchanged. Failure (PTR := 0): code 11, 13
// (corrupt entries), 24 (undefined array) or 14 (not enough storage; the
// array keeps no storage).
void MCMALL(plat::WorkArray& wa, std::int32_t I, std::int32_t& PTR, std::int32_t LABEL,
            std::int32_t& IERR);

// Reduces D(I) to NEWDIM and gives the freed words back: every array lying
// above array I is moved down in address order to the first aligned word
// after its predecessor, the first free word drops accordingly, and in
// zero-on-open mode the words given back are zeroed. Fails with code 11, 26
// (NEWDIM < 0), 27 (NEWDIM > D(I)) or 13 (corrupt tables; moves already
// made are kept).
void MCMSHR(plat::WorkArray& wa, std::int32_t I, std::int32_t NEWDIM, std::int32_t LABEL,
            std::int32_t& IERR);

// Gives back the whole storage of array I (as MCMSHR to 0 elements), then
// restores D(I) and sets A(I) := 0: the array stays defined. On failure the
// shrink's message stands and D(I), A(I) are as the shrink left them.
void MCMREL(plat::WorkArray& wa, std::int32_t I, std::int32_t LABEL, std::int32_t& IERR);

// Entry I of the table of slot K (K = 6..10; also 1..5 for the header-word
// tables); no message. 0 when the entry lies outside the work array.
std::int32_t MCMGET(const plat::WorkArray& wa, std::int32_t K, std::int32_t I);
// Sets entry I of the table of slot K; does nothing when the entry lies
// outside the work array.
void MCMPUT(plat::WorkArray& wa, std::int32_t K, std::int32_t I, std::int32_t VALUE);

// Status value: 1 L, 2 print unit, 3 zeroing mode flag (1 = no-zero),
// 4 first free word, 5 last usable word, 6 high-water mark, 7..9 name-table
// entries 1..3 (0 without a name table); any other code, or a value outside
// the work array, 0.
std::int32_t DMSSTA(const plat::WorkArray& wa, std::int32_t ICODE);
// The error count (0 when nothing has been reported since DMSOPN).
std::int32_t DMSIER(const plat::WorkArray& wa);

// A(1..M*N) := VALUE; nothing when M*N <= 0 (two negative factors give a
// positive count). The range must lie in the view.
void IFILL(plat::IVec A, std::int64_t M, std::int64_t N, std::int32_t VALUE);
// B(1..N) := A(1..N), word by word in ascending order (so a copy to a lower,
// overlapping place is correct); nothing when N <= 0. Both ranges must lie
// in their views.
void ICOPY(plat::IVec A, plat::IVec B, std::int64_t N);

// ---- Reports ---------------------------------------------------------------

// Writes the warning (CODE <= 10) or error block of a numbered-array
// operation to unit LPU (nothing when LPU <= 0): header, the code's body with
// V1..V3, and the label line when LABEL != 0. Counts nothing.
void MCMERR(std::int32_t CODE, std::int64_t V1, std::int64_t V2, std::int64_t V3,
            std::int32_t LABEL, std::int32_t LPU);

// Writes the block of a named-array operation to unit LPU (nothing when
// LPU < 1); NAME is printed with its full length. ERRCOUNT is lowered by 1
// for CODE < 50, also when nothing is printed. Code 51 is the uncounted
// follow-up line after a lower-level report.
void DMSERR(std::int32_t CODE, std::string_view NAME, std::int64_t V1, std::int32_t LABEL,
            std::int32_t LPU, std::int32_t& ERRCOUNT);

// ---- Named arrays ----------------------------------------------------------
// NAME: 1..8 printable characters (codes 33..126), trailing blanks removed;
// its size is the name length.

// Activates names: places the 2L-word name table at the first free word and
// zeroes it. IOPT = 1 chooses implicit numbering (11, 12, ...), any other
// value explicit numbering; ICASE = 1 folds a..z to upper case when packing.
// Must come right after DMSOPN: otherwise code 14 (nothing changes); not
// enough room: code 15.
void DMSANN(plat::WorkArray& wa, std::int32_t IOPT, std::int32_t ICASE, std::int32_t LABEL);

// Defines or redefines the array NAME with NDIM elements of NWPE words.
// INUM = 0: implicit numbering (the next free number; codes 16, 17, 18);
// INUM > 0: that number (codes 21, 17, 19, 20; redefining or renaming an
// existing array by its number is allowed in both modes). The number is not
// returned (DMSNUM). A packing or MCMDEF failure is followed by code 51.
void DMSDEF(plat::WorkArray& wa, std::string_view NAME, std::int32_t INUM, std::int32_t NDIM,
            std::int32_t NWPE, std::int32_t LABEL);

// Element pointer of array NAME, reserving its storage first when it has
// none (no warning on a second call). 0 on failure (codes 24, 25, or 51
// after a packing or reservation failure).
std::int32_t DMSPTR(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL);

// Array number of NAME; 0 for an unknown name (no message) or a name that
// cannot be packed (its code, then 51). An empty name matches the lowest
// unnamed number in 11..(highest named).
std::int32_t DMSNUM(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL);

// One property of array NAME: 1 D, 2 S, 3 word address (0 without storage),
// 4 and 5 its entries in the auxiliary tables (0 in the basic layout), other
// codes 0. -1 when NAME is empty, cannot be packed or is unknown. Never
// prints and never changes the error count.
std::int32_t DMSINF(const plat::WorkArray& wa, std::string_view NAME, std::int32_t ICODE);

// Releases the storage of array NAME (MCMREL); the array keeps its name,
// number and definition. Unknown name: code 22; MCMREL failure: code 51.
void DMSREL(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL);

// Name of array I into NAME (blank-filled first; 8 characters of room are
// needed, never more than NAME.size() are written) and its length into NCH;
// a number without a name gives blanks and NCH = 0. I outside 11..L:
// code 23. A corrupt stored pair: code 13 then 51, with the characters
// unpacked so far.
void DMSNAM(plat::WorkArray& wa, std::int32_t I, std::int32_t LABEL, std::span<char> NAME,
            std::int32_t& NCH);

// Mode code: 10 for the extended layout, plus 1 (names with implicit
// numbering), 2 (explicit numbering) or 3 (names not active). A corrupt
// value is reported as code 13 (label 0), counted, and the value built so
// far is returned.
std::int32_t DMSMOD(plat::WorkArray& wa);

// Packs NAME into two integers, two decimal digits per character (code
// minus 30), characters 1..4 into N1 and 5..8 into N2 (case folded when the
// name table says so). Both are 0 first. Code 11 (longer than 8) or 12
// (a character outside 33..126); N1, N2 are then 0.
void NAMPAK(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL, std::int32_t& N1,
            std::int32_t& N2);

// Unpacks (N1, N2) into NAME (blank-filled first) and NCH. A group of 0 ends
// the name; a group giving a code outside 33..126 is reported as code 13 and
// stops the unpacking. Writes at most NAME.size() characters.
void NAMUNP(plat::WorkArray& wa, std::int32_t N1, std::int32_t N2, std::int32_t LABEL,
            std::span<char> NAME, std::int32_t& NCH);

// The lowest array number 11..(entry 3) whose stored pair in the name table
// `table` equals (N1, N2), else 0. Never reads outside `table`.
std::int32_t NAMSRC(plat::IVec table, std::int32_t N1, std::int32_t N2);

// The name table as a view of its 2L words; an empty view when names are not
// active or the table does not lie inside the work array.
plat::IVec name_table(const plat::WorkArray& wa);

}  // namespace keldar::dms
