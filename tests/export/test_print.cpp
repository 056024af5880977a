// Printing one result's time history from a result set in the work array.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "exp_fixture.h"
#include "export/opnout.h"
#include "export/timehist.h"
#include "platform/fmt.h"
#include "platform/units.h"
#include "resultsdb/access.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "spectral/spectral.h"

namespace keldar::exptest {
namespace {
using namespace keldar::exp;

constexpr int kOut = 32;
const char* const kBanner = "\n  *** ERROR IN Keldar21   ***\n";

std::vector<float> steps(int n, float dt) {
  std::vector<float> t(n);
  for (int i = 0; i < n; ++i) t[i] = dt * static_cast<float>(i + 1);
  return t;
}

float sample(std::int32_t k, std::int32_t i) {
  return static_cast<float>(k) * 100.0f + std::sin(0.7f * static_cast<float>(i));
}

std::string pair_line(float a, float v) {
  std::string s;
  plat::format(s, "1P,2E15.5", {a, v});
  return s + "\n";
}

struct PrintRun {
  std::int32_t ierr = 0;
  std::string out, log;
};

// Opens out.txt on unit 32 (unless told not to), prints, closes both units
// and returns what they received.
PrintRun print(ResultSet& rs, std::int32_t r, std::int32_t mode, std::int32_t keldmod,
               std::int32_t n, bool open = true, const char* name = "out.txt") {
  PrintRun run;
  std::int32_t e = 0;
  if (open) exp::OPNOUT(name, kOut, 0, e);
  EXPECT_EQ(e, 0);
  Keldar21(rs.w, r, mode, keldmod, n, 22, kOut, kLog, run.ierr);
  plat::unit_close(kOut);
  if (open && std::string(name) == "out.txt") run.out = read_file("out.txt");
  run.log = close_and_read(kLog, "fort.17");
  return run;
}

TEST(Keldar21, StoredPairsWithCountLine) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = steps(10, 0.25f);
  rs.load(2, t, sample);
  PrintRun run = print(rs, 2, 1, 0, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  std::string expect = "      10\n";
  for (int i = 1; i <= 10; ++i) expect += pair_line(t[i - 1], sample(2, i));
  EXPECT_EQ(run.out, expect);
  EXPECT_EQ(run.out.substr(9, 31), "    2.50000E-01    2.00644E+02\n");
  // "TSCRA" was released again.
  std::int32_t e = 0;
  rdb::ARGTIP(rs.w, "TSCRA", 0, e);
  EXPECT_LT(e, 0);
}

TEST(Keldar21, EveryThirdPairWithoutCountLine) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = steps(10, 0.1f);
  rs.load(1, t, sample);
  PrintRun run = print(rs, 1, 0, 1, 3);
  EXPECT_EQ(run.ierr, 0) << run.log;
  std::string expect;
  for (int i : {1, 4, 7, 10}) expect += pair_line(t[i - 1], sample(1, i));
  EXPECT_EQ(run.out, expect);
  // With the count line it still says 10.
  PrintRun counted = print(rs, 1, 0, 0, 3);
  EXPECT_EQ(counted.out, "      10\n" + expect);
  // A huge interval writes the first pair only.
  PrintRun huge = print(rs, 1, 0, 1, 2147483647);
  EXPECT_EQ(huge.out, pair_line(t[0], sample(1, 1)));
}

TEST(Keldar21, AnEmptyListLeavesNoOlderLinesInTheFile) {
  // No steps and no count line: nothing to write, yet the file that is
  // printed into must not keep the pairs of an earlier print.
  ScratchDir dir;
  write_file("out.txt", "    1.00000E+00    2.00000E+00\n");
  ResultSet rs;
  rs.load(1, steps(1, 0.5f), sample, 0, -1, 0);
  PrintRun run = print(rs, 1, 1, 1, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(run.out, "");
  PrintRun counted = print(rs, 1, 1, 0, 1);
  EXPECT_EQ(counted.out, "       0\n");
}

TEST(Keldar21, ExactModeLeavesTheExactPairArrayAndWritesNothing) {
  for (std::int32_t ixact : {1, 2, -1}) {
    ScratchDir dir;
    ResultSet rs;
    const std::vector<float> t = steps(7, 0.5f);
    rs.load(3, t, sample, ixact);
    PrintRun run = print(rs, 3, 1, 0, 1, /*open=*/false);
    EXPECT_EQ(run.ierr, 0) << run.log;
    EXPECT_FALSE(fs::exists("fort.32")) << "iXact " << ixact;
    std::int32_t e = 0;
    const std::int32_t p = rdb::ARGTIP(rs.w, "TSCRA", kLog, e);
    ASSERT_EQ(e, 0);
    EXPECT_EQ(rdb::ARSIZE(rs.w, "TSCRA", kLog, e), 14);
    for (int i = 1; i <= 7; ++i) {
      EXPECT_EQ(rs.w.rwa()(p + 2 * i - 2), t[i - 1]);
      EXPECT_EQ(rs.w.rwa()(p + 2 * i - 1), sample(3, i));
    }
  }
}

TEST(Keldar21, ExactModeFrequencyDistributions) {
  // Uneven steps: "TSCRA2" serves the resampling and then the shrink. Six
  // grid values give no spectral line, so "TSCRA" is left with 0 words.
  ScratchDir dir;
  ResultSet rs;
  rs.load(1, {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f}, sample, 1);
  PrintRun run = print(rs, 1, 2, 0, 1, /*open=*/false);
  EXPECT_EQ(run.ierr, 0) << run.log;
  std::int32_t e = 0;
  EXPECT_EQ(rdb::ARSIZE(rs.w, "TSCRA", kLog, e), 0);
  EXPECT_EQ(e, 0);
  EXPECT_FALSE(fs::exists("fort.32"));

  ScratchDir dir2;
  ResultSet even;
  even.load(1, steps(100, 0.01f), sample, 1);
  run = print(even, 1, 2, 0, 1, /*open=*/false);
  EXPECT_EQ(run.ierr, 0) << run.log;
  const std::int32_t p = rdb::ARGTIP(even.w, "TSCRA", kLog, e);
  ASSERT_EQ(e, 0);
  const std::int32_t words = rdb::ARSIZE(even.w, "TSCRA", kLog, e);
  ASSERT_EQ(words % 2, 0);
  ASSERT_GT(words, 0);
  EXPECT_EQ(even.w.rwa()(p), 0.0f);  // frequencies rise from 0
  EXPECT_GT(even.w.rwa()(p + 2), 0.0f);
}

TEST(Keldar21, Refusals) {
  struct Case {
    const char* what;
    std::int32_t mode, n, nsteps, alloc, ndrstep, r;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"mode 3", 3, 1, 10, -1, -1, 1, "\n  *** Unknown processing mode:         3\n"},
      {"mode -1", -1, 1, 10, -1, -1, 1, "\n  *** Unknown processing mode:        -1\n"},
      {"interval 0", 1, 0, 10, -1, -1, 1, "\n  *** Step interval must be at least 1:         0\n"},
      {"table shorter than nDRStep", 1, 1, 10, 10, 11, 1,
       "\n  *** nDRStep does not fit the loaded result table:        11\n"},
      {"negative nDRStep", 1, 1, 10, -1, -1, 1, ""},
      {"result beyond the table", 1, 1, 10, -1, -1, 2,
       "\n  *** Result number outside the loaded table:         2\n"},
      {"mode 2 with one step", 2, 1, 1, -1, -1, 1,
       "\n  *** Frequency distribution needs 2 steps or more:         1\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    ResultSet rs;
    std::vector<float> t = steps(c.nsteps, 0.1f);
    std::int32_t ndr = c.ndrstep < 0 ? ResultSet::kAsStored : c.ndrstep;
    std::string reason = c.reason;
    if (std::string(c.what) == "negative nDRStep") {
      ndr = -4;
      reason = "\n  *** nDRStep does not fit the loaded result table:        -4\n";
    }
    rs.load(1, t, sample, 0, c.alloc, ndr);
    PrintRun run = print(rs, c.r, c.mode, 0, c.n);
    EXPECT_EQ(run.ierr, -1) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_EQ(run.log, reason + kBanner) << c.what;
    std::int32_t e = 0;
    rdb::ARGTIP(rs.w, "TSCRA", 0, e);
    EXPECT_LT(e, 0) << c.what << ": nothing booked";
  }
}

TEST(Keldar21, FrequencyDistributionNeedsRisingTimes) {
  ScratchDir dir;
  ResultSet rs;
  std::vector<float> t = {0.0f, 0.1f, 0.2f, 0.2f, 0.4f, 0.5f};
  rs.load(1, t, sample);
  PrintRun run = print(rs, 1, 2, 0, 1);
  EXPECT_EQ(run.ierr, -1);
  EXPECT_EQ(run.log,
            std::string("\n  *** Times are not finite and rising at step         3\n") + kBanner);
  EXPECT_FALSE(fs::exists("fort.40"));
}

// The expected mode-2 output: the spectrum of `series` with step dt, as
// amplitudes, cut at 0.5 % of the peak.
std::string expected_spectrum(ResultSet& rs, std::vector<float> series, float dt, bool count_line) {
  std::vector<float> out(2 * series.size()), dts = {dt, dt};
  std::int32_t nout = 0, e = 0;
  spectral::FRQDIS(rs.w, plat::RVec::of(series), plat::RVec::of(dts),
                   static_cast<std::int32_t>(series.size()), plat::RVec::of(out), nout, 0, e);
  EXPECT_EQ(e, 0);
  AMPCUT(plat::RVec::of(out), nout, 0.005f);
  std::string s;
  if (count_line) plat::format(s, "I8", {nout}), s += "\n";
  for (int j = 0; j < nout; ++j) s += pair_line(out[2 * j], out[2 * j + 1]);
  return s;
}

// Prints result 1 at the times `t` in mode 2 and expects the spectrum of
// the stored series with the step `dt`: no resampling, no diagnostic block.
PrintRun expect_stored_series_spectrum(ResultSet& rs, const std::vector<float>& t, float dt) {
  rs.load(1, t, sample);
  PrintRun run = print(rs, 1, 2, 0, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_FALSE(fs::exists("fort.40"));
  std::vector<float> series(t.size());
  for (std::size_t i = 1; i <= t.size(); ++i)
    series[i - 1] = sample(1, static_cast<std::int32_t>(i));
  EXPECT_EQ(run.out, expected_spectrum(rs, series, dt, true));
  return run;
}

TEST(Keldar21, FrequencyDistributionOfEvenSteps) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = steps(100, 0.01f);
  const PrintRun run = expect_stored_series_spectrum(rs, t, t[1] - t[0]);
  EXPECT_EQ(run.out.substr(0, 8), "      12");  // 128-point transform: 64 / 5 lines
}

TEST(Keldar21, FrequencyDistributionOfALateStartUsesTheMeanStep) {
  // From t = 5000 the stored steps of 0.01 are 0.009766 or 0.010254: the
  // spectrum is that of the mean step, not of the rounded first step.
  ScratchDir dir;
  ResultSet rs;
  std::vector<float> t(1000);
  for (std::size_t i = 0; i < t.size(); ++i)
    t[i] = static_cast<float>(5000.0 + 0.01 * static_cast<double>(i));
  rs.load(1, t, sample);
  PrintRun run = print(rs, 1, 2, 0, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_FALSE(fs::exists("fort.40"));
  std::vector<float> series(t.size());
  for (int i = 1; i <= 1000; ++i) series[i - 1] = sample(1, i);
  const float mean = static_cast<float>((static_cast<double>(t.back()) - t.front()) / 999.0);
  EXPECT_NEAR(mean, 0.01f, 1e-6f);
  EXPECT_EQ(run.out, expected_spectrum(rs, series, mean, true));
  EXPECT_NE(run.out, expected_spectrum(rs, series, t[1] - t[0], true));
}

TEST(Keldar21, FrequencyDistributionOfUnevenStepsResamples) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  // Ten copies of the pattern make a longer series with the same rule.
  std::vector<float> tt;
  for (int c = 0; c < 10; ++c)
    for (float v : t) tt.push_back(v + 1.2f * static_cast<float>(c));
  rs.load(1, tt, sample);
  PrintRun run = print(rs, 1, 2, 1, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  float dteq = 0;
  std::int32_t neq = 0;
  std::vector<float> tc = tt;
  EQSTEP(plat::RVec::of(tc), 80, dteq, neq);
  ASSERT_LT(neq + 1, 80);
  std::vector<float> series(80);
  for (int i = 1; i <= 80; ++i) series[i - 1] = sample(1, i);
  EQTSER(plat::RVec::of(series), plat::RVec::of(tc), 80, dteq, neq);
  series.resize(neq);
  EXPECT_EQ(run.out, expected_spectrum(rs, series, dteq, false));
  plat::unit_close(40);
  std::string block;
  plat::format(block, "A,/,A,I10,/,A,I10,/,A,I10,/,A,F10.4,/,A,F10.4",
               {" UnEven dT ", " nDRStep  :", 80, " nEqStep  :", neq, " nEqStep  :", neq,
                " dT       :", tt[1] - tt[0], " dTEqual  :", dteq});
  EXPECT_EQ(read_file("fort.40"), block + "\n");
  EXPECT_EQ(read_lines("fort.40")[0], " UnEven dT ");
  // "TSCRA2" was released.
  std::int32_t e = 0;
  rdb::ARGTIP(rs.w, "TSCRA2", 0, e);
  EXPECT_LT(e, 0);
}

// A grid of one step fewer than stored (nDRStep = nEqStep + 1) is not
// uneven enough to resample: the stored series goes to the transform with
// its first step, and no diagnostic block is written.
TEST(Keldar21, GridOneStepShorterIsNotResampled) {
  ScratchDir dir;
  ResultSet rs;
  // A first step of 1, then steps of 2: the grid step is 2 and the grid
  // overshoots the last time, so it has 39 points for 40 times.
  std::vector<float> t = {0.0f};
  for (int i = 1; i < 40; ++i) t.push_back(2.0f * static_cast<float>(i) - 1.0f);
  float dteq = 0;
  std::int32_t neq = 0;
  std::vector<float> tc = t;
  EQSTEP(plat::RVec::of(tc), 40, dteq, neq);
  ASSERT_EQ(neq, 39);
  ASSERT_EQ(dteq, 2.0f);
  expect_stored_series_spectrum(rs, t, 1.0f);
}

TEST(Keldar21, EightUnevenTimesDiagnosticBlock) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  rs.load(1, t, sample);
  PrintRun run = print(rs, 1, 2, 0, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  plat::unit_close(40);
  EXPECT_EQ(read_file("fort.40"),
            " UnEven dT \n"
            " nDRStep  :         8\n"
            " nEqStep  :         6\n"
            " nEqStep  :         6\n"
            " dT       :    0.1000\n"
            " dTEqual  :    0.2000\n");
  // Six grid values give a transform of 8 and no smoothed line.
  EXPECT_EQ(run.out, "       0\n");
}

TEST(Keldar21, AllZeroSeriesGivesTheZeroSpectrum) {
  ScratchDir dir;
  ResultSet rs;
  const std::vector<float> t = steps(64, 0.5f);
  rs.load(1, t, [](std::int32_t, std::int32_t) { return 0.0f; });
  PrintRun run = print(rs, 1, 2, 0, 1);
  EXPECT_EQ(run.ierr, 0) << run.log;
  std::vector<std::string> lines;
  std::string line;
  for (char c : run.out) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  ASSERT_FALSE(lines.empty());
  const int nout = std::stoi(lines[0]);
  EXPECT_GT(nout, 0);
  ASSERT_EQ(static_cast<int>(lines.size()), nout + 1);
  for (int j = 1; j <= nout; ++j) EXPECT_EQ(lines[j].substr(15), "    0.00000E+00");
}

TEST(Keldar21, FullDiskIsAFailure) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  ResultSet rs;
  rs.load(1, steps(5000, 0.1f), sample);
  PrintRun run = print(rs, 1, 1, 0, 1, true, "/dev/full");
  EXPECT_EQ(run.ierr, -1);
  EXPECT_EQ(run.log, std::string("\n  *** Write error on unit  32\n") + kBanner);
}

}  // namespace
}  // namespace keldar::exptest
