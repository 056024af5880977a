// dyn psd: the moments of a known spectrum, the notes on standard error,
// the output file, failures and wrong command lines. The density itself is
// compared with scipy by psd_scipy.py.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "dyn/dyn_fixture.h"
#include "support/scratch.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;

// Two tones, amplitudes 1 at 1 Hz and 2 at 4 Hz, sampled at 64 Hz for 60 s
// (result 1), and a constant (result 2).
dynbuild::Options tones() {
  dynbuild::Options o;
  o.results = 2;
  o.steps = 64 * 60;
  o.dt = 1.0 / 64;
  o.pack = 100;
  o.change = [](std::int64_t i, float* entry) {
    const double t = static_cast<double>(i) / 64;
    entry[0] = static_cast<float>(t);
    entry[1] = static_cast<float>(std::sin(2 * M_PI * t) + 2 * std::sin(2 * M_PI * 4 * t));
    entry[2] = 3;
  };
  return o;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string f; std::getline(in, f, ',');) out.push_back(f);
  if (!line.empty() && line.back() == ',') out.emplace_back();
  return out;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

class Psd : public DynTest {};

// Segments of 4 s overlapping by 2 s hold whole periods of both tones, so
// with the boxcar window each tone's power A^2/2 lies in one bin:
// m0 = 2.5, m1 = 8.5, m2 = 32.5, m4 = 512.5. The constant has no variance:
// its statistics are not numbers and its mpm is empty; so is the tones'
// mpm over a duration shorter than tz.
TEST_F(Psd, MomentsOfTwoTones) {
  make("t.dyn", tones());
  const std::vector<std::string> args = {"psd",       "t.dyn", "--window",  "boxcar",
                                         "--nperseg", "256",   "--moments", "--duration",
                                         "3600",      "-o",    "m.csv"};
  DynRun r = dyn(args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  const auto text = lines(read_file(scratch.file("m.csv")));
  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0], "number,name,m0,m1,m2,m4,tz,tm01,bandwidth,mpm");
  const auto row = fields(text[1]);
  ASSERT_EQ(row.size(), 10u) << text[1];
  EXPECT_EQ(row[0], "1");
  EXPECT_EQ(row[1], "Node 12 dx");
  const double tz = std::sqrt(2.5 / 32.5);
  const double expected[] = {2.5,
                             8.5,
                             32.5,
                             512.5,
                             tz,
                             2.5 / 8.5,
                             std::sqrt(1 - 32.5 * 32.5 / (2.5 * 512.5)),
                             std::sqrt(2.5) * std::sqrt(2 * std::log(3600 / tz))};
  for (int i = 0; i < 8; ++i)
    EXPECT_NEAR(std::strtod(row[static_cast<std::size_t>(i + 2)].c_str(), nullptr), expected[i],
                2e-6 * expected[i])
        << "column " << i + 2 << ": " << text[1];
  EXPECT_EQ(text[2], "2,Node 12 dy,0,0,0,0,nan,nan,nan,");

  // Without --duration no mpm; one over less than tz leaves it empty.
  r = dyn({"psd", "t.dyn", "-r", "1", "--window", "boxcar", "--nperseg", "256", "--moments"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out)[0], "number,name,m0,m1,m2,m4,tz,tm01,bandwidth");
  EXPECT_EQ(fields(lines(r.out)[1]).size(), 9u);
  r = dyn({"psd", "t.dyn", "-r", "1", "--moments", "--duration", "0.2"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(r.out)[1].back(), ',');
}

// The density is the same to the bit for one thread and for many; the
// frequencies step by fs / nperseg, 9 significant digits.
TEST_F(Psd, OneAndManyThreadsGiveTheSameDensity) {
  dynbuild::Options o;
  o.results = 3;
  o.steps = 50000;
  o.pack = 64;
  make("g.dyn", o);
  std::string out[2];
  for (int i = 0; i < 2; ++i) {
    setenv("KELDAR_THREADS", i == 0 ? "1" : "7", 1);
    const DynRun r = dyn({"psd", "g.dyn", "--nperseg", "1000", "--detrend", "linear"});
    unsetenv("KELDAR_THREADS");
    ASSERT_EQ(r.status, 0) << r.err;
    out[i] = r.out;
  }
  EXPECT_TRUE(out[0] == out[1]);
  const auto text = lines(out[0]);
  ASSERT_EQ(text.size(), 502u);
  EXPECT_EQ(text[0], "frequency,Node 12 dx,Node 12 dy,Node 12 dz");
  EXPECT_EQ(fields(text[1])[0], "0");
  // fs = 1 / t(2) - t(1) as stored (0.01f).
  EXPECT_EQ(fields(text[2])[0], "0.100000002");
  EXPECT_EQ(fields(text[501])[0], "50.0000011");
}

// What standard error says beside a density: an uneven series resampled,
// an nperseg cut to the series; and the failures of a database whose
// window or times give no density.
TEST_F(Psd, NotesAndFailures) {
  dynbuild::Options o;
  o.results = 1;
  o.steps = 3000;
  o.uneven = true;
  make("u.dyn", o);
  DynRun r = dyn({"psd", "u.dyn", "--nperseg", "512"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto note = lines(r.err);
  ASSERT_EQ(note.size(), 1u) << r.err;
  EXPECT_EQ(note[0],
            "dyn: u.dyn: uneven steps resampled by the grid rule: 2021 steps of 0.014841497 s");
  r = dyn({"psd", "u.dyn", "--from", "0", "--to", "1", "--overlap", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("--nperseg 4096 is longer than the series of "), std::string::npos) << r.err;

  make("t.dyn", tones());
  const struct {
    std::vector<std::string> args;
    std::string err;
  } failures[] = {
      {{"--from", "100"}, "dyn: t.dyn: no step lies in the time window\n"},
      {{"--from", "1", "--to", "1"},
       "dyn: t.dyn: a density needs 2 steps or more; the series has 1\n"},
      {{"-o", "t.dyn"}, "dyn: t.dyn: is the input database\n"},
  };
  const std::string before = read_file(scratch.file("t.dyn"));
  for (const auto& f : failures) {
    std::vector<std::string> args = {"psd", "t.dyn"};
    args.insert(args.end(), f.args.begin(), f.args.end());
    r = dyn(args);
    EXPECT_EQ(r.status, 1) << f.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, f.err);
  }
  EXPECT_EQ(read_file(scratch.file("t.dyn")), before);

  dynbuild::Options back = tones();
  back.change = [](std::int64_t i, float* entry) { entry[0] = i == 10 ? 0.05f : i / 64.0f; };
  make("b.dyn", back);
  r = dyn({"psd", "b.dyn", "-o", "b.csv"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dyn: b.dyn: no density: Times are not finite and rising at step 10\n");
  EXPECT_FALSE(file_exists(scratch.file("b.csv")));
}

// Wrong command lines: exit status 2 with the usage, nothing read or
// written.
TEST_F(Psd, UsageErrors) {
  make("t.dyn", tones());
  const struct {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"--overlap", "1"}, "dyn: --overlap must be from 0 to below 1, not 1"},
      {{"--overlap", "-0.5"}, "dyn: --overlap must be from 0 to below 1, not -0.5"},
      {{"--overlap", "nan"}, "dyn: --overlap must be from 0 to below 1, not nan"},
      {{"--nperseg", "0"}, "dyn: --nperseg: must be a whole number of at least 1, not 0"},
      {{"--window", "hanning"}, "dyn: --window: hanning not in {hann,hamming,boxcar}"},
      {{"--detrend", "mean"}, "dyn: --detrend: mean not in {constant,linear,none}"},
      {{"--duration", "10"}, "dyn: --duration goes only with --moments"},
      {{"--moments", "--duration", "0"},
       "dyn: --duration must be a finite number of seconds above 0, not 0"},
      {{"-o", ""}, "dyn: -o needs a file name"},
      {{"--from", "2", "--to", "1"}, "dyn: --from 2 lies after --to 1"},
      {{"-r", "5"}, "dyn: t.dyn: -r 5: the database has results 1 to 2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"psd", "t.dyn"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const DynRun r = dyn(args);
    EXPECT_EQ(r.status, 2) << c.line;
    EXPECT_EQ(r.out, "") << c.line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line);
    EXPECT_NE(r.err.find("Usage: dyn psd"), std::string::npos) << c.line;
  }
}

}  // namespace
}  // namespace keldar::dyntest
