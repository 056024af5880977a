// Structure parameters: named one-word scalars in the integer array "MSTRU".
//
// "MSTRU" comes in two forms, told apart by its first word:
//  - fixed form (word 1 >= 0): parameter k of the built-in table of 200
//    six-character names is word k;
//  - identifier-table form (word 1 < 0): word 2 = P is the offset of an
//    identifier table inside "MSTRU" (table word t is "MSTRU" word P + t):
//      1 NMAX, 2 message unit of the table (6 when not positive),
//      3 N (identifiers held), 4 case option (1 = upper-case names first),
//      5 extension option (0 = an unknown name is an error),
//      2k+4, 2k+5 identifier k packed by IDPACK;
//    the value of identifier k is "MSTRU" word k.
//
// The routines take "MSTRU" as a view of its words (the dispatcher passes
// iwa().sub(pointer, size)); every index derived from its contents is
// checked against the view, so a corrupt table gives a message, never an
// access outside the array.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb {

// Number of entries of the fixed parameter table.
constexpr std::int32_t kFixedParameters = 200;

// Entry k (1..200) of the fixed parameter table: six characters, upper case,
// blank-padded; all blank for the unused positions. Empty outside 1..200.
std::string_view fixed_parameter_name(std::int32_t k);

// Value of parameter NAME. Not found: 0; in the identifier-table form with
// extension option 0 this is a failure ("PARAMETER NOT FOUND:" with NAME as
// passed, ierr - 1). In the fixed form and with a nonzero extension option
// an unknown name reads as 0 silently. A table whose words point outside
// the view is a failure (ierr - 1) with a message in the same style.
std::int32_t GTSTRU(plat::IVec mstru, std::string_view name, std::int32_t lu, std::int32_t& ierr);

// The value of parameter NAME as GTSTRU finds it, without any message and
// without a failure: false (value 0) when "MSTRU" does not hold it, or
// when its words cannot be used (a table outside the array, a position
// beyond it).
bool find_parameter(plat::IVec mstru, std::string_view name, std::int32_t& value);

// Sets parameter NAME to VALUE; in the identifier-table form with a nonzero
// extension option an unknown name is added (IDADD). On failure
// ("PARAMETER NOT FOUND:", ierr - 1) no word is changed.
void PTSTRU(plat::IVec mstru, std::string_view name, std::int32_t value, std::int32_t lu,
            std::int32_t& ierr);

// Index k (1..N) of identifier NAME in the identifier table TABLE (a view
// starting at table word 1); 0 when absent or illegal. Illegal names (blank,
// last non-blank beyond position 8, a character outside 33..126) give the
// "Illegal Identifier" lines on the table's unit. No error flag.
std::int32_t IDXIST(plat::IVec table, std::string_view name);

// Adds NAME to TABLE unless present. On entry INDEX carries E; on return
// INDEX = k when NAME is identifier k already, N + 1 + E/100 when it was
// added as identifier N + 1, 0 when the name is illegal or the table full
// ("Number of IDS exceeds maximum of :" on the table's unit).
void IDADD(plat::IVec table, std::string_view name, std::int32_t& index);

// Packs TEXT(1:L), L <= 8, into two integers: N1 from characters 1..4,
// N2 from 5..8, each character c adding (c - 30) * 100^(4 - i) within its
// half; a character outside 33..126 sets its integer to -1 and ends the
// packing. L > 8 changes nothing.
void IDPACK(std::string_view text, std::int32_t l, std::int32_t& n1, std::int32_t& n2);

// The text of a packed identifier (inverse of IDPACK for legal
// identifiers); "?" for a pair that no legal identifier packs to.
std::string unpack_identifier(std::int32_t n1, std::int32_t n2);

}  // namespace keldar::rdb
