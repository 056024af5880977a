// Loading the result set: every stored step's "KELDAR" pack into "ALL_TS".
#pragma once

#include <cstdint>

#include "platform/workarray.h"
#include "resultsdb/packs.h"

namespace keldar::rdb {

// The words Keldar20 books for "ALL_TS" of a database of this shape
// (shape.table_words(), and one word for an empty table, as the DMS books
// it).
std::int64_t result_table_words(const PackShape& shape);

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
