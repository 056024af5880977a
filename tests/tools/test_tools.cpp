// The database generator and the inspection tool, run as programs.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <algorithm>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "platform/failing_env.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

using keldar::testsupport::read_file;
using keldar::testsupport::write_file;

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs a tool of the build with its output (stdout and stderr) captured.
ToolRun run(const std::string& tool, const std::string& args) {
  ToolRun r;
  const std::string cmd = std::string(KELDAR_BINARY_DIR) + "/" + tool + " " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

class Tools : public keldar::testsupport::ScratchTest {};

TEST_F(Tools, HelpDocumentsTheOptions) {
  ToolRun r = run("mkdyn", "--help");
  EXPECT_EQ(r.status, 0);
  for (const char* opt : {"--results", "--steps", "--dt", "--t0", "--uneven", "--pack", "--mstru",
                          "--case", "--ext", "--names", "--seed", "--omit", "-o"})
    EXPECT_NE(r.out.find(opt), std::string::npos) << opt;
  EXPECT_EQ(run("dyninfo", "--help").status, 0);
  EXPECT_EQ(run("mkdyn", "--pack -3 -o x.dyn").status, 2);
  EXPECT_EQ(run("mkdyn", "--results 3").status, 2);
}

TEST_F(Tools, CheckPassesOnEveryGeneratedDatabase) {
  const char* variants[] = {
      "",
      "--pack 0 --steps 40",
      "--pack 7 --steps 40 --uneven",
      "--mstru fixed",
      "--case 0 --ext off",
      "--case 1 --ext off --pack 3",
      "--case 0 --ext on --t0 1.5 --dt 0.002",
      "--names 'Top  deck,Mast head' --results 2",
      "--zero-ncol --results 9",
      "--keldar-store S+PO --restart --pack 4 --steps 21",
      "--results 200 --steps 3000 --pack 1000 --seed 9",
      "--real-array --keldar-store S+PO",
      "--results 0 --steps 5",
  };
  int n = 0;
  for (const char* v : variants) {
    const std::string file = scratch.file("v" + std::to_string(n++) + ".dyn");
    ToolRun w = run("mkdyn", std::string(v) + " -q -o " + file);
    ASSERT_EQ(w.status, 0) << v << "\n" << w.out;
    ToolRun c = run("dyninfo", "--check " + file);
    EXPECT_EQ(c.status, 0) << v << "\n" << c.out;
    EXPECT_EQ(c.out, file + ": layout ok\n") << v;
    ToolRun i = run("dyninfo", file);
    EXPECT_EQ(i.status, 0) << v;
    EXPECT_NE(i.out.find("signature   'PERLOX  '"), std::string::npos) << v;
    EXPECT_NE(i.out.find(" KELDAR "), std::string::npos) << v;
  }
}

TEST_F(Tools, ListingShowsRecordsAndParameters) {
  const std::string file = scratch.file("l.dyn");
  ASSERT_EQ(run("mkdyn", "-q --results 4 --steps 20 --pack 6 -o " + file).status, 0);
  ToolRun i = run("dyninfo", file);
  EXPECT_EQ(i.status, 0);
  EXPECT_NE(i.out.find("header (101): A 9  B 1  C 0  NW' 10  M 20  word 9 8  BASE 100"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find(" 17 KELDAR   POST  SP             30      9     1     0         110\n"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find(" 11 MSTRU    STRU  IN"), std::string::npos) << i.out;
  // Numbers 1..10 are reserved: no records listed for them; the three
  // book-keeping arrays come last, at structure serials 1, 2 and 3.
  EXPECT_EQ(i.out.find("\n 10 "), std::string::npos) << i.out;
  EXPECT_NE(i.out.find(" 18 NUMRAF   -AR-  IN             20      1     0     0         101\n"
                       " 19 KEYRAF   -AR-  IN            200      2     0     0         102\n"
                       " 20 IARRNM   -AR-  IN             40      3     0     0         103\n"),
            std::string::npos)
      << i.out;
  EXPECT_NE(i.out.find("NKELDAR  4\n"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("NDRPACK  6\n"), std::string::npos) << i.out;
  EXPECT_NE(i.out.find("       113   2           30           30"), std::string::npos) << i.out;
}

// The file address of PERLOX array `num`.
std::int32_t address_of(const std::string& file, std::int32_t num) {
  keldar::raf::rafini(0);
  std::vector<char> name(file.begin(), file.end());
  std::int32_t ierr = 0;
  keldar::raf::RAFOLD(23, name, ierr);
  keldar::raf::Entry e;
  keldar::raf::RAFENT(23, num, e, ierr);
  std::int32_t e2 = 0;
  keldar::raf::RAFCLS(23, e2);
  return e.address;
}

void put_word(std::string& bytes, std::int64_t offset, std::int32_t v) {
  std::memcpy(bytes.data() + offset, &v, 4);
}

TEST_F(Tools, CheckNamesTheFaultOfACorruptedCopy) {
  const std::string good = scratch.file("good.dyn");
  ASSERT_EQ(run("mkdyn", "-q --results 5 --steps 40 --pack 8 -o " + good).status, 0);
  const std::string bytes = read_file(good);
  struct Case {
    std::string name;
    std::string expect;
    std::string (*damage)(const std::string&, const std::string&);
  };
  const Case cases[] = {
      {"cut", "passes the end of the file",
       [](const std::string& b, const std::string&) { return b.substr(0, b.size() - 512); }},
      {"base", "array 101 word 10 is 99, not 100",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         put_word(c, (address_of(f, 101) - 1) * 512LL + 9 * 4, 99);
         return c;
       }},
      {"store", "record 12 (MPKELD): store code 77 outside the table",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         put_word(c, (address_of(f, 102) - 1) * 512LL + (11 * 10 + 3) * 4, 77);
         return c;
       }},
      {"length", "KELDAR step 1: 10000 elements, PERLOX array 110 holds only 48",
       [](const std::string& b, const std::string& f) {
         std::string c = b;
         put_word(c, (address_of(f, 102) - 1) * 512LL + (16 * 10 + 2) * 4, 10000);
         return c;
       }},
      {"signature", "not a readable PERLOX file",
       [](const std::string& b, const std::string&) {
         std::string c = b;
         c[0] = 'X';
         return c;
       }},
  };
  for (const Case& c : cases) {
    const std::string bad = scratch.file(c.name + ".dyn");
    write_file(bad, c.damage(bytes, good));
    ToolRun r = run("dyninfo", "--check " + bad);
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.name << "\n" << r.out;
  }
}

TEST_F(Tools, CheckFindsDatabaseFaults) {
  struct Case {
    const char* args;
    const char* expect;
  } cases[] = {
      {"--omit MPKELD", "MPKELD: required array has no key record\n"},
      {"--drop-step 3", "KELDAR step 3: PERLOX array 112 is not on the file\n"},
      {"--keldar-len 20", "KELDAR: 20 values per step, a pack needs nDRpack x (nKeldar+1) = 24\n"},
      {"--param nCol=300", "MSTRU: nCol 300 outside 0..256\n"},
      {"--param nKeldar=-1", "MSTRU: nKeldar -1 is negative\n"},
      {"--param nDRpack=-2", "MSTRU: nDRpack -2 is negative\n"},
      {"--ncol 3 --param nCol=4", "ICKELD: 15 words, nKeldar x nCol = 20\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string file = scratch.file("f" + std::to_string(n++) + ".dyn");
    ASSERT_EQ(run("mkdyn", std::string("-q --results 5 --steps 16 --pack 4 ") + c.args + " -o " + file)
                  .status,
              0)
        << c.args;
    ToolRun r = run("dyninfo", "--check " + file);
    EXPECT_EQ(r.status, 1) << c.args << "\n" << r.out;
    EXPECT_NE(r.out.find(c.expect), std::string::npos) << c.args << "\n" << r.out;
  }
}

TEST_F(Tools, GeneratorIsDeterministic) {
  const std::string a = scratch.file("a.dyn"), b = scratch.file("b.dyn"), c = scratch.file("c.dyn");
  ASSERT_EQ(run("mkdyn", "-q --seed 4 -o " + a).status, 0);
  ASSERT_EQ(run("mkdyn", "-q --seed 4 -o " + b).status, 0);
  ASSERT_EQ(run("mkdyn", "-q --seed 5 -o " + c).status, 0);
  // The key holds time stamps; the arrays after it must agree.
  EXPECT_EQ(read_file(a).substr(1024), read_file(b).substr(1024));
  EXPECT_NE(read_file(a).substr(1024), read_file(c).substr(1024));
}

TEST(Signals, SpectraHavePeaksAndTimesIncrease) {
  keldar::dynbuild::Options o;
  o.results = 3;
  o.uneven = true;
  keldar::dynbuild::Signals s(o);
  for (std::int64_t i = 1; i < 5000; ++i) ASSERT_GT(s.time(i), s.time(i - 1));
  // A sum of sines: the values stay bounded and are not constant.
  float lo = 1e30f, hi = -1e30f;
  for (std::int64_t i = 0; i < 1000; ++i) {
    lo = std::min(lo, s.value(2, i));
    hi = std::max(hi, s.value(2, i));
  }
  EXPECT_LT(hi - lo, 40.0f);
  EXPECT_GT(hi - lo, 0.5f);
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
  keldar::testsupport::ScratchDir dir;
  keldar::dynbuild::Options o;
  o.results = 4;
  o.steps = 30;
  o.pack = 4;
  const std::string path = dir.file("w.dyn");
  std::string error;
  // Count the writes of a good run first.
  keldar::plat::FailingEnv counter(keldar::plat::real_env());
  keldar::plat::set_env(&counter);
  ASSERT_TRUE(keldar::dynbuild::write_database(path, o, error)) << error;
  const std::int64_t writes = counter.calls(keldar::plat::CallKind::Write);
  keldar::plat::set_env(nullptr);
  ASSERT_GT(writes, 3);
  for (std::int64_t k = 1; k <= writes; ++k) {
    keldar::plat::FailingEnv failing(keldar::plat::real_env());
    failing.fail(keldar::plat::CallKind::Write, k, false, 28 /*ENOSPC*/);
    keldar::plat::set_env(&failing);
    error.clear();
    const bool ok = keldar::dynbuild::write_database(path, o, error);
    keldar::plat::set_env(nullptr);
    EXPECT_FALSE(ok) << "write " << k;
    EXPECT_FALSE(error.empty()) << "write " << k;
  }
}

}  // namespace
