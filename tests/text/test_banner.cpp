#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"
#include "text/banner.h"

namespace keldar::txt {
namespace {

class Banner : public testsupport::ScratchTest {};

// The banner is written as the layout /,2X,'<banner>' writes it: an empty
// line, two blanks and the text with its paddings kept.
TEST_F(Banner, WritesAnEmptyLineThenTwoBlanksAndTheText) {
  const std::string_view banners[] = {
      "*** ERROR IN ARGTIP ***",
      "*** ERROR IN Keldar21   ***",
      "*** ERROR IN IDXIST  ***",
      "*** ERROR IN arcopy_2 ***",
  };
  for (const std::string_view b : banners) {
    testsupport::UnitCapture by_helper(32);
    ASSERT_EQ(by_helper.open_error(), 0);
    EXPECT_EQ(error_banner(32, b), 0);
    const std::string got = by_helper.text();
    EXPECT_EQ(got, "\n  " + std::string(b) + "\n") << b;

    testsupport::UnitCapture by_layout(33);
    ASSERT_EQ(by_layout.open_error(), 0);
    ASSERT_EQ(plat::write(33, "/,2X,'" + std::string(b) + "'"), 0);
    EXPECT_EQ(got, by_layout.text()) << b;
  }
}

}  // namespace
}  // namespace keldar::txt
