// Statistics of the selected results, accumulated while the packs stream:
// the figures of dyn stats, beside the reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "reader/reader.h"

namespace keldar::reader {

// One result's figures. min, max, mean, std (over N, numpy's default) and
// rms are over its finite values; t_min and t_max are the times of the
// first occurrence of min and max. Without a finite value they are NaN.
struct ResultStats {
  std::int32_t number = 0;
  std::string name;
  std::int64_t steps = 0;
  float t_first = 0, t_last = 0;
  float min = 0, t_min = 0, max = 0, t_max = 0;
  double mean = 0, std = 0, rms = 0;
  std::int64_t nonfinite = 0;
};

// Accumulates in double: within a block of rows plain sums (of the
// deviations from the column's first finite value, their squares and the
// squares of the values), the sums of the blocks compensated (Neumaier).
// Row by row over all columns, so that the columns are independent lanes.
class StatsSink final : public RowSink {
 public:
  explicit StatsSink(std::int64_t columns);
  bool rows(const RowBlock& block, Failure& failure) override;
  // The figures of column j.
  ResultStats result(std::int64_t j) const;

 private:
  struct Sum {
    double s = 0, c = 0;
    void add(double x);
    double value() const { return s + c; }
  };
  std::int64_t k_;
  // Per column: whether a finite value has come, the shift (the first
  // finite value), the figures so far, and the sums of the current block.
  std::vector<char> started_;
  std::vector<double> shift_, dev_, dev2_, sq_;
  std::vector<Sum> dev_total_, dev2_total_, sq_total_;
  std::vector<float> min_, t_min_, max_, t_max_;
  std::vector<std::int64_t> nonfinite_;
  std::int64_t steps_ = 0;
  float t_first_ = 0, t_last_ = 0;
};

// dyn stats of `selection` over `window` (its `every` taken as 1): the
// figures of each selected result, its number and listed name set, in the
// selection's order.
bool stats(Database& db, const std::vector<std::int32_t>& selection, const Window& window,
           std::vector<ResultStats>& stats, Failure& failure);

}  // namespace keldar::reader
