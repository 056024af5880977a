// Whole columns of a selection, for what needs a series at once: keldar's
// own exports and the frequency distribution.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/workarray.h"
#include "reader/reader.h"

namespace keldar::reader {

// Keeps the columns of the rows whole: column 0 the times, column j + 1
// value j of the selection, each `spacing` values apart (the room is
// reserved for `spacing` rows, Database::row_bound(), and touched only as
// rows come). More rows than that fail (Damaged).
class Columns final : public RowSink {
 public:
  Columns(std::int64_t columns, std::int64_t spacing);
  bool rows(const RowBlock& b, Failure& failure) override;
  std::int64_t rows() const { return n_; }
  // Moves the columns together so that they lie rows() values apart (the
  // table keldar's exports read) and gives the table.
  plat::RVec table();
  // Column c (0 the times) of rows() values.
  plat::RVec column(std::int64_t c);
  // For a read that is to fill the room (one without a window): the room
  // is backed by huge pages where the system offers them, so that the
  // reading takes few page faults.
  void expect_full();

 private:
  std::int64_t columns_, spacing_, n_ = 0;
  std::unique_ptr<float[]> data_;
};

}  // namespace keldar::reader
