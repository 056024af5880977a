/*
 * Gathers streamed rows into whole columns held in one float array: each arriving block is
 * transposed in behind the rows before it, and a closing step moves the columns together over the
 * room no row filled.
 */
#include "reader/columns.h"

#include <algorithm>
#include <cstring>

namespace keldar::reader {

using std::int64_t;

Columns::Columns(int64_t columns, int64_t spacing)
    : columns_(columns),
      spacing_(std::max<int64_t>(spacing, 1)),
      data_(new float[static_cast<std::size_t>((columns + 1) * spacing_)]) {}

bool Columns::rows(const RowBlock& b, Failure& failure) {
  if (n_ + b.n > spacing_) {
    failure = Failure{};
    failure.text = "more rows than the file can hold";
    return false;
  }
  for (int64_t c = 0; c <= columns_; ++c)
    for (int64_t i = 0; i < b.n; ++i) data_[c * spacing_ + n_ + i] = b.value_at(i, c);
  n_ += b.n;
  return true;
}

plat::RVec Columns::table() {
  // Ascending c keeps a move from overwriting a column still to come: with spacing 10 and 4 rows,
  // column 1 goes from 10 to 4, column 2 from 20 to 8.
  for (int64_t c = 1; c <= columns_ && n_ < spacing_; ++c)
    std::memmove(data_.get() + c * n_, data_.get() + c * spacing_,
                 static_cast<std::size_t>(n_) * 4);
  spacing_ = std::max<int64_t>(n_, 1);
  return plat::RVec(reinterpret_cast<unsigned char*>(data_.get()), (columns_ + 1) * n_);
}

plat::RVec Columns::column(int64_t c) {
  return plat::RVec(reinterpret_cast<unsigned char*>(data_.get() + c * spacing_), n_);
}

void Columns::expect_full() {
  plat::prefer_huge_pages(reinterpret_cast<unsigned char*>(data_.get()),
                          static_cast<std::size_t>((columns_ + 1) * spacing_) * 4);
}

}  // namespace keldar::reader
