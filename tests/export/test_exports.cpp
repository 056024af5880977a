// The ASCII plot files and the Brimlo pair, read back by small readers of
// their own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "exp_fixture.h"
#include "export/brimlo.h"
#include "export/plotfiles.h"
#include "platform/failing_env.h"
#include "platform/units.h"

namespace keldar::exptest {
namespace {

using namespace keldar::exp;

// Checks the two export routines by running them on small generated result tables and reading the
// files they leave. A Table supplies times, values and name rows; plot() and brimlo() pass it to
// Keldar23 and Keldar24, close the units so that buffered bytes reach the disk, and hand back the
// error code with the log text. File names are relative, so a test sets up its ScratchDir before
// it exports anything. The failure tests swap in a FailingEnv around direct calls and put the
// former environment back before they read the log.
constexpr int kUnit = 32;

// A result table: column 0 the times, column k result k.
struct Table {
  // The sizes are plain fields, separate from the vectors, so a test can change one after
  // construction and present a table whose sizes and storage disagree.
  std::int32_t nkeldar = 0, nstep = 0, ncol = 0;
  std::vector<float> all;
  std::vector<std::int32_t> names;
  Table(std::int32_t nk, std::int32_t ns, const std::vector<std::string>& nm, std::int32_t nc = 24)
      : nkeldar(nk),
        nstep(ns),
        ncol(nc),
        all(static_cast<std::size_t>(nk + 1) * ns),
        names(name_rows(nm, nc)) {
    // Columns lie one after another, each nstep long. With nstep 1000, result 2 at step 0 is
    // all[2000] = 2 * cos(0) - 1.5 = 0.5. The factor k makes the results differ, so a mixed-up
    // column shows. The times are multiples of 0.25, which a float holds exactly at these sizes.
    for (std::int32_t i = 0; i < ns; ++i) {
      all[i] = 0.25f * static_cast<float>(i);
      for (std::int32_t k = 1; k <= nk; ++k)
        all[static_cast<std::size_t>(k) * ns + i] =
            static_cast<float>(k) * std::cos(0.01f * static_cast<float>(i)) - 1.5f;
    }
  }
  float t(std::int32_t i) const { return all[i]; }
  // k counts results from 1, because column 0 holds the times, while i counts steps from 0. There
  // is no bounds check.
  float v(std::int32_t k, std::int32_t i) const {
    return all[static_cast<std::size_t>(k) * nstep + i];
  }
};

// ierr starts at 0, so a test that expects -1 sees a value the export itself set.
struct ExportRun {
  std::int32_t ierr = 0;
  std::string log;
};

// A negative ncol means the table's own name length. 0 is passed on as it is, which lets the
// refusal tests hand over an illegal length.
ExportRun plot(Table& tab, std::string_view prefix, std::int32_t ncol = -1) {
  ExportRun run;
  Keldar23(tab.nkeldar, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names),
           ncol < 0 ? tab.ncol : ncol, prefix, kUnit, kLog, run.ierr);
  // Closed after a failed export too, so the files can be examined and the next run does not find
  // the unit still open.
  plat::unit_close(kUnit);
  run.log = close_and_read(kLog, "fort.17");
  return run;
}

// Works like plot(), but closes unit 73 as well as the unit passed in, so that both files of the
// pair are finished before a test reads them.
ExportRun brimlo(Table& tab, std::string_view prefix, std::int32_t ncol = -1) {
  ExportRun run;
  Keldar24(tab.nkeldar, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names),
           ncol < 0 ? tab.ncol : ncol, prefix, kUnit, kLog, run.ierr);
  plat::unit_close(kUnit);
  plat::unit_close(73);
  run.log = close_and_read(kLog, "fort.17");
  return run;
}

// Reads a plot file: each line a fixed-point time, a tab, a value.
void expect_plot_file(const std::string& name, const Table& tab, std::int32_t k) {
  // A failed ASSERT leaves only this helper, not the calling test; the caller goes on with its
  // next check.
  ASSERT_TRUE(fs::exists(name)) << name;
  const std::vector<std::string> lines = read_lines(name);
  ASSERT_EQ(static_cast<std::int32_t>(lines.size()), tab.nstep) << name;
  for (std::int32_t i = 0; i < tab.nstep; ++i) {
    const std::string& l = lines[i];
    // 18 characters of time, one tab and 18 of value make 37; the tab therefore sits at index 18
    // and the value starts at 19.
    ASSERT_EQ(l.size(), 37u) << l;
    ASSERT_EQ(l[18], '\t') << l;
    const double t = std::stod(l.substr(0, 18));
    const double v = std::stod(l.substr(19));
    // The time is printed with 8 decimals, so rounding may move it by half of 1e-8. The value has
    // 8 decimals in its mantissa, which calls for a relative bound; the added 1e-30 keeps the
    // bound above zero when the value is 0.
    EXPECT_NEAR(t, tab.t(i), 5e-9) << l;
    EXPECT_NEAR(v, tab.v(k, i), 1e-8 * std::fabs(tab.v(k, i)) + 1e-30) << l;
  }
}

TEST(Keldar23, OneFilePerResultWithTabbedLines) {
  ScratchDir dir;
  Table tab(3, 1000, {"Node 12 dx", "Node  7  rz", "Beam4"});
  ExportRun run = plot(tab, "  run7");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(run.log, "");
  expect_plot_file("run7_Node_12_dx.plo", tab, 1);
  expect_plot_file("run7_Node__7__rz.plo", tab, 2);
  expect_plot_file("run7_Beam4.plo", tab, 3);
  // Time 0.25 and the value -1.5 of a constant result.
  Table one(1, 2, {"c"});
  // Stored by column: the times 0 and 0.25 come first, then the result values 3 and -1.5.
  one.all = {0.0f, 0.25f, 3.0f, -1.5f};
  plot(one, "p");
  EXPECT_EQ(read_file("p_c.plo"),
            "        0.00000000\t    3.00000000E+00\n"
            "        0.25000000\t   -1.50000000E+00\n");
}

TEST(Keldar23, UnsafeNamesStayInThePrefixDirectory) {
  ScratchDir dir;
  fs::create_directory("out");
  std::vector<std::string> names = {"../../x", "a/b", "..", std::string("t\tab") + "\x7f",
                                    "  lead",  "/"};
  Table tab(static_cast<std::int32_t>(names.size()), 3, names);
  // Word 256 is character code 0 after the cut to 8 bits.
  tab.names.push_back(256);
  tab.names.push_back(65);
  tab.names.resize(tab.names.size() + static_cast<std::size_t>(tab.ncol) - 2, 32);
  tab.nkeldar += 1;
  // The table must grow with nkeldar: from 7 columns of 3 steps to 8, 24 values in all. Otherwise
  // the export would be given fewer values than its sizes call for.
  tab.all.resize(static_cast<std::size_t>(tab.nkeldar + 1) * tab.nstep, 1.0f);
  ExportRun run = plot(tab, "out/run");
  EXPECT_EQ(run.ierr, 0) << run.log;
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator("out")) files.push_back(e.path().filename());
  std::sort(files.begin(), files.end());
  std::vector<std::string> expect = {"run_.._.._x.plo", "run_a_b.plo",    "run_...plo",
                                     "run_t_ab_.plo",   "run_  lead.plo", "run__.plo",
                                     "run__A.plo"};
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(files, expect);
  // Nothing outside "out".
  std::vector<std::string> top;
  for (const auto& e : fs::directory_iterator(".")) top.push_back(e.path().filename());
  std::sort(top.begin(), top.end());
  // The list must match exactly, so this also requires that a run which logs nothing leaves no
  // fort.17 behind.
  EXPECT_EQ(top, (std::vector<std::string>{"out"}));
  // Leading blanks are kept, trailing ones are dropped, and each blank in between becomes "_".
  EXPECT_EQ(plot_file_name_part("  a b  c   "), "  a_b__c");
}

TEST(Keldar23, NamesThatCollideGetTheResultNumber) {
  ScratchDir dir;
  // The name part of each result and the file it gets: the first keeps its
  // name, a later one the result number, then "_2", "_3", ... after it.
  struct Case {
    std::string name, file;
  };
  // Result 6 shows the whole chain: "Fx Fy" becomes Fx_Fy, taken by result 1; Fx_Fy_6 is taken by
  // result 5, so it ends as Fx_Fy_6_2. Result 7 asks for just that name and gets its own number
  // added, Fx_Fy_6_2_7.
  const std::vector<Case> cases = {
      {"Fx/Fy", "ex_Fx_Fy.plo"},           {"Fx_Fy", "ex_Fx_Fy_2.plo"},
      {"Fx Fy", "ex_Fx_Fy_3.plo"},         {"Fx_Fy_3", "ex_Fx_Fy_3_4.plo"},
      {"Fx_Fy_6", "ex_Fx_Fy_6.plo"},       {"Fx Fy", "ex_Fx_Fy_6_2.plo"},
      {"Fx_Fy_6_2", "ex_Fx_Fy_6_2_7.plo"}, {"other", "ex_other.plo"},
  };
  std::vector<std::string> names;
  for (const Case& c : cases) names.push_back(c.name);
  Table tab(static_cast<std::int32_t>(cases.size()), 20, names);
  ExportRun run = plot(tab, "ex");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(run.log, "");
  std::vector<std::string> files, expect;
  for (const auto& e : fs::directory_iterator(".")) files.push_back(e.path().filename());
  for (const Case& c : cases) expect.push_back(c.file);
  std::sort(files.begin(), files.end());
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(files, expect);
  // The right set of names is not enough: each file must also hold the values of its own result.
  for (std::size_t k = 0; k < cases.size(); ++k)
    expect_plot_file(cases[k].file, tab, static_cast<std::int32_t>(k + 1));
}

TEST(Keldar23, ANameBeyondTheNameFieldCreatesNoFile) {
  ScratchDir dir;
  fs::create_directory("d");
  // "d/" + 243 characters + "_" + "abcdef" + ".plo" fill the 256
  // characters exactly; the second result's "_2" does not fit.
  const std::string prefix = "d/" + std::string(243, 'p');
  Table fits(1, 5, {"abcdef"});
  ExportRun run = plot(fits, prefix);
  EXPECT_EQ(run.ierr, 0) << run.log;
  ASSERT_TRUE(fs::exists(prefix + "_abcdef.plo"));
  // Removed so that the emptiness check on "d" below speaks for the second export alone.
  fs::remove(prefix + "_abcdef.plo");

  Table two(2, 5, {"abcdef", "abcdef"});
  run = plot(two, prefix);
  EXPECT_EQ(run.ierr, -1);
  EXPECT_EQ(run.log,
            "\n  *** Plot file name longer than 256 characters, result         2\n"
            "\n  *** ERROR IN Keldar23   ***\n");
  // The first result's name fits, yet its file is missing too: a name that is too long must be
  // found before any file is created.
  EXPECT_TRUE(fs::is_empty("d"));
}

TEST(Keldar23, EmptyResultsAndNoResults) {
  ScratchDir dir;
  // With 0 steps each result still gets a file, of length zero; with 0 results no file is made.
  Table tab(2, 0, {"a", "b"});
  ExportRun run = plot(tab, "e");
  EXPECT_EQ(run.ierr, 0);
  EXPECT_EQ(read_file("e_a.plo"), "");
  EXPECT_EQ(read_file("e_b.plo"), "");
  Table none(0, 5, {});
  run = plot(none, "n");
  EXPECT_EQ(run.ierr, 0);
  EXPECT_FALSE(fs::exists("n_.plo"));
}

TEST(Keldar23, EmptyResultsReplaceOlderFiles) {
  ScratchDir dir;
  write_file("o_a.plo", "        0.00000000\t    1.00000000E+00\n");
  Table tab(1, 0, {"a"});
  ExportRun run = plot(tab, "o");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(read_file("o_a.plo"), "");
}

TEST(Keldar23, RefusalsBeforeAnyFile) {
  struct Case {
    const char* what;
    std::int32_t ncol, cut_names, nstep_override;
    const char* reason;
  };
  // The table holds 3 columns of 10 steps, 30 values, while 11 steps would need 33. Cutting one
  // word leaves 47 name words where two rows of 24 need 48. A 0 in the last two number fields
  // leaves the table as built.
  const std::vector<Case> cases = {
      {"nCol 0", 0, 0, 0, "\n  *** Name length nCol not in 1..256 or table too short:         0\n"},
      {"nCol 257", 257, 0, 0,
       "\n  *** Name length nCol not in 1..256 or table too short:       257\n"},
      {"short name table", 24, 1, 0,
       "\n  *** Name length nCol not in 1..256 or table too short:        24\n"},
      {"nDRStep beyond the table", 24, 0, 11,
       "\n  *** nDRStep does not fit the result table:        11\n"},
      {"negative nDRStep", 24, 0, -1, "\n  *** nDRStep does not fit the result table:        -1\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Table tab(2, 10, {"a", "b"});
    if (c.cut_names) tab.names.pop_back();
    if (c.nstep_override) tab.nstep = c.nstep_override;
    ExportRun run = plot(tab, "r", c.ncol);
    EXPECT_EQ(run.ierr, -1) << c.what;
    EXPECT_EQ(run.log, std::string(c.reason) + "\n  *** ERROR IN Keldar23   ***\n") << c.what;
    EXPECT_FALSE(fs::exists("r_a.plo")) << c.what;
  }
}

TEST(Keldar23, FailedOpenAndFailedWrite) {
  ScratchDir dir;
  Table tab(2, 3000, {"a", "b"});
  // The directory "missing" does not exist, so the open fails, and the log holds only the closing
  // error line.
  ExportRun run = plot(tab, "missing/dir");
  EXPECT_EQ(run.ierr, -1);
  EXPECT_EQ(run.log, "\n  *** ERROR IN Keldar23   ***\n");

  // The second file cannot be written: the first stays complete.
  plat::FailingEnv failing(plat::env());
  plat::Env* old = plat::set_env(&failing);
  failing.reset();
  run = ExportRun{};
  // A trial run with one result counts the writes its file takes. Keldar23 is called directly
  // because plot() would also close and read the log while the calls are being counted.
  Keldar23(1, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names), tab.ncol, "w", kUnit,
           kLog, run.ierr);
  plat::unit_close(kUnit);
  const std::int64_t writes = failing.calls(plat::CallKind::Write);
  plat::set_env(old);
  ASSERT_EQ(run.ierr, 0);
  ASSERT_GT(writes, 0);
  plat::set_env(&failing);
  // Write number writes + 1 is the first one after the complete first file, so the failure lands
  // in w_b.plo.
  failing.fail(plat::CallKind::Write, writes + 1, true, 28 /*ENOSPC*/);
  Keldar23(2, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names), tab.ncol, "w", kUnit,
           kLog, run.ierr);
  plat::unit_close(kUnit);
  plat::set_env(old);
  run.log = close_and_read(kLog, "fort.17");
  EXPECT_EQ(run.ierr, -1);
  EXPECT_EQ(run.log, "\n  *** Write error on file: w_b.plo\n\n  *** ERROR IN Keldar23   ***\n");
  expect_plot_file("w_a.plo", tab, 1);
}

// The Brimlo series file read back: records of 4*nstep bytes.
struct SeriesFile {
  std::string bytes;
  // Records count from 1 and words from 0: with 500 steps, record 3 starts at byte 2 * 4 * 500 =
  // 4000. The caller checks the file size first, since nothing here stops a read past the end.
  std::int32_t rec_int(std::int64_t rec, std::int32_t word, std::int32_t nstep) const {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + (rec - 1) * 4 * nstep + 4 * word, 4);
    return v;
  }
  float rec_real(std::int64_t rec, std::int32_t word, std::int32_t nstep) const {
    float v = 0;
    std::memcpy(&v, bytes.data() + (rec - 1) * 4 * nstep + 4 * word, 4);
    return v;
  }
};

TEST(Keldar24, TwoResultsOfFiveHundredSteps) {
  ScratchDir dir;
  Table tab(2, 500, {"Node 12 dx", "  r  2  "});
  ExportRun run = brimlo(tab, " run7 ");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(run.log, "");
  SeriesFile f{read_file("run7_brimlo.ts")};
  // Four records of 500 words: a header, the times and one for each of the two results. The header
  // gives the step count and the record count, and the rest of it is zero.
  ASSERT_EQ(f.bytes.size(), 4u * 2000u);
  EXPECT_EQ(f.rec_int(1, 0, 500), 500);
  EXPECT_EQ(f.rec_int(1, 1, 500), 4);
  for (std::int32_t w = 2; w < 500; ++w) ASSERT_EQ(f.rec_int(1, w, 500), 0) << w;
  for (std::int32_t i = 0; i < 500; ++i) {
    // Compared for equality, without a tolerance, because the series file stores the floats in
    // binary and no rounding to text takes place.
    ASSERT_EQ(f.rec_real(2, i, 500), tab.t(i));
    ASSERT_EQ(f.rec_real(3, i, 500), tab.v(1, i));
    ASSERT_EQ(f.rec_real(4, i, 500), tab.v(2, i));
  }
  EXPECT_EQ(read_file("run7_brimlo.key"), "TIME\n Node_12_dx\n r__2\nEND\n");
}

TEST(Keldar24, KeyNamesKeepEveryByteButBlanksAndLineBreaks) {
  // Only the blank (code 32) is blank: a tab, a zero byte or code 127 stay
  // as stored; a line feed or carriage return inside a name would shift
  // every later key line against its record and becomes "_".
  struct Case {
    std::string text, key;
  };
  const std::vector<Case> cases = {
      {"  Node 12 dx  ", "Node_12_dx"},
      {"\tlead tab", "\tlead_tab"},
      {std::string("a\0b c", 5), std::string("a\0b_c", 5)},
      {"del\x7f ", "del\x7f"},
      {" line\nfeed\r", "line_feed_"},
      {"\n", "_"},
      {"    ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(brimlo_name(c.text), c.key) << c.text;

  ScratchDir dir;
  Table tab(3, 4, {"x\tyz", "p\nq", "r\rs t"});
  // Replaces the "z" of the first name, whose key line then ends in a zero byte. The expected text
  // needs its explicit length of 27, as a plain literal would be cut at that byte.
  tab.names[3] = 256;  // character code 0 after the cut to 8 bits
  ExportRun run = brimlo(tab, "k");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(read_file("k_brimlo.key"), std::string("TIME\n x\ty\0\n p_q\n r_s_t\nEND\n", 27));
}

TEST(Keldar24, NoResultsAndTheStepLimit) {
  ScratchDir dir;
  Table none(0, 3, {});
  ExportRun run = brimlo(none, "z");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(read_file("z_brimlo.key"), "TIME\nEND\n");
  SeriesFile f{read_file("z_brimlo.ts")};
  // Even without results the header and the times are written: 2 records of 3 words, 24 bytes.
  ASSERT_EQ(f.bytes.size(), 24u);
  EXPECT_EQ(f.rec_int(1, 0, 3), 3);
  EXPECT_EQ(f.rec_int(1, 1, 3), 2);
  EXPECT_EQ(f.rec_int(1, 2, 3), 0);

  // The limit itself is still accepted; one step more is refused in the next test.
  Table big(1, kBrimloMaxSteps, {"a"});
  run = brimlo(big, "big");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(fs::file_size("big_brimlo.ts"), 3u * 4u * 100000u);
}

TEST(Keldar24, RefusalsBeforeAnyFile) {
  struct Case {
    const char* what;
    std::int32_t nstep, ncol;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"100001 steps", 100001, 24, ""},
      {"one step", 1, 24, "\n  *** Brimlo export needs 2 steps or more:         1\n"},
      {"no step", 0, 24, "\n  *** Brimlo export needs 2 steps or more:         0\n"},
      {"nCol 257", 10, 257,
       "\n  *** Name length nCol not in 1..256 or table too short:       257\n"},
      {"nCol 0", 10, 0, "\n  *** Name length nCol not in 1..256 or table too short:         0\n"},
  };
  for (const Case& c : cases) {
    ScratchDir dir;
    Table tab(1, c.nstep, {"a"});
    ExportRun run = brimlo(tab, "q", c.ncol);
    EXPECT_EQ(run.ierr, -1) << c.what;
    EXPECT_EQ(run.log, c.reason + "\n  *** ERROR IN Keldar24   ***\n") << c.what;
    EXPECT_FALSE(fs::exists("q_brimlo.ts")) << c.what;
    EXPECT_FALSE(fs::exists("q_brimlo.key")) << c.what;
  }
}

TEST(Keldar24, AnOlderLongerSeriesFileLeavesNoRecordBehind) {
  ScratchDir dir;
  {
    // The inner block closes this stream, so all 100000 old bytes are on disk before the export
    // replaces them with 3 records of 40.
    std::ofstream old("s_brimlo.ts", std::ios::binary);
    old << std::string(100000, '\x7f');
  }
  Table tab(1, 10, {"a"});
  ExportRun run = brimlo(tab, "s");
  EXPECT_EQ(run.ierr, 0) << run.log;
  EXPECT_EQ(fs::file_size("s_brimlo.ts"), 3u * 40u);
}

TEST(Keldar24, EveryFailedWriteOrCloseIsAFailure) {
  // Count the file writes and closes of a good export, then fail each.
  Table tab(3, 50, {"a", "b", "c"});
  for (plat::CallKind kind : {plat::CallKind::Write, plat::CallKind::Close}) {
    std::int64_t calls = 0;
    std::int32_t e = 0;
    {
      ScratchDir dir;
      plat::FailingEnv failing(plat::env());
      plat::Env* old = plat::set_env(&failing);
      Keldar24(tab.nkeldar, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names), tab.ncol,
               "f", kUnit, kLog, e);
      // Taken before any unit is closed from outside, so it counts only what Keldar24 did itself.
      // A failed trial run gives -1, which the check below rejects instead of letting the loop
      // pass without a single round.
      calls = e == 0 ? failing.calls(kind) : -1;
      plat::set_env(old);
    }
    ASSERT_GE(calls, 2);
    for (std::int64_t k = 1; k <= calls; ++k) {
      // A new directory and a new failing environment for each k, so neither files nor call counts
      // carry over from the round before.
      ScratchDir dir;
      plat::FailingEnv failing(plat::env());
      plat::Env* old = plat::set_env(&failing);
      failing.fail(kind, k, false, 28);
      ExportRun run;
      Keldar24(tab.nkeldar, tab.nstep, plat::RVec::of(tab.all), plat::IVec::of(tab.names), tab.ncol,
               "f", kUnit, kLog, run.ierr);
      plat::unit_close(kUnit);
      plat::unit_close(73);
      // The normal environment returns before the log is closed and read, so the injected failure
      // cannot spoil the evidence.
      plat::set_env(old);
      run.log = close_and_read(kLog, "fort.17");
      EXPECT_EQ(run.ierr, -1) << "call " << k;
      EXPECT_NE(run.log.find("*** ERROR IN Keldar24   ***"), std::string::npos) << k;
    }
  }
}

}  // namespace
}  // namespace keldar::exptest
