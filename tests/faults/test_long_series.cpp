// Long records stored at an even step in single-precision times: the
// frequency distribution takes them as stored, from the database on.
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>

#include "faults/fault_fixture.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar::faults {
namespace {

class LongSeries : public FaultFixture {};

TEST_F(LongSeries, FrequencyDistributionAtAnEvenStepOfTenMilliseconds) {
  // Beyond t = 4096 the stored steps of 0.01 alternate between two
  // rounded values; none of these series is resampled.
  for (const std::int64_t steps :
       {std::int64_t{1} << 20, std::int64_t{3'000'000}, std::int64_t{10'000'000}}) {
    dynbuild::Options o;
    o.results = 1;
    o.steps = steps;
    o.dt = 0.01;
    o.pack = 10000;
    o.seed = 5;
    write_sample_as(o);
    // The table, the pairs and the spectrum's work arrays (29 words per
    // point of the largest transform).
    fresh_work_array(5 * steps + 29 * (std::int64_t{2} << static_cast<int>(std::log2(steps))));
    ASSERT_EQ(open_db(), 0) << steps;
    ASSERT_EQ(set_mode(), 0);
    clear_console();
    ASSERT_EQ(print(2, 1, "spectrum.txt"), 0) << steps << "\n" << console();
    EXPECT_FALSE(testsupport::file_exists(scratch_.file("fort.40"))) << steps;
    EXPECT_NE(console().find(" -- Auto-spectrum of channel "), std::string::npos) << steps;

    // The frequency lines lie 5 / (M * dt) apart for a transform of M
    // points, a power of two: dt is the stored step 0.01.
    std::ifstream in(scratch_.file("spectrum.txt"));
    double f1 = -1, a1 = 0, f2 = -1, a2 = 0;
    in >> f1 >> a1 >> f2 >> a2;
    ASSERT_TRUE(in) << steps;
    EXPECT_EQ(f1, 0.0);
    const double points = 5.0 / (f2 * 0.01);
    EXPECT_NEAR(points / std::exp2(std::round(std::log2(points))), 1.0, 1e-5) << steps;
    EXPECT_GE(points, static_cast<double>(steps)) << steps;
  }
}

}  // namespace
}  // namespace keldar::faults
