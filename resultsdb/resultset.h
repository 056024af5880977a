// Loading the result set: every stored step's "KELDAR" pack into "ALL_TS".
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::rdb {

// Reads "KELDAR" for steps 1.."LSTSTO" (one recall per step) and copies the
// entries into "ALL_TS", booked as "SCRA"/"SP" with nDRStep*(nKeldar+1)
// reals: column 0 the times, column k the values of result k. Within a pack
// an entry after the first whose time is not at least 1.0E-10 ends the pack;
// no more than nDRStep rows are taken. With "nDRpack" 0 every step holds
// one entry and nDRStep := LSTSTO. On success "nDRStep" := rows loaded R and
// the columns of "ALL_TS" lie R words apart (the table is compacted when
// fewer than nDRStep rows came). On failure the called routines' messages
// come first, then "*** ERROR IN Keldar20   ***"; ierr := -1, "nDRStep"
// keeps its old value. Counts from the file that cannot be used are
// refused the same way, the banner followed by a detail line: a negative
// count, a table or pack beyond 32-bit counts, a "KELDAR" shorter than
// nDRpack*(nKeldar+1) values or with two-word elements.
void Keldar20(plat::WorkArray& w, std::int32_t database_unit, std::int32_t lu, std::int32_t& ierr);

}  // namespace keldar::rdb
