// Glimtra export: the TS-file read back by a reader of its own, the
// contents file, the grid rules and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "export/glimtra.h"
#include "platform/context.h"
#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/clock.h"
#include "support/scratch.h"
#include "support/tsfile_reader.h"

namespace {

namespace exp = keldar::exp;
namespace plat = keldar::plat;
using keldar::testsupport::file_exists;
using keldar::testsupport::FixedClock;
using keldar::testsupport::read_file;
using keldar::testsupport::read_ts;
using keldar::testsupport::TsContents;
using keldar::testsupport::TsSeries;
using keldar::testsupport::UnitCapture;

// Runs the Glimtra export over result tables built in memory and checks what it leaves behind: the
// binary TS-file, the text list of contents and the message log. A test fills a ResultSet, may
// damage one of its fields, and calls run(), which hands the table to Keldar22 and returns its
// error code. The fixture supplies a scratch directory, a fixed clock and a capture of the log
// unit, so file contents and messages can be compared exactly. Units that buffer output have to be
// closed before their files are read. The closing tests call the name helpers Keldar22b and
// Keldar22a directly on single rows.
constexpr int kLog = 17;
constexpr int kTs = 32;

// A result set: times in column 0, result k = k * 100 + step index.
struct ResultSet {
  // These counts go to the export as they stand and are not tied to the vector sizes after
  // construction. Tests overwrite them to claim more steps than the table holds, a negative number
  // of results or a name length below one.
  std::int32_t nkeldar, ndrstep, ncol;
  // Stored column after column, ndrstep values each: the times first, then one column per result.
  // Result k at zero-based step i is at k * ndrstep + i, so with 20 steps result 2 starts at index
  // 40, with the value 200.
  std::vector<float> all_ts;
  // One row of ncol words per result, one character code in each word. The export squeezes the
  // names in this storage, so after run() it holds the changed rows.
  std::vector<std::int32_t> ickeld;
  // The step count comes from the number of times, so the table fits its counts until a test
  // changes one of them.
  ResultSet(const std::vector<float>& times, std::int32_t nk, std::int32_t nc = 40)
      : nkeldar(nk), ndrstep(static_cast<std::int32_t>(times.size())), ncol(nc) {
    all_ts.assign(static_cast<std::size_t>((nk + 1) * ndrstep), 0.0f);
    std::copy(times.begin(), times.end(), all_ts.begin());
    for (std::int32_t k = 1; k <= nk; ++k)
      for (std::int32_t i = 0; i < ndrstep; ++i)
        all_ts[static_cast<std::size_t>(k * ndrstep + i)] = static_cast<float>(k * 100 + i);
    ickeld.assign(static_cast<std::size_t>(nk * nc), 0);
    for (std::int32_t k = 1; k <= nk; ++k) name(k, "Result " + std::to_string(k));
  }
  // Sets the name of result k (character codes, the rest 0).
  void name(std::int32_t k, const std::string& text) {
    // The loop covers the whole row, so a shorter name leaves nothing of the earlier one, and a
    // name longer than ncol is cut. The cast through unsigned char keeps codes above 127 positive.
    for (std::int32_t i = 0; i < ncol; ++i)
      ickeld[static_cast<std::size_t>((k - 1) * ncol + i)] =
          i < static_cast<std::int32_t>(text.size())
              ? static_cast<unsigned char>(text[static_cast<std::size_t>(i)])
              : 0;
  }
  // The prefix is passed as a blank-padded field of 256 characters; resize would cut a longer one.
  // The return value is the error code of the export, 0 on success.
  std::int32_t run(const std::string& prefix) {
    std::string buf = prefix;
    buf.resize(256, ' ');
    std::int32_t ierr = 0;
    exp::Keldar22(nkeldar, ndrstep, plat::RVec::of(all_ts), plat::IVec::of(ickeld), ncol, buf, kTs,
                  kLog, ierr);
    return ierr;
  }
};

// The first time is one step, not zero: even_times(20, 0.01f) runs from 0.01 to 0.20.
std::vector<float> even_times(int n, float step) {
  std::vector<float> t(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) t[static_cast<std::size_t>(i)] = step * static_cast<float>(i + 1);
  return t;
}

// Each test gets its own capture of unit 17, so an expected log text covers every run made within
// that test, in order.
class Glimtra : public keldar::testsupport::ScratchTest {
 protected:
  void TearDown() override {
    // A failed export can leave units open. Closing the TS-file, the resampling diagnostics (40)
    // and the contents file (73) here keeps them from reaching into the next test.
    for (int u : {kTs, 40, 73}) plat::unit_close(u);
  }
  std::string log_text() { return log.text(); }
  // Fixes the date and time stamped into the TS-file at 2024-03-07 09:05:02, which the header
  // checks rely on.
  FixedClock clock;
  UnitCapture log{kLog};
};

// A run of blanks shrinks to one blank, also at the start of a name: "   lead" becomes " lead".
// The leading blanks of the file prefix, by contrast, vanish altogether.
TEST_F(Glimtra, EvenStepsWithNamesSqueezed) {
  const auto times = even_times(20, 0.01f);
  ResultSet rs(times, 3);
  rs.name(2, "Node  12   dx");
  rs.name(3, "   lead");
  ASSERT_EQ(rs.run("  out"), 0);
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(file_exists(scratch.file("fort.40")));

  EXPECT_EQ(read_file(scratch.file("out_Glimtra_Contents.txt")),
            " ==== Contents of Glimtra plot file ====\n"
            "\n"
            "     1: Result 1\n"
            "     2: Node 12 dx\n"
            "     3:  lead\n"
            "\n"
            " =============== E O F ===================\n");

  const TsContents c = read_ts(scratch.file("out_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.version, "TSF  2.1");
  EXPECT_EQ(c.created_date, 240307);
  EXPECT_EQ(c.text, "KELDAR 2024-03-07 09:05:02              ");
  ASSERT_EQ(c.series.size(), 3u);
  // The expected step is the difference of the 11th and 12th times. It is formed by the same float
  // subtraction because the comparison below is exact; the literal 0.01f could differ in the last
  // bits.
  const float dt = times[11] - times[10];
  const char* labels[] = {"Result 1", "Node 12 dx", " lead"};
  for (int k = 1; k <= 3; ++k) {
    const TsSeries& s = c.series[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(s.dt, dt);
    std::string label = labels[k - 1];
    label.resize(40, ' ');
    EXPECT_EQ(s.label, label);
    ASSERT_EQ(s.values.size(), 20u);
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(s.values[static_cast<std::size_t>(i)], static_cast<float>(k * 100 + i));
  }
  // The stored names are the squeezed ones: the words freed at the end of
  // the row are blanks, the name's own terminating zeros stay.
  EXPECT_EQ(rs.ickeld[40 + 4], 32);
  // "Node  12   dx" loses three blanks, so its 13 codes become 10. The '1' moves to offset 5, the
  // first terminating zero from 13 to 10 and the last one from 39 to 36, which leaves offsets 37
  // to 39 to be filled with blanks.
  EXPECT_EQ(rs.ickeld[40 + 5], 49);
  EXPECT_EQ(rs.ickeld[40 + 10], 0);
  EXPECT_EQ(rs.ickeld[40 + 36], 0);
  EXPECT_EQ(rs.ickeld[40 + 37], 32);
  EXPECT_EQ(rs.ickeld[40 + 39], 32);
}

// The stored steps alternate between 0.1 and 0.2. Resampling at 0.2 covers 0.0 to 1.0 with 1.0 /
// 0.2 + 1 = 6 points in place of the 8 stored ones.
TEST_F(Glimtra, UnevenStepsAreResampledAndReported) {
  const std::vector<float> times = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  ResultSet rs(times, 2);
  // Makes result 1 a straight line in time, 2t + 1. Linear interpolation reproduces a line at any
  // time, so the resampled values have a known answer that does not depend on which stored steps
  // they lie between.
  for (std::size_t i = 0; i < times.size(); ++i) rs.all_ts[8 + i] = 2.0f * times[i] + 1.0f;
  ASSERT_EQ(rs.run("u"), 0);
  // The export leaves the diagnostics unit open, so it is closed here to bring its lines into
  // fort.40 before the file is read.
  ASSERT_EQ(plat::unit_close(40), 0);
  EXPECT_EQ(read_file(scratch.file("fort.40")),
            " UnEven dT \n"
            " nDRStep  :         8\n"
            " nEqStep  :         6\n"
            " nEqStep  :         6\n"
            " dT       :    0.2000\n"
            " dTEqual  :    0.2000\n");
  const TsContents c = read_ts(scratch.file("u_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.series.size(), 2u);
  for (const TsSeries& s : c.series) {
    EXPECT_FLOAT_EQ(s.dt, 0.2f);
    ASSERT_EQ(s.values.size(), 6u);
  }
  // Point j lies at 0.2j: for j = 3 the time is 0.6 and the expected value 2.2. Result 2 keeps its
  // step-like values, so just its length and step are checked above.
  for (int j = 0; j < 6; ++j)
    EXPECT_NEAR(c.series[0].values[static_cast<std::size_t>(j)], 2.0f * 0.2f * j + 1.0f, 1e-5);
}

// Below twelve steps there is no 12th time to take the usual difference from, so the step between
// the first two times is used.
TEST_F(Glimtra, FewerThanTwelveStepsTakeTheFirstStep) {
  ResultSet rs({0.5f, 1.0f, 1.5f, 2.0f, 2.5f}, 1);
  ASSERT_EQ(rs.run("few"), 0);
  const TsContents c = read_ts(scratch.file("few_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].dt, 0.5f);
  EXPECT_EQ(c.series[0].values.size(), 5u);

  // Two steps are the fewest the export accepts; their one difference, 0.25, is the step.
  ResultSet two({0.0f, 0.25f}, 1);
  ASSERT_EQ(two.run("two"), 0);
  EXPECT_EQ(read_ts(scratch.file("two_Glimtra.ts")).series.at(0).dt, 0.25f);
}

TEST_F(Glimtra, RefusalsBeforeAnyFile) {
  ResultSet one({1.0f}, 1);
  EXPECT_EQ(one.run("r1"), -1);
  ResultSet bad_col(even_times(12, 1.0f), 1, 257);
  EXPECT_EQ(bad_col.run("r2"), -1);
  // The table holds 2 columns of 12 values, 24 in all, while 13 steps would need 26.
  ResultSet short_table(even_times(12, 1.0f), 1);
  short_table.ndrstep = 13;
  EXPECT_EQ(short_table.run("r4"), -1);
  ResultSet flat(std::vector<float>(12, 3.0f), 1);
  EXPECT_EQ(flat.run("r5"), -1);
  // One step over the limit of 500000. The table is far too short for that count as well, but the
  // limit is tested first: the log gets no line about the table fit for this run.
  ResultSet huge({1.0f, 2.0f}, 1);
  huge.ndrstep = 500001;
  EXPECT_EQ(huge.run("r6"), -1);
  // Rising finite times whose step overflows.
  ResultSet overflow({1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 3e38f},
                     1);
  // The 11th time becomes -3e38 and the 12th stays 3e38. Both are finite floats, but their
  // difference of 6e38 exceeds the float range of about 3.4e38 and becomes infinity. The earlier
  // times are moved below -3e38 so that the sequence still rises and passes the check of the
  // times.
  overflow.all_ts[10] = -3e38f;
  overflow.all_ts[0] = -3.2e38f;
  for (int i = 1; i < 10; ++i) overflow.all_ts[static_cast<std::size_t>(i)] = -3.1e38f + i * 1e36f;
  EXPECT_EQ(overflow.run("r7"), -1);
  for (const char* p : {"r1", "r2", "r4", "r5", "r6", "r7"}) {
    EXPECT_FALSE(file_exists(scratch.file(std::string(p) + "_Glimtra.ts"))) << p;
    EXPECT_FALSE(file_exists(scratch.file(std::string(p) + "_Glimtra_Contents.txt"))) << p;
  }
  const std::string banner = "\n  *** ERROR IN Keldar22   ***\n";
  // The texts follow the order of the runs. The two banners in a row belong to the flat times,
  // whose message precedes the first, and to the step limit, which puts nothing but its banner in
  // the log.
  EXPECT_EQ(log_text(),
            "\n  *** Glimtra export needs 2 steps or more:         1\n" + banner +
                "\n  *** Name length nCol not in 1..256 or table too short:       257\n" + banner +
                "\n  *** nDRStep does not fit the result table:        13\n" + banner +
                "\n  *** Times are not finite and rising at step         1\n" + banner + banner +
                "\n  *** Time step of the export not positive:       Infinity\n" + banner);
}

TEST_F(Glimtra, TimesThatAreNotFiniteAndRisingAreRefusedBeforeAnyFile) {
  // The check of the frequency distribution, with its message.
  struct Case {
    const char* what;
    // Zero-based index of the time that is replaced, whereas `step` is the one-based number in the
    // message. The message names the earlier step of the failing pair: a bad time at index 5 is
    // the sixth, so the pair 5 and 6 fails and 5 is reported. A bad first time is reported as step
    // 1.
    std::size_t at;
    float time;
    int step;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"one time set to -1.0", 5, -1.0f, 5},
      {"a repeated time", 7, 0.07f, 7},
      {"a time that is not a number", 0, std::numeric_limits<float>::quiet_NaN(), 1},
      {"an infinite last time", 19, inf, 19},
  };
  std::string expected;
  for (const Case& c : cases) {
    ResultSet rs(even_times(20, 0.01f), 2);
    rs.all_ts[c.at] = c.time;
    EXPECT_EQ(rs.run("t"), -1) << c.what;
    EXPECT_FALSE(file_exists(scratch.file("t_Glimtra.ts"))) << c.what;
    EXPECT_FALSE(file_exists(scratch.file("t_Glimtra_Contents.txt"))) << c.what;
    // The step number is right-aligned in ten columns, so 5 is preceded by nine blanks and 19 by
    // eight.
    expected += "\n  *** Times are not finite and rising at step" +
                std::string(10 - std::to_string(c.step).size(), ' ') + std::to_string(c.step) +
                "\n\n  *** ERROR IN Keldar22   ***\n";
  }
  EXPECT_EQ(log_text(), expected);
  EXPECT_FALSE(file_exists(scratch.file("fort.40")));
}

TEST_F(Glimtra, LongSeriesAtAnEvenStepAreNotResampled) {
  // 500000 steps of 0.01 (the most the export takes): beyond t = 4096 the
  // stored steps alternate between 0.009766 and 0.010254.
  std::vector<float> times(500000);
  // Each time is computed in double and rounded once, so errors do not add up over the series.
  // What remains is the float spacing, 1/2048 beyond 4096, which makes neighbouring steps 20/2048
  // or 21/2048.
  for (std::size_t i = 0; i < times.size(); ++i)
    times[i] = static_cast<float>(0.01 * static_cast<double>(i));
  ResultSet rs(times, 1);
  ASSERT_EQ(rs.run("long"), 0);
  EXPECT_EQ(log_text(), "");
  EXPECT_FALSE(file_exists(scratch.file("fort.40")));
  const TsContents c = read_ts(scratch.file("long_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.series.size(), 1u);
  EXPECT_EQ(c.series[0].dt, times[11] - times[10]);
  ASSERT_EQ(c.series[0].values.size(), times.size());
  // Looks at every 4999th value, 101 in all, from the result column that starts right after the
  // times.
  for (std::size_t i = 0; i < times.size(); i += 4999)
    ASSERT_EQ(c.series[0].values[i], rs.all_ts[times.size() + i]) << i;
}

// From 5000 on, a single float step is 0.009766 or 0.010254, more than 2 percent off 0.01. The
// difference of the 11th and 12th times would stretch or shrink the whole time axis by that much,
// so the mean step is expected here.
TEST_F(Glimtra, ALateStartHandsOnTheMeanStep) {
  std::vector<float> times(1000);
  for (std::size_t i = 0; i < times.size(); ++i)
    times[i] = static_cast<float>(5000.0 + 0.01 * static_cast<double>(i));
  ResultSet rs(times, 1);
  ASSERT_EQ(rs.run("late"), 0);
  EXPECT_FALSE(file_exists(scratch.file("fort.40")));
  const TsContents c = read_ts(scratch.file("late_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  ASSERT_EQ(c.series.size(), 1u);
  // Subtracts in double and rounds once at the end; the exact comparison below depends on this
  // order of operations.
  const float mean =
      static_cast<float>((static_cast<double>(times.back()) - times.front()) / 999.0);
  EXPECT_EQ(c.series[0].dt, mean);
  // The first time, 5000, is exact, and the last is rounded by at most 1/4096. Spread over 999
  // steps that is about 2.4e-7, well inside the tolerance.
  EXPECT_NEAR(c.series[0].dt, 0.01f, 1e-6f);
  EXPECT_EQ(c.series[0].values.size(), times.size());
}

// In the contents list each line feed and each carriage return becomes one underscore, so a result
// keeps to one line; a tab passes unchanged.
TEST_F(Glimtra, LineBreaksInNamesStayOnTheirContentsLine) {
  ResultSet rs(even_times(12, 0.1f), 3);
  rs.name(1, "a\nb\rc");
  rs.name(2, "tab\there");
  rs.name(3, "\r\n");
  ASSERT_EQ(rs.run("lf"), 0);
  EXPECT_EQ(read_file(scratch.file("lf_Glimtra_Contents.txt")),
            " ==== Contents of Glimtra plot file ====\n\n"
            "     1: a_b_c\n"
            "     2: tab\there\n"
            "     3: __\n"
            "\n =============== E O F ===================\n");
  // The series labels keep the bytes of the names.
  const TsContents c = read_ts(scratch.file("lf_Glimtra.ts"));
  ASSERT_EQ(c.series.size(), 3u);
  EXPECT_EQ(c.series[0].label.substr(0, 6), "a\nb\rc ");
}

// Two exports in two contexts on two threads at once (uneven steps, so
// both resample) write the files each writes alone.
TEST_F(Glimtra, ExportsOfTwoContextsOnTwoThreads) {
  // Every odd time is pulled back by 0.005, so the steps alternate between 0.005 and 0.015. The
  // times still rise, which the export demands, but are uneven enough to be resampled.
  std::vector<float> times(20000);
  for (std::size_t i = 0; i < times.size(); ++i)
    times[i] = 0.01f * static_cast<float>(i) - 0.005f * static_cast<float>(i % 2);
  struct Outcome {
    // Starts at a value other than 0, so an export that never stores its result cannot pass as a
    // success.
    std::int32_t ierr = -9;
    std::string messages;
  };
  // The times are shared by reference between the threads, which only read them; each call builds
  // its own result set and writes to its own Outcome.
  const auto exported = [&times](std::int32_t nkeldar, const std::string& prefix, Outcome& o) {
    plat::Context c;
    // The context has to be current before the route is set and the export runs, and still current
    // when the kept messages are fetched. It is declared before the scope, so it outlives it.
    plat::ContextScope in(c);
    plat::set_message_route(plat::MessageRoute::Discard);
    ResultSet rs(times, nkeldar);
    o.ierr = rs.run(prefix);
    o.messages = plat::kept_messages();
  };
  Outcome o[4];
  exported(3, "alone1", o[0]);
  exported(5, "alone2", o[1]);
  // std::thread copies its arguments, so std::ref is needed for the result to reach the array.
  // Both threads are joined before `times` and `o` go out of use.
  std::thread one(exported, 3, "both1", std::ref(o[2]));
  std::thread two(exported, 5, "both2", std::ref(o[3]));
  one.join();
  two.join();
  for (const Outcome& k : o) {
    EXPECT_EQ(k.ierr, 0);
    EXPECT_NE(k.messages.find(" UnEven dT"), std::string::npos) << k.messages;
  }
  for (const char* n : {"1", "2"}) {
    for (const char* file : {"_Glimtra.ts", "_Glimtra_Contents.txt"}) {
      const std::string alone = read_file(scratch.file(std::string("alone") + n + file));
      EXPECT_FALSE(alone.empty());
      // Compared as a plain truth value, so a mismatch names the file without printing its binary
      // contents.
      EXPECT_TRUE(read_file(scratch.file(std::string("both") + n + file)) == alone)
          << "both" << n << file;
    }
  }
  // With this message route the resampling report is found in the kept messages and no diagnostics
  // file is made.
  EXPECT_FALSE(file_exists(scratch.file("fort.40")));
}

TEST_F(Glimtra, NoResultsGiveAnEmptyListAndAFileWithoutSeries) {
  for (const std::int32_t nk : {0, -2}) {
    ResultSet rs(even_times(12, 1.0f), 0);
    // The set is built with no results and the count changed afterwards, because a negative count
    // could not size the vectors. A negative count has to behave exactly like zero.
    rs.nkeldar = nk;
    const std::string prefix = "none" + std::to_string(-nk);
    ASSERT_EQ(rs.run(prefix), 0) << nk;
    EXPECT_EQ(read_file(scratch.file(prefix + "_Glimtra_Contents.txt")),
              " ==== Contents of Glimtra plot file ====\n\n\n"
              " =============== E O F ===================\n");
    const TsContents c = read_ts(scratch.file(prefix + "_Glimtra.ts"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.series.size(), 0u);
    // Record 7 is the first free one, so a file without series takes up six records of 512 bytes.
    EXPECT_EQ(c.next_free, 7);
  }
  EXPECT_EQ(log_text(), "");
}

TEST_F(Glimtra, NameLengthBelowOneFailsAtTheFirstName) {
  for (const std::int32_t ncol : {0, -3}) {
    ResultSet rs(even_times(12, 1.0f), 2, 40);
    // Changed after construction, so the name rows exist with 40 words and the length passed is
    // the one thing wrong.
    rs.ncol = ncol;
    const std::string prefix = "nc" + std::to_string(-ncol);
    EXPECT_EQ(rs.run(prefix), -1);
    for (int u : {kTs, 73}) ASSERT_EQ(plat::unit_close(u), 0);
    // The files are opened and initialised, the names never converted.
    EXPECT_EQ(read_file(scratch.file(prefix + "_Glimtra_Contents.txt")),
              " ==== Contents of Glimtra plot file ====\n\n");
    const TsContents c = read_ts(scratch.file(prefix + "_Glimtra.ts"));
    EXPECT_TRUE(c.ok);
    EXPECT_EQ(c.series.size(), 0u);
  }
  // Each level adds its own lines: the conversion reports the illegal length, then Keldar22b and
  // Keldar22 put their banners below it.
  std::string expected;
  for (const char* n : {"         0", "        -3"})
    expected += std::string("\n\n   Error in routine *INT2CH*              \n") +
                "\n\n   Inpus string has illegal length            :" + n + "\n" +
                "\n  *** ERROR IN Keldar22b ***\n"
                "\n  *** ERROR IN Keldar22   ***\n";
  EXPECT_EQ(log_text(), expected);
}

TEST_F(Glimtra, AnUnopenableFileIsReportedByTheOpen) {
  // A prefix in a directory that does not exist: nothing to empty, the
  // open's own message stands.
  ResultSet rs(even_times(12, 1.0f), 1);
  // Both files would lie in the absent directory. The log must hold the message of the TS-file
  // open and no complaint about emptying a file.
  EXPECT_EQ(rs.run(scratch.file("no/such/dir/p")), -1);
  const std::string log = log_text();
  EXPECT_EQ(log.find("*** Error emptying file"), std::string::npos);
  EXPECT_NE(log.find(" *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-\n"), std::string::npos);
  EXPECT_NE(log.find("\n  *** ERROR IN Keldar22   ***\n"), std::string::npos);
  EXPECT_FALSE(file_exists(scratch.file("no/such/dir/p_Glimtra_Contents.txt")));
}

TEST_F(Glimtra, MoreThan512ResultsFailAtSeries513) {
  // One result more than a TS-file can hold. Rows of 8 words cut the longer default names, which
  // does not matter here as no name is checked.
  ResultSet rs({0.0f, 1.0f}, 513, 8);
  EXPECT_EQ(rs.run("big"), -1);
  const std::string log = log_text();
  EXPECT_NE(log.find(" Illegal series number..:   513\n"), std::string::npos);
  EXPECT_NE(log.find("*** ERROR IN Keldar22   ***"), std::string::npos);
  // Series 1..512 are on the file (its header was rewritten by each).
  plat::unit_close(kTs);
  const TsContents c = read_ts(scratch.file("big_Glimtra.ts"));
  EXPECT_EQ(c.series.size(), 512u);
  // Index 511 is result 512, and its second value is 512 * 100 + 1 = 51201: the last series before
  // the failure is complete.
  EXPECT_EQ(c.series[511].values.at(1), 512.0f * 100 + 1);
}

// Writes a small export over a large one with the same prefix. The file must end just before the
// first free record, at (next_free - 1) * 512 bytes; leftover data of the first export would make
// it longer.
TEST_F(Glimtra, AnOlderLargerFileLeavesNothingBehind) {
  ResultSet big(even_times(3000, 0.001f), 4);
  ASSERT_EQ(big.run("again"), 0);
  ResultSet small(even_times(12, 0.1f), 1);
  ASSERT_EQ(small.run("again"), 0);
  const std::string b = read_file(scratch.file("again_Glimtra.ts"));
  const TsContents c = read_ts(scratch.file("again_Glimtra.ts"));
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.series.size(), 1u);
  EXPECT_EQ(b.size(), static_cast<std::size_t>(c.next_free - 1) * 512);
}

TEST_F(Glimtra, EveryFailedWriteOrCloseIsAFailure) {
  // Uneven times make the export write the resampling diagnostics too, so their writes and their
  // close are among the calls that are counted and made to fail.
  const std::vector<float> times = {0.0f, 0.1f, 0.3f, 0.4f, 0.6f, 0.7f, 0.9f, 1.0f};
  // Count the write and close calls of a whole export first.
  std::int64_t writes = 0, closes = 0;
  {
    ResultSet rs(times, 3);
    plat::FailingEnv counting(clock.env());
    plat::Env* prev = plat::set_env(&counting);
    const std::int32_t ierr = rs.run("w");
    // Closed while the counting environment is still in place, so that the buffered writes and the
    // close of this unit are counted.
    plat::unit_close(40);
    writes = counting.calls(plat::CallKind::Write);
    closes = counting.calls(plat::CallKind::Close);
    // The previous environment is restored before the assertion: a failed ASSERT returns at once
    // and would otherwise leave a pointer to the destroyed local object in use.
    plat::set_env(prev);
    ASSERT_EQ(ierr, 0);
  }
  // With counts near zero the loops below would pass without having tried a failure.
  ASSERT_GT(writes, 10);
  for (plat::CallKind kind : {plat::CallKind::Write, plat::CallKind::Close}) {
    const std::int64_t n = kind == plat::CallKind::Write ? writes : closes;
    // One fresh export per call number, so each write and each close fails once, in a run where
    // the calls before it succeed.
    for (std::int64_t k = 1; k <= n; ++k) {
      ResultSet rs(times, 3);
      plat::FailingEnv failing(clock.env());
      plat::Env* prev = plat::set_env(&failing);
      failing.fail(kind, k, false, 28);
      std::int32_t ierr = rs.run("w");
      // The diagnostics file is closed by the program's end; its close is
      // part of the export's output too.
      if (plat::unit_close(40) != 0) ierr = -1;
      plat::set_env(prev);
      EXPECT_EQ(ierr, -1) << (kind == plat::CallKind::Write ? "write " : "close ") << k;
      // Done after the normal environment is back, so units left open by the failed run can be
      // closed and the next round starts clean.
      for (int u : {kTs, 73}) plat::unit_close(u);
    }
  }
}

// The row loses one of the two leading blanks and two of the three between the letters, and the
// freed words at the end become blanks. The zero stays in the row but reads as a blank in the
// text, which is padded to its own 12 characters.
TEST(Keldar22b, SqueezesTheRowInPlace) {
  std::vector<std::int32_t> row = {32, 32, 65, 32, 32, 32, 66, 0, 32, 32};
  std::string text(12, 'x');
  std::int32_t ierr = 0;
  exp::Keldar22b(plat::IVec::of(row), 10, text, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(text, " A B        ");
  EXPECT_EQ(row, (std::vector<std::int32_t>{32, 65, 32, 66, 0, 32, 32, 32, 32, 32}));

  // A text shorter than the row takes as many characters as fit: three of the four in "Hi!!".
  std::string short_text(3, 'x');
  std::vector<std::int32_t> row2 = {72, 105, 33, 33};
  exp::Keldar22b(plat::IVec::of(row2), 4, short_text, kLog, ierr);
  EXPECT_EQ(short_text, "Hi!");
}

TEST(Keldar22b, RowsBeyondTheSqueezeWidthAreRefused) {
  UnitCapture log(kLog);
  // Row and text really have room for 257 words, so the refusal comes from the width limit of 256
  // and not from the storage.
  std::vector<std::int32_t> row(300, 32);
  std::string text(300, 'x');
  std::int32_t ierr = 0;
  exp::Keldar22b(plat::IVec::of(row), 257, text, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(row, std::vector<std::int32_t>(300, 32));
  // A length of zero gets past the width limit and fails in the conversion, which gives -2 and two
  // more message lines ahead of the banner.
  exp::Keldar22b(plat::IVec::of(row), 0, text, kLog, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(log.text(),
            "\n  *** ERROR IN Keldar22b ***\n"
            "\n\n   Error in routine *INT2CH*              \n"
            "\n\n   Inpus string has illegal length            :         0\n"
            "\n  *** ERROR IN Keldar22b ***\n");
}

// A label is ten words with four characters packed in each, 40 in all. The names are squeezed
// first and cut afterwards, so the three blanks removed here make room for three more letters of
// the text.
TEST(Keldar22a, LabelOfTenWords) {
  std::vector<std::int32_t> row;
  for (char c : std::string("Beam   7  axial force and a long tail of text beyond forty"))
    row.push_back(static_cast<unsigned char>(c));
  // Filled with -1 so that a word the call leaves unwritten shows up in the comparison.
  std::vector<std::int32_t> label(10, -1);
  std::int32_t nlab = 0, ierr = 0;
  exp::Keldar22a(plat::IVec::of(row), plat::IVec::of(label), static_cast<std::int32_t>(row.size()),
                 nlab, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(nlab, 10);
  std::string text(40, ' ');
  std::memcpy(text.data(), label.data(), 40);
  EXPECT_EQ(text, "Beam 7 axial force and a long tail of te");

  // Reuses the label of the first call: a one-letter name must blank out the other 39 characters,
  // or the tail of the longer name would remain.
  std::vector<std::int32_t> shorter = {65, 0};
  exp::Keldar22a(plat::IVec::of(shorter), plat::IVec::of(label), 2, nlab, kLog, ierr);
  std::memcpy(text.data(), label.data(), 40);
  EXPECT_EQ(text, "A" + std::string(39, ' '));
}

}  // namespace
