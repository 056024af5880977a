// Whole sessions of the built program: scripted answers in, the console
// transcript, the exit status and the files left behind out.
#include <filesystem>

#include <gtest/gtest.h>

#include "e2e/session.h"
#include "keldar_version.h"
#include "support/scratch.h"

namespace keldar::e2e {
namespace {

using testsupport::file_exists;
using testsupport::read_file;

class Dialogue : public testsupport::ScratchTest {
 protected:
  void SetUp() override { make_database(scratch.path(), "-q -o run7.dyn --results 4 --steps 20"); }
  Session run(std::string_view input, const std::string& args = "5") {
    return keldar(scratch.path(), args, input);
  }
  bool has(const std::string& name) { return file_exists(scratch.file(name)); }
};

TEST_F(Dialogue, OpenListAndQuit) {
  const Session s = run("run7\n0\n");
  EXPECT_EQ(s.status, 0);
  expect_golden("open_quit.out", s.out);
  EXPECT_FALSE(has("fort.17"));
}

TEST_F(Dialogue, UnknownOperationCodeEndsLikeTerminate) {
  const Session s = run("run7\n9\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, run("run7\n0\n").out);
}

TEST_F(Dialogue, ReopeningShowsBannerAndListAgain) {
  make_database(scratch.path(), "-q -o other.dyn --results 2 --steps 10 --names Alpha,Beta");
  const Session s = run("run7\n1\n  other\n0\n");
  EXPECT_EQ(s.status, 0);
  expect_golden("reopen.out", s.out);
}

TEST_F(Dialogue, ListsProcessingOptions) {
  const Session s = run("run7\n4\n0\n");
  EXPECT_EQ(s.status, 0);
  expect_golden("options.out", s.out);
}

TEST_F(Dialogue, MissingFileEndsWithStatusOne) {
  const Session s = run("nosuch\n");
  EXPECT_EQ(s.status, 1);
  expect_golden("missing_file.out", masked(s.out));
}

TEST_F(Dialogue, FileThatIsNotPerlox) {
  testsupport::write_file(scratch.file("junk.dyn"), std::string(2048, 'x'));
  const Session s = run("junk\n");
  EXPECT_EQ(s.status, 1);
  expect_golden("not_perlox.out", masked(s.out));
}

TEST_F(Dialogue, FileWithoutMpkeld) {
  make_database(scratch.path(), "-q -o nomp.dyn --omit MPKELD");
  const Session s = run("nomp\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.out.find("  *** Array not allocated : MPKELD\n"), std::string::npos) << s.out;
  EXPECT_NE(s.out.find("  *** ERROR IN KELDAR2   ***\n"), std::string::npos);
}

TEST_F(Dialogue, BlankPrefixFailsAtOnce) {
  const Session s = run("   \n");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.out.find("\n  *** ERROR IN KELDAR2   ***\n\n Return value from KELDAR00: -1 \n"),
            std::string::npos)
      << s.out;
}

TEST_F(Dialogue, BlankOutputNameOrPrefixFailsIntoTheLog) {
  // A blank name for a print or an export: the operation fails before any
  // file is opened, its banner goes to the log, and the run ends.
  for (const char* input : {"run7\n2\n\n1\n1\n   \n", "run7\n3\n2\n  \n", "run7\n3\n4\n\n"}) {
    const Session s = run(input);
    EXPECT_EQ(s.status, 1) << input;
    EXPECT_EQ(read_file(scratch.file("fort.17")), "\n  *** ERROR IN KELDAR2   ***\n") << input;
    EXPECT_NE(s.out.find("\n Return value from KELDAR00: -1 \n"), std::string::npos) << input;
    EXPECT_FALSE(has("_Node_12_dx.plo")) << input;
    std::filesystem::remove(scratch.file("fort.17"));
  }
}

TEST_F(Dialogue, ZeroColumnCountIsDerivedFromTheNameTable) {
  // nCol stored as 0: the rows are the length of "ICKELD" over nKeldar, for
  // the listing and for the export alike.
  make_database(scratch.path(), "-q -o zc.dyn --results 3 --steps 4 --zero-ncol --ncol 12");
  const Session s = run("zc\n3\n3\nz\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_NE(s.out.find("\n     1 :  Node 12 dx\n     2 :  Node 12 dy\n     3 :  Node 12 dz\n"),
            std::string::npos)
      << s.out;
  EXPECT_EQ(read_file(scratch.file("z_brimlo.key")),
            "TIME\n Node_12_dx\n Node_12_dy\n Node_12_dz\nEND\n");
}

TEST_F(Dialogue, IllegalResultNumberIsLoggedAndAskedAgain) {
  const Session s = run("run7\n2\n\n1\n5\nout.txt\n-1\nout.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0);
  const std::string box =
      "\n**********************************\n** Illegal Result no Specified !**\n"
      "**********************************\n\n";
  EXPECT_EQ(read_file(scratch.file("fort.17")), box + box);
  EXPECT_FALSE(has("out.txt"));
}

TEST_F(Dialogue, PrintsTimeHistoriesUntilResultZero) {
  const Session s = run("run7\n2\n  5\n1\n3\nr3.txt\n1\nr1.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0);
  expect_golden("print_two.out", s.out);
  expect_golden("print_r3.txt", read_file(scratch.file("r3.txt")));
  // "  5" counts as an empty answer: every step is printed.
  const std::string r1 = read_file(scratch.file("r1.txt"));
  EXPECT_EQ(std::count(r1.begin(), r1.end(), '\n'), 20);
}

TEST_F(Dialogue, StepIntervalThinsThePairs) {
  const Session s = run("run7\n2\n3\n1\n2\nr2.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.out.find("  ..prints every  3'th step\n"), std::string::npos);
  const std::string text = read_file(scratch.file("r2.txt"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 7);  // pairs 1, 4, ..., 19
}

TEST_F(Dialogue, StepIntervalBelowOneIsTakenAsOne) {
  const Session s = run("run7\n2\n0\n1\n2\nr2.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0);
  EXPECT_NE(s.out.find("  ..prints every  1'th step\n"), std::string::npos);
  const std::string text = read_file(scratch.file("r2.txt"));
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 20);
}

TEST_F(Dialogue, StepAnswersAndTheirEcho) {
  struct Case {
    const char* answer;
    const char* echo;
  };
  // Only the first 8 characters are the answer; two leading blanks make it
  // empty; otherwise its first number counts (below 1 is taken as 1).
  const Case cases[] = {
      {"", "  1"},    {"  5", "  1"}, {" 7", "  7"},        {"4 9", "  4"}, {"12,3", " 12"},
      {"\t6", "  6"}, {"-2", "  1"},  {"123456789", "***"}, {"999", "999"},
  };
  for (const Case& c : cases) {
    const Session s = run(std::string("run7\n2\n") + c.answer + "\n1\n0\n0\n");
    EXPECT_EQ(s.status, 0) << c.answer;
    const std::string echo =
        std::string("print every n\"th step. Give n  /1/       :   ..prints every") + c.echo +
        "'th step\n";
    EXPECT_NE(s.out.find(echo), std::string::npos) << c.answer << "\n" << s.out;
  }
}

TEST_F(Dialogue, StepAnswerThatIsNotANumberIsAnInputError) {
  const Session s = run("run7\n2\n5x\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err, "keldar: input error: expected a step interval n, read \"5x\"\n");
  EXPECT_EQ(s.out.substr(s.out.size() - 44), " print every n\"th step. Give n  /1/       : ");
}

TEST_F(Dialogue, CountLineWhenModeParameterReadsZero) {
  // With names that keep their case, "iKeldMod" is not the "IKELDMOD" the
  // dialogue sets, so it reads 0 and the count line is written.
  make_database(scratch.path(), "-q -o cased.dyn --results 2 --steps 10 --case 0");
  const Session s = run("cased\n2\n\n0\n1\nc1.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0);
  const std::string text = read_file(scratch.file("c1.txt"));
  EXPECT_EQ(text.substr(0, 9), "      10\n");
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 11);
}

TEST_F(Dialogue, FrequencyDistributionOfUnevenSeriesWritesGridDiagnostics) {
  make_database(scratch.path(), "-q -o uneven.dyn --results 2 --steps 400 --uneven");
  const Session s = run("uneven\n2\n\n2\n1\nf1.txt\n0\n0\n");
  EXPECT_EQ(s.status, 0) << s.out;
  EXPECT_TRUE(has("f1.txt"));
  const std::string grid = read_file(scratch.file("fort.40"));
  EXPECT_EQ(grid.substr(0, 12), " UnEven dT \n");
  const std::string log = read_file(scratch.file("fort.17"));
  EXPECT_NE(log.find(" -- Fourier transform of channel "), std::string::npos) << log;
}

TEST_F(Dialogue, ResamplingStopSaysWhereItsReasonIs) {
  // More than 500000 uneven steps: the three lines on unit 40, one line on
  // standard error, exit status 1.
  make_database(scratch.path(), "-q -o big.dyn --results 1 --steps 500001 --pack 5000 --uneven");
  const Session s = run("big\n2\n\n2\n1\nf1.txt\n0\n0\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "keldar: the resampling onto an even grid takes at most 500000 steps; the database "
            "has 500001\n");
  const std::string grid = read_file(scratch.file("fort.40"));
  const std::string stop =
      " Max Step Exceeded  \n Actual no of steps:    500001\n Max Available     :    500000\n";
  ASSERT_GE(grid.size(), stop.size());
  EXPECT_EQ(grid.substr(grid.size() - stop.size()), stop);
  EXPECT_EQ(grid.substr(0, 12), " UnEven dT \n");
}

TEST_F(Dialogue, PlotFilesOfNamesThatCollide) {
  make_database(scratch.path(),
                "-q -o coll.dyn --results 4 --steps 12 --names 'Fx/Fy,Fx_Fy,Fx Fy,Fx/Fy'");
  const Session s = run("coll\n3\n2\nex\n");
  EXPECT_EQ(s.status, 0) << s.out;
  for (const char* f : {"ex_Fx_Fy.plo", "ex_Fx_Fy_2.plo", "ex_Fx_Fy_3.plo", "ex_Fx_Fy_4.plo"})
    EXPECT_TRUE(has(f)) << f;
  EXPECT_NE(read_file(scratch.file("ex_Fx_Fy.plo")), read_file(scratch.file("ex_Fx_Fy_4.plo")));
}

TEST_F(Dialogue, ExportsEndTheRun) {
  struct Case {
    const char* format;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {"1", {"exp_Glimtra.ts", "exp_Glimtra_Contents.txt"}},
      {"2", {"exp_Node_12_dx.plo", "exp_Node_12_rx.plo"}},
      {"3", {"exp_brimlo.ts", "exp_brimlo.key"}},
      {"4", {}},
  };
  for (const Case& c : cases) {
    const Session s = run(std::string("run7\n3\n") + c.format + "\nexp\n");
    EXPECT_EQ(s.status, 0) << "format " << c.format << "\n" << s.out;
    for (const std::string& f : c.files) EXPECT_TRUE(has(f)) << f;
    // The menu is not shown again after an export.
    const std::size_t prompt = s.out.rfind("Give File Prefix");
    ASSERT_NE(prompt, std::string::npos);
    EXPECT_EQ(s.out.find("Select Operation Code", prompt), std::string::npos);
  }
}

TEST_F(Dialogue, NamesWithRunsOfBlanksAreSqueezedInListAndExports) {
  make_database(scratch.path(),
                "-q -o runs.dyn --results 2 --steps 12 --names 'Node  12   dx,A  B'");
  const Session list = run("runs\n0\n");
  EXPECT_NE(list.out.find("     1 :  Node 12 dx\n     2 :  A B\n"), std::string::npos) << list.out;
  EXPECT_EQ(run("runs\n3\n2\nexp\n").status, 0);
  EXPECT_TRUE(has("exp_Node_12_dx.plo"));
  EXPECT_TRUE(has("exp_A_B.plo"));
  EXPECT_EQ(run("runs\n3\n1\nexp\n").status, 0);
  EXPECT_EQ(read_file(scratch.file("exp_Glimtra_Contents.txt")),
            " ==== Contents of Glimtra plot file ====\n\n     1: Node 12 dx\n     2: A B\n\n"
            " =============== E O F ===================\n");
  EXPECT_EQ(run("runs\n3\n3\nexp\n").status, 0);
  EXPECT_EQ(read_file(scratch.file("exp_brimlo.key")), "TIME\n Node_12_dx\n A_B\nEND\n");
}

TEST_F(Dialogue, ExportMenuTranscript) {
  const Session s = run("run7\n3\n4\nexp\n");
  EXPECT_EQ(s.status, 0);
  expect_golden("export_menu.out", s.out);
}

// The argument is read by the text-to-double rule. One that the rule
// cannot read at all (no digit before or after a point) also gets a line on
// standard error saying what the argument is; one that starts like a
// number is read up to the first character that does not fit, silently.
TEST_F(Dialogue, WorkArraySizes) {
  struct Case {
    const char* arg;  // as written on a shell command line
    int status;
    const char* text;
    const char* err;  // "hint": the line for an argument that is no number
  };
  const char* const none = "";
  const char* const hint = "hint";
  const Case cases[] = {
      {"50", 0, "\n\n 50 million words successfully allocated \n\n", none},
      {"0.5", 0, "\n\n 0.50 million words successfully allocated \n\n", none},
      {"2.9999999", 0, "\n\n 2 million words successfully allocated \n\n", none},
      {"", 0, "\n\n 200 million words successfully allocated \n\n", none},
      {"5x", 0, "\n\n 5 million words successfully allocated \n\n", none},
      {"' 5'", 0, "\n\n 5 million words successfully allocated \n\n", none},
      {".5e", 0, "\n\n 0.50 million words successfully allocated \n\n", none},
      {"0", 1, "\n The nwiwa value (0) is zero or negative! \n",
       "keldar: the work array must hold at least one word; the argument gives 0 words\n"},
      {"-1", 1, "\n The nwiwa value (-1000000) is zero or negative! \n",
       "keldar: the work array must hold at least one word; the argument gives -1000000 words\n"},
      {"-3", 1, "\n The nwiwa value (-3000000) is zero or negative! \n",
       "keldar: the work array must hold at least one word; the argument gives -3000000 words\n"},
      {"0.0000001", 1, "\n The nwiwa value (0) is zero or negative! \n",
       "keldar: the work array must hold at least one word; the argument gives 0 words\n"},
      {"0x10", 1, "\n The nwiwa value (0) is zero or negative! \n",
       "keldar: the work array must hold at least one word; the argument gives 0 words\n"},
      {"abc", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"''", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"run7.dyn", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"-x", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"--size=50", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"'-.'", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
      {"inf", 1, "\n The nwiwa value (0) is zero or negative! \n", hint},
  };
  const std::string hint_line =
      "keldar: the argument is the work-array size in million words (e.g. keldar 250); the "
      "database prefix is asked for\n";
  for (const Case& c : cases) {
    const Session s = run("run7\n0\n", c.arg);
    EXPECT_EQ(s.status, c.status) << c.arg;
    EXPECT_EQ(s.out.substr(0, std::string(c.text).size()), c.text) << c.arg;
    EXPECT_EQ(s.err, c.err == hint ? hint_line : std::string(c.err)) << c.arg;
    if (c.status == 1) {
      EXPECT_EQ(s.out, c.text) << c.arg;
    }
  }
}

// --help, -h and --version answer on standard output without starting the
// dialogue (nothing is read, reserved or written beside it).
TEST_F(Dialogue, HelpAndVersion) {
  for (const char* arg : {"--help", "-h"}) {
    const Session s = run("run7\n0\n", arg);
    EXPECT_EQ(s.status, 0) << arg;
    EXPECT_EQ(s.err, "") << arg;
    EXPECT_EQ(s.out.rfind("usage: keldar [MILLION-WORDS]\n", 0), 0u) << s.out;
    for (const char* item : {"Give DYN File Name Prefix", "Select Operation Code", "fort.17",
                             "fort.40", "standard error", "dyn info FILE", "--version"})
      EXPECT_NE(s.out.find(item), std::string::npos) << arg << ": " << item;
    EXPECT_EQ(s.out.find("successfully allocated"), std::string::npos);
  }
  const Session v = run("run7\n0\n", "--version");
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, std::string("keldar ") + kVersion + "\n");
  EXPECT_EQ(v.err, "");
  EXPECT_EQ(run("", "-h").out, run("", "--help").out);
  // Only the first argument counts: a size before an option is a size.
  EXPECT_EQ(run("run7\n0\n", "5 --help").out.find("usage:"), std::string::npos);
  EXPECT_FALSE(has("fort.17"));
  EXPECT_FALSE(has("fort.40"));
  // A failed write of the text is a failure.
  for (const char* arg : {"--help", "--version"}) {
    const std::string command = "('" + program("keldar") + "' " + arg + " >/dev/full)";
    EXPECT_EQ(run_in(scratch.path(), command, "").status, 1) << arg;
  }
}

TEST_F(Dialogue, SizeBeyondThirtyTwoBitsIsRefusedWithTheBox) {
  const Session s = run("run7\n0\n", "3000");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.out,
            "\a\n\n ***************************************************** \n"
            " ******  Allocating 3000 million words failed!  ****** \n"
            " ***************************************************** \n\n");
  EXPECT_EQ(s.err, "keldar: the largest work array is 2147 million words\n");
}

// A failed operation says on standard error which one failed and where its
// messages are; standard output stays as it is. A run without failures
// writes nothing there.
TEST_F(Dialogue, FailuresSayWhereTheirMessagesAre) {
  struct Case {
    const char* input;
    int status;
    const char* err;
  };
  const Case cases[] = {
      {"nosuch\n", 1,
       "keldar: cannot open nosuch.dyn: No such file or directory\n"
       "keldar: opening nosuch.dyn failed\n"},
      {"   \n", 1, "keldar: opening .dyn failed\n"},
      {"run7\n2\n\n1\n3\nnodir/r3.txt\n", 1,
       "keldar: cannot open nodir/r3.txt: No such file or directory\n"
       "keldar: printing result 3 failed; the messages are in fort.17\n"},
      {"run7\n2\n\n2\n2\nr2.txt\n4\nnodir/r4.txt\n", 1,
       "keldar: cannot open nodir/r4.txt: No such file or directory\n"
       "keldar: printing result 4 failed; the messages are in fort.17\n"},
      {"run7\n3\n1\nnodir/ex\n", 1,
       "keldar: cannot open nodir/ex_Glimtra.ts: No such file or directory\n"
       "keldar: the export failed; the messages are in fort.17\n"},
      {"run7\n3\n3\nnodir/ex\n", 1,
       "keldar: cannot open nodir/ex_brimlo.ts: No such file or directory\n"
       "keldar: the export failed; the messages are in fort.17\n"},
      {"run7\n3\n2\n  \n", 1, "keldar: the export failed; the messages are in fort.17\n"},
      // An illegal result number is no failure: the run goes on.
      {"run7\n2\n\n1\n3\nr3.txt\n9\nr9.txt\n-2\nr9.txt\n0\n4\n3\n3\nex\n", 0,
       "keldar: there is no result 9; the database has 4 results\n"
       "keldar: there is no result -2; the database has 4 results\n"},
      {"run7\n2\n\n1\n3\nr3.txt\n0\n4\n3\n3\nex\n", 0, ""},
  };
  for (const Case& c : cases) {
    const Session s = run(c.input);
    EXPECT_EQ(s.status, c.status) << c.input;
    EXPECT_EQ(s.err, c.err) << c.input;
    std::filesystem::remove(scratch.file("fort.17"));
  }
  // The transcript of a failed opening is the one without the line.
  EXPECT_EQ(masked(run("nosuch\n").out),
            read_file(std::string(KELDAR_SOURCE_DIR) + "/tests/e2e/golden/missing_file.out"));
}

// A result table that does not fit the work array: standard error names
// the smallest work array in whole millions that opens the database, and
// that size opens it.
TEST_F(Dialogue, TooSmallWorkArrayTellsTheSizeNeeded) {
  // 666,500 rows of 3 words: the table alone fits 2 million words, the
  // table with the arrays already in use does not.
  make_database(scratch.path(),
                "-q -o big.dyn --results 2 --steps 8 --pack 4 --param nDRStep=666500");
  const Session small = run("big\n0\n", "1");
  EXPECT_EQ(small.status, 1);
  const std::string head = "keldar: this database needs a work array of at least ";
  ASSERT_EQ(small.err.substr(0, head.size()), head) << small.err;
  const std::string m =
      small.err.substr(head.size(), small.err.find(' ', head.size()) - head.size());
  EXPECT_EQ(small.err,
            head + m + " million words: run keldar " + m + "\nkeldar: opening big.dyn failed\n");
  EXPECT_EQ(m, "3");
  const Session enough = run("big\n0\n", m);
  EXPECT_EQ(enough.status, 0) << enough.out;
  EXPECT_EQ(enough.err, "");
  const Session less = run("big\n0\n", std::to_string(std::stoi(m) - 1));
  EXPECT_EQ(less.status, 1);
  EXPECT_EQ(less.err.substr(0, head.size()), head);
}

// An answer naming a file is refused as an input error when the name field
// (256 characters) cannot hold it, or the name built from it does not fit:
// the prefix with ".dyn" (255 characters kept by the PERLOX library), an
// export prefix with "_Glimtra_Contents.txt" (256). Names of exactly the
// longest length are taken. ("./" repeated makes long paths that stay in
// the working directory.)
TEST_F(Dialogue, NamesTheFieldWouldCutAreRefused) {
  const auto path = [](std::size_t length, const std::string& name) {
    std::string p;
    while (p.size() + 2 + name.size() <= length) p += "./";
    if (p.size() + name.size() < length) p += "/";
    return p + name;
  };
  const std::string prefix251 = path(251, "run7"), prefix252 = path(252, "run7");
  ASSERT_EQ(prefix251.size(), 251u);
  ASSERT_EQ(prefix252.size(), 252u);
  struct Case {
    std::string what, input;
    const char* expected;  // the answer refused, or nullptr: taken
    const char* file;      // a file the run writes when the answer is taken
  };
  const std::string out256 = path(256, "r1.t"), out257 = path(257, "r1.t");
  const std::string ex235 = path(235, "ex1"), ex236 = path(236, "ex1");
  const Case cases[] = {
      {"prefix 251", prefix251 + "\n0\n", nullptr, nullptr},
      {"prefix 251 and trailing blanks", prefix251 + "     \n0\n", nullptr, nullptr},
      {"prefix 251 after blanks", "  " + prefix251 + "\n0\n", nullptr, nullptr},
      {"prefix 252", prefix252 + "\n0\n", "a file name prefix of at most 251 characters", nullptr},
      {"prefix 251 after too many blanks", "      " + prefix251 + "\n0\n",
       "a file name prefix of at most 251 characters", nullptr},
      {"output name 256", "run7\n2\n\n1\n1\n" + out256 + "\n0\n0\n", nullptr, "r1.t"},
      {"output name 257", "run7\n2\n\n1\n1\n" + out257 + "\n",
       "an output file name of at most 256 characters", nullptr},
      {"export prefix 235", "run7\n3\n1\n" + ex235 + "\n", nullptr, "ex1_Glimtra_Contents.txt"},
      {"export prefix 236", "run7\n3\n3\n" + ex236 + "\n",
       "a file prefix of at most 235 characters", nullptr},
  };
  for (const Case& c : cases) {
    const Session s = run(c.input);
    if (c.expected == nullptr) {
      EXPECT_EQ(s.status, 0) << c.what << "\n" << s.out << s.err;
      EXPECT_EQ(s.err, "") << c.what;
      if (c.file != nullptr) {
        EXPECT_TRUE(has(c.file)) << c.what;
      }
    } else {
      EXPECT_EQ(s.status, 1) << c.what;
      const std::string line =
          std::string("keldar: input error: expected ") + c.expected + ", read \"";
      EXPECT_EQ(s.err.substr(0, line.size()), line) << c.what << "\n" << s.err;
      EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << c.what;
      // Nothing was opened or written under a shortened name.
      EXPECT_EQ(s.out.find("ERROR"), std::string::npos) << c.what;
      EXPECT_FALSE(has("r1.") || has("r1.t") || has("fort.17")) << c.what;
    }
    for (const char* f : {"r1.t", "r1.", "fort.17"}) std::filesystem::remove(scratch.file(f));
  }
}

// Result names holding control bytes: the listing on the console shows them
// as '?' (a tab stays), the exported files keep the bytes.
TEST_F(Dialogue, ControlBytesOfNamesAreNotSentToTheTerminal) {
  testsupport::write_file(scratch.file("names.txt"), std::string("Red\x1b[31mX\nTab\tY\nDel\x7f"
                                                                 "Z\x01\n"));
  make_database(scratch.path(), "-q -o ctl.dyn --results 3 --steps 6 --names @names.txt");
  const Session s = run("ctl\n3\n1\nex\n");
  EXPECT_EQ(s.status, 0) << s.err;
  EXPECT_NE(s.out.find("     1 :  Red?[31mX\n     2 :  Tab\tY\n     3 :  Del?Z?\n"),
            std::string::npos)
      << s.out;
  EXPECT_EQ(s.out.find('\x1b'), std::string::npos);
  EXPECT_NE(read_file(scratch.file("ex_Glimtra_Contents.txt"))
                .find("     1: Red\x1b[31mX\n     2: Tab\tY\n     3: Del\x7f"
                      "Z\x01\n"),
            std::string::npos);
}

TEST_F(Dialogue, AnswersThatAreNotNumbersEndWithStatusOne) {
  for (const char* input : {"run7\nx\n", "run7\n2\nabc\n", "run7\n2\n\n1\nfirst\n"}) {
    const Session s = run(input);
    EXPECT_EQ(s.status, 1) << input;
    EXPECT_FALSE(s.err.empty()) << input;
    EXPECT_EQ(std::count(s.err.begin(), s.err.end(), '\n'), 1) << s.err;
  }
}

TEST_F(Dialogue, InputEndingEarlyEndsWithStatusOneAndKeepsTheLog) {
  const Session s = run("run7\n2\n\n1\n9\nout.txt\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_FALSE(s.err.empty());
  // The illegal-result box written before the input ran out is in the log.
  EXPECT_NE(read_file(scratch.file("fort.17")).find("** Illegal Result no Specified !**"),
            std::string::npos);
}

TEST_F(Dialogue, EmptyInput) {
  const Session s = run("");
  EXPECT_EQ(s.status, 1);
  EXPECT_FALSE(s.err.empty());
}

}  // namespace
}  // namespace keldar::e2e
