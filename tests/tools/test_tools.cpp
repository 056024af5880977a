// The database generator, run as a program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include <sys/wait.h>

#include "platform/failing_env.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "support/programs.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

using keldar::testsupport::read_file;
using keldar::testsupport::write_file;

using keldar::testsupport::ToolRun;
// A shorter name for run_built, which programs.h declares only when KELDAR_BINARY_DIR is defined.
constexpr auto run = keldar::testsupport::run_built;

class Tools : public keldar::testsupport::ScratchTest {};

TEST_F(Tools, HelpDocumentsTheOptions) {
  ToolRun r = run("mkdyn", "--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt : {"--results", "--steps", "--dt", "--t0", "--uneven", "--pack", "--mstru",
                          "--case", "--ext", "--names", "--seed", "--omit", "-o"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  // A refused command line must exit with 2. A program ended by a signal gives -1 in run_program,
  // so a crash cannot pass for a refusal. The second call lacks the -o option.
  EXPECT_EQ(run("mkdyn", "--pack -3 -o x.dyn").status, 2);
  EXPECT_EQ(run("mkdyn", "--results 3").status, 2);
}

TEST_F(Tools, GeneratorIsDeterministic) {
  const std::string a = scratch.file("a.dyn"), b = scratch.file("b.dyn"), c = scratch.file("c.dyn");
  ASSERT_EQ(run("mkdyn", "-q --seed 4 -o " + a).status, 0);
  ASSERT_EQ(run("mkdyn", "-q --seed 4 -o " + b).status, 0);
  ASSERT_EQ(run("mkdyn", "-q --seed 5 -o " + c).status, 0);
  // The key holds time stamps; the arrays after it must agree.
  EXPECT_EQ(read_file(a).substr(1024), read_file(b).substr(1024));
  // Without this check a generator that ignores its seed would pass the comparison above.
  EXPECT_NE(read_file(a).substr(1024), read_file(c).substr(1024));
}

TEST(Signals, SpectraHavePeaksAndTimesIncrease) {
  keldar::dynbuild::Options o;
  o.results = 3;
  o.uneven = true;
  keldar::dynbuild::Signals s(o);
  // Starts at 1 because each time is compared with the one before it; equal times fail as well.
  for (std::int64_t i = 1; i < 5000; ++i) ASSERT_GT(s.time(i), s.time(i - 1));
  // A sum of sines: the values stay bounded and are not constant.
  float lo = 1e30f, hi = -1e30f;
  for (std::int64_t i = 0; i < 1000; ++i) {
    lo = std::min(lo, s.value(2, i));
    hi = std::max(hi, s.value(2, i));
  }
  // The upper limit catches values that grow with the index, the lower one a flat signal.
  EXPECT_LT(hi - lo, 40.0f);
  EXPECT_GT(hi - lo, 0.5f);
  // The buffer has one float more than the three results, and element 2 must equal what value
  // gives for the same index.
  std::vector<float> e(4);
  s.entry(17, e.data());
  EXPECT_EQ(e[2], s.value(2, 17));
  EXPECT_EQ(keldar::dynbuild::default_name(1), "Node 12 dx");
  EXPECT_EQ(keldar::dynbuild::default_name(8), "Node 13 dy");
}

}  // namespace

namespace {

// A write that fails anywhere in the writing is reported, never success.
TEST(Writer, FailedWritesAreReported) {
  // A local directory, since this test has no fixture; it is removed when the test returns.
  keldar::testsupport::ScratchDir dir;
  keldar::dynbuild::Options o;
  o.results = 4;
  o.steps = 30;
  o.pack = 4;
  const std::string path = dir.file("w.dyn");
  std::string error;
  // Count the writes of a good run first.
  keldar::plat::FailingEnv counter(keldar::plat::real_env());
  // The environment is set by pointer to a local object, so it is taken back with nullptr before
  // that object goes out of scope.
  keldar::plat::set_env(&counter);
  ASSERT_TRUE(keldar::dynbuild::write_database(path, o, error)) << error;
  const std::int64_t writes = counter.calls(keldar::plat::CallKind::Write);
  keldar::plat::set_env(nullptr);
  // With no writes counted the loop below would run zero times and prove nothing.
  ASSERT_GT(writes, 3);
  for (std::int64_t k = 1; k <= writes; ++k) {
    // A new object each round starts a new count, so that round k fails at the k-th write of its
    // own run.
    keldar::plat::FailingEnv failing(keldar::plat::real_env());
    failing.fail(keldar::plat::CallKind::Write, k, false, 28 /*ENOSPC*/);
    keldar::plat::set_env(&failing);
    // Cleared so that the message of an earlier round cannot satisfy the check for a message in
    // this one.
    error.clear();
    const bool ok = keldar::dynbuild::write_database(path, o, error);
    // Taken back before the checks, so that a failed check is not reported while writes are still
    // set to fail.
    keldar::plat::set_env(nullptr);
    EXPECT_FALSE(ok) << "write " << k;
    EXPECT_FALSE(error.empty()) << "write " << k;
  }
}

}  // namespace
