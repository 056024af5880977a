// The statistics sink fed blocks of rows directly: the first time of a
// tied extreme, and sums of blocks that cancel.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "reader/stats.h"

namespace keldar {
namespace {

using reader::Failure;
using reader::ResultStats;
using reader::RowBlock;
using reader::StatsSink;

// Feeds the blocks (each a list of rows: time, then one value per column)
// and gives the figures of column `j`.
ResultStats fed(std::int64_t columns, const std::vector<std::vector<float>>& blocks,
                std::int64_t j) {
  StatsSink sink(columns);
  Failure f;
  for (const std::vector<float>& rows : blocks) {
    const RowBlock b{reinterpret_cast<const unsigned char*>(rows.data()),
                     static_cast<std::int64_t>(rows.size()) / (columns + 1), columns + 1};
    EXPECT_TRUE(sink.rows(b, f));
  }
  return sink.result(j);
}

// A value tied with the minimum (or the maximum) later, in the same block
// or in a later one, leaves the time of its first occurrence; so does a
// first value that is already the extreme.
TEST(Stats, ATiedExtremeKeepsItsFirstTime) {
  const float nan = std::nanf("");
  struct Case {
    std::vector<std::vector<float>> blocks;  // time, value
    float t_min, t_max;
  } cases[] = {
      {{{1, 3, 2, -1, 3, 5, 4, -1}, {5, 5, 6, -1}}, 2, 3},
      {{{1, nan, 2, -2, 3, -2}, {4, 7, 5, 7, 6, -2}}, 2, 4},
      {{{1, 0}, {2, 0}, {3, 0}}, 1, 1},
  };
  for (const Case& c : cases) {
    const ResultStats r = fed(1, c.blocks, 0);
    EXPECT_EQ(r.t_min, c.t_min);
    EXPECT_EQ(r.t_max, c.t_max);
  }
  // Columns are lanes of their own: the second column's ties are its own.
  const ResultStats second = fed(2, {{1, 9, 4, 2, 9, 1}, {3, 0, 1, 4, 9, 4}}, 1);
  EXPECT_EQ(second.min, 1);
  EXPECT_EQ(second.t_min, 2);
  EXPECT_EQ(second.max, 4);
  EXPECT_EQ(second.t_max, 1);
}

// The sums of three blocks are 1e16, 1 and -1e16 (the deviations from the
// first value, 0): summed plainly the 1 is lost behind 1e16; the
// compensated sum keeps it, and the mean is exactly 1/4.
TEST(Stats, SumsOfBlocksThatCancelKeepWhatIsLeft) {
  const float big = 1e16f;
  const ResultStats r = fed(1, {{0, 0, 1, big}, {2, 1}, {3, -big}}, 0);
  EXPECT_EQ(r.steps, 4);
  EXPECT_EQ(r.mean, 0.25);
  // The squares do not cancel: 2 big^2 + 1 over 4, less the mean squared.
  const double b = big;
  EXPECT_DOUBLE_EQ(r.std, std::sqrt((2 * b * b + 1) / 4 - 0.0625));
  EXPECT_DOUBLE_EQ(r.rms, std::sqrt((2 * b * b + 1) / 4));
}

}  // namespace
}  // namespace keldar
