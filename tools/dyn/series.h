// Whole columns of a selection, for what needs a series at once: keldar's
// own exports and the frequency distribution.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/workarray.h"
#include "tools/dyn/database.h"

namespace keldar::dyn {

// Keeps the columns of the rows whole: column 0 the times, column j + 1
// value j of the selection, each `spacing` values apart (the room is
// reserved for `spacing` rows and touched only as rows come).
class ColumnSink final : public RowSink {
 public:
  ColumnSink(std::int64_t columns, std::int64_t spacing);
  bool rows(const RowBlock& b, std::string& error) override;
  std::int64_t rows() const { return n_; }
  // Moves the columns together so that they lie rows() values apart (the
  // table keldar's exports read) and gives the table.
  plat::RVec table();
  // Column c (0 the times) of rows() values.
  plat::RVec column(std::int64_t c);
  // For a walk that is to fill the room (one without a window): the room
  // is backed by huge pages where the system offers them, so that the
  // reading takes few page faults.
  void expect_full();

 private:
  std::int64_t columns_, spacing_, n_ = 0;
  std::unique_ptr<float[]> data_;
};

// The most rows the database can give: nDRStep, bounded by its file.
std::int64_t row_bound(Database& db);

// The frequency distribution of processing mode 2 of `values` at `times`
// (n values each), as keldar prints it: pairs := frequency and amplitude
// (2 * nout reals). The values may be changed. False with `error` set
// ("no frequency distribution" and what the routines said, or why no
// work array could be had).
bool frequency_pairs(Database& db, plat::RVec times, plat::RVec values, std::int64_t n,
                     std::vector<float>& pairs, std::int32_t& nout, std::string& error);

}  // namespace keldar::dyn
