// Inputs found by the fuzz targets, kept as tests of what they once broke.
#include <string>

#include "faults/fault_fixture.h"

namespace keldar::faults {
namespace {

class RegressFuzz : public FaultFixture {
 protected:
  std::string input(const std::string& name) {
    return testsupport::read_file(std::string(KELDAR_SOURCE_DIR) + "/tests/faults/data/" + name);
  }
};

// A results database whose "KELDAR" key puts every step under the same
// PERLOX array (the header has no arrays per step) and whose LOADST is
// 131080: the loading read that one pack 131080 times (a corrupt LOADST
// can ask for 2**31). It is refused at the first step instead.
TEST_F(RegressFuzz, OnePackForEveryStepIsRefused) {
  const std::string bytes = input("one_pack_every_step.dyn");
  ASSERT_EQ(bytes.size(), 8193u);
  testsupport::write_file(scratch_.file("loop.dyn"), bytes);
  set_input("loop\n0\n");
  EXPECT_EQ(drv::KELDAR00(w_), -1);
  const std::string out = console();
  EXPECT_NE(out.find("  *** ERROR IN Keldar20   ***\n"
                     "      ARRAY KELDAR IS NOT STORED PER STEP\n"
                     "      LEAVING Keldar20\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(ends_with_failure_chain(out,
                                      {"*** ERROR IN Keldar20   ***",
                                       "ARRAY KELDAR IS NOT STORED PER STEP", kDispatcherFailed}));
  EXPECT_EQ(out.find(" 1 :  "), std::string::npos) << "listed results";
}

}  // namespace
}  // namespace keldar::faults
