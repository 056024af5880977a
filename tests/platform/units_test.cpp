/*
 * Checks that writing to an unopened unit creates fort.17 and that a second write adds its line
 * behind the first, compared after the close.
 */
#include <gtest/gtest.h>

#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace keldar::plat {
namespace {

using testsupport::read_file;
using testsupport::ScratchTest;

class UnitsTest : public ScratchTest {};

TEST_F(UnitsTest, WriteToUnconnectedUnitCreatesFortN) {
  ASSERT_EQ(unit_write(17, "first line"), 0);
  ASSERT_EQ(unit_write(17, "second"), 0);
  ASSERT_EQ(unit_close(17), 0);
  EXPECT_EQ(read_file("fort.17"), "first line\nsecond\n");
}

}  // namespace
}  // namespace keldar::plat
