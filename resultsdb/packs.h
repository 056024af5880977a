// The "KELDAR" packs of an opened results database, one step at a time.
//
// The loading of the result set (Keldar20) and every reader that streams
// the packs instead of loading them share these routines: the same
// parameters, the same checks of each pack, the same rows from each pack.
// Their messages are the loading's: a failure writes the detail and the
// banner "*** ERROR IN Keldar20   ***" to the message unit.
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::rdb {

// What the structure parameters say of the packs.
struct PackShape {
  std::int32_t steps = 0;    // "LSTSTO": stored steps, one "KELDAR" each
  std::int32_t results = 0;  // "nKeldar"
  std::int32_t entries = 1;  // entries per pack ("nDRpack", 1 without packing)
  std::int32_t rows = 0;     // rows to take in all ("nDRStep", "LSTSTO" without packing)
  std::int64_t width() const { return std::int64_t{results} + 1; }
  std::int64_t pack_words() const { return std::int64_t{entries} * width(); }
  // The result set "ALL_TS": `rows` rows of width() values.
  std::int64_t table_words() const { return std::int64_t{rows} * width(); }
};

// Reads "LSTSTO", "nKeldar", "nDRpack" and "nDRStep" from mstru, in this
// order; a failed lookup lowers `flag` and is not tested here. A negative
// value is refused ("ILLEGAL PARAMETER VALUE:" with its name, the banner,
// ierr := -1, false).
bool read_pack_shape(plat::IVec mstru, std::int32_t lu, PackShape& shape, std::int32_t& flag,
                     std::int32_t& ierr);

// The refusal of a table or pack of `words` words beyond 32-bit counts:
// the banner and "RESULT SET TOO LARGE, WORDS:" with `available`.
void report_too_large(std::int32_t lu, std::int64_t words, std::int64_t available);

// A pack beyond 32-bit counts is refused ("RESULT SET TOO LARGE" with
// `nwiwa`, the banner, ierr := -1, false).
bool pack_size_fits(const PackShape& shape, std::int32_t nwiwa, std::int32_t lu,
                    std::int32_t& ierr);

// The rows an entry of one pack gives: the first entry always, then the
// entries up to the first after it whose time is not at least 1.0E-10 (a
// time below it, or not a number), and no more than `rows_left`. `pack`
// holds `entries` entries of `width` single-precision values, each entry
// its time first.
std::int64_t pack_rows(const unsigned char* pack, std::int64_t entries, std::int64_t width,
                       std::int64_t rows_left);

// The walk over the packs of steps 1.."LSTSTO".
class PackWalk {
 public:
  // `shape` from read_pack_shape; the database on `dbunit` stays open
  // while walking. The rows all packs can give are bounded by the file:
  // each row comes from a pack of `entries` entries on records of its own.
  PackWalk(plat::WorkArray& w, const PackShape& shape, std::int32_t dbunit, std::int32_t lu);

  // Recalls "KELDAR" for step s (s = 1, 2, ... in turn) and gives the rows
  // it adds: `first` the first entry's bytes in the work array (valid
  // until the next call), `take` their count (0 once every row has been
  // taken). Checked as the loading checks: a failed recall; for step 1 a
  // "KELDAR" of two-word elements, or shorter than a pack; steps sharing
  // the PERLOX array of step 1; a pack outside the work array; more packs
  // or rows than the file can hold (steps sharing their packs, which would
  // otherwise read one stored pack once for every step). A failure writes
  // its messages, sets ierr := -1 and returns false.
  bool step(std::int32_t s, const unsigned char*& first, std::int64_t& take, std::int32_t& ierr);

  // Rows taken so far, and the bound the file sets on them (at most the
  // shape's rows).
  std::int64_t rows() const { return rows_; }
  std::int64_t row_bound() const { return bound_; }

 private:
  plat::WorkArray& w_;
  PackShape shape_;
  std::int32_t dbunit_, lu_;
  std::int64_t rows_ = 0, bound_ = 0;
  std::int64_t file_room_ = -1;  // bytes of the file's records; -1 unknown
};

}  // namespace keldar::rdb
