/*
 * Gathers streamed row blocks into one float buffer, a column at a time, and computes a frequency
 * distribution from two whole columns. rows() appends each block at n_; column() gives a view of
 * what has come so far, while table() closes the gaps between the columns and so belongs after the
 * last block. These views point into the sink's own buffer and hold no data themselves.
 * frequency_pairs works on such views and holds a work array just for the length of the
 * calculation.
 */
#include "tools/dyn/series.h"

#include <algorithm>
#include <cstring>

#include "export/timehist.h"
#include "resultsdb/packs.h"

namespace keldar::dyn {

using std::int32_t;
using std::int64_t;

// new float[] without an initializer writes nothing, which keeps the reserved room untouched until
// rows come; a std::vector would fill it all.
ColumnSink::ColumnSink(int64_t columns, int64_t spacing)
    : columns_(columns),
      spacing_(std::max<int64_t>(spacing, 1)),
      data_(new float[static_cast<std::size_t>((columns + 1) * spacing_)]) {}

bool ColumnSink::rows(const RowBlock& b, std::string& error) {
  // A block that does not fit is refused before a value is copied, so the rows already held stay
  // as they were.
  if (n_ + b.n > spacing_) {
    error = "more rows than the file can hold";
    return false;
  }
  for (int64_t c = 0; c <= columns_; ++c)
    for (int64_t i = 0; i < b.n; ++i) data_[c * spacing_ + n_ + i] = b.value_at(i, c);
  n_ += b.n;
  return true;
}

plat::RVec ColumnSink::table() {
  // Ascending order and memmove matter, since a column may overlap its old place. With spacing 10
  // and 4 rows, column 1 moves from 10 to 4 and column 2 from 20 to 8.
  for (int64_t c = 1; c <= columns_ && n_ < spacing_; ++c)
    std::memmove(data_.get() + c * n_, data_.get() + c * spacing_,
                 static_cast<std::size_t>(n_) * 4);
  spacing_ = std::max<int64_t>(n_, 1);
  return plat::RVec(reinterpret_cast<unsigned char*>(data_.get()), (columns_ + 1) * n_);
}

plat::RVec ColumnSink::column(int64_t c) {
  return plat::RVec(reinterpret_cast<unsigned char*>(data_.get() + c * spacing_), n_);
}

void ColumnSink::expect_full() {
  plat::prefer_huge_pages(reinterpret_cast<unsigned char*>(data_.get()),
                          static_cast<std::size_t>((columns_ + 1) * spacing_) * 4);
}

int64_t row_bound(Database& db) {
  rdb::PackWalk walk(db.w, db.shape, kDatabaseUnit, kOpenMessages);
  return walk.row_bound();
}

bool frequency_pairs(Database& db, plat::RVec times, plat::RVec values, int64_t n64,
                     std::vector<float>& pairs, int32_t& nout, std::string& error) {
  const int32_t n = static_cast<int32_t>(n64);
  begin_stage();
  if (exp::spectrum_refused(times, n, kExportMessages)) {
    error = with_detail("no frequency distribution");
    return false;
  }
  plat::WorkArray w;
  if (!spectrum_work_array(db, n64, w, error)) return false;
  struct Resampler final : exp::GridResampler {
    plat::RVec times, values;
    int32_t n;
    std::vector<float> grid;
    bool resample(float dte, int32_t neq, plat::RVec& out) override {
      // The grid is a member because `out` is a view of it that is used after this call returns.
      grid.assign(static_cast<std::size_t>(std::max(neq, 1)), 0.0f);
      out = plat::RVec::of(grid).sub(1, neq);
      exp::resample_onto_grid(out, values, times, n, dte, neq);
      return true;
    }
  } resampler;
  resampler.times = times;
  resampler.values = values;
  resampler.n = n;
  pairs.assign(static_cast<std::size_t>(2 * n64 + 2), 0.0f);
  nout = 0;
  int32_t lerr = 0;
  const bool ok = exp::frequency_distribution(w, times, values, n, resampler, plat::RVec::of(pairs),
                                              nout, kExportMessages, lerr);
  // Released before `ok` is looked at, so both ways out give it back.
  plat::release_work_array(w);
  if (!ok) {
    error = with_detail("no frequency distribution");
    return false;
  }
  return true;
}

}  // namespace keldar::dyn
