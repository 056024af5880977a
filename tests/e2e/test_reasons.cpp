// The built program's refusals and failures as a user meets them: every
// one says why on standard error, no write error leaves a file cut short,
// and neither standard output nor standard error is ever the database.
#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/session.h"
#include "support/scratch.h"

namespace keldar::e2e {
namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

class Reasons : public testsupport::ScratchTest {
 protected:
  std::string log() {
    const std::string path = scratch.file("fort.17");
    return file_exists(path) ? read_file(path) : std::string();
  }
  void clean() {
    for (const char* name : {"fort.17", "fort.40"}) fs::remove(scratch.file(name));
  }
};

constexpr const char* kExportBanners =
    "\n  *** ERROR IN Keldar2?   ***\n\n  *** ERROR IN KELDAR2   ***\n";

std::string export_banners(char format_digit) {
  std::string text = kExportBanners;
  text[text.find('?')] = format_digit;
  return text;
}

// The limits of the exports and of the resampling name the limit and the
// count; the log holds the designed banners only.
TEST_F(Reasons, LimitsSayTheLimitAndTheCount) {
  make_database(scratch.path(), "-q -o b.dyn --results 1 --steps 100001 --pack 5000");
  make_database(scratch.path(), "-q -o g.dyn --results 1 --steps 500001 --pack 50000");
  struct Case {
    const char* answers;
    const char* err;
    char banner;
  };
  const Case cases[] = {
      {"b\n3\n3\nex\n",
       "keldar: the Brimlo export takes at most 100000 steps; the database has 100001\n", '4'},
      {"g\n3\n1\nex\n",
       "keldar: the Glimtra export takes at most 500000 steps; the database has 500001\n", '2'},
  };
  for (const Case& c : cases) {
    clean();
    const Session s = keldar(scratch.path(), "20", c.answers);
    EXPECT_EQ(s.status, 1) << c.answers;
    EXPECT_EQ(s.err,
              std::string(c.err) + "keldar: the export failed; the messages are in fort.17\n");
    EXPECT_EQ(log(), export_banners(c.banner)) << c.answers;
    EXPECT_FALSE(file_exists(scratch.file("ex_brimlo.ts")));
    EXPECT_FALSE(file_exists(scratch.file("ex_Glimtra.ts")));
  }
  // One result: the count is said in the singular.
  const Session one = keldar(scratch.path(), "20", "b\n2\n\n1\n2\nx.txt\n0\n0\n");
  EXPECT_EQ(one.status, 0);
  EXPECT_EQ(one.err, "keldar: there is no result 2; the database has 1 result\n");
}

// A Brimlo file that cannot be opened, or is refused: the log holds the
// banners alone (no line of the export's own), standard error the reason.
TEST_F(Reasons, BrimloOpenFailuresGiveTheirReasonOnStandardError) {
  make_database(scratch.path(), "-q -o run7.dyn --results 4 --steps 20");
  fs::create_symlink("run7.dyn", scratch.file("ex_brimlo.key"));
  struct Case {
    const char* prefix;
    const char* reason;
  };
  const Case cases[] = {
      {"nodir/ex", "keldar: cannot open nodir/ex_brimlo.ts: No such file or directory\n"},
      {"ex",
       "keldar: output file refused: ex_brimlo.key is the same file as run7.dyn, which this run "
       "has open\n"},
  };
  for (const Case& c : cases) {
    clean();
    const Session s = keldar(scratch.path(), "5", std::string("run7\n3\n3\n") + c.prefix + "\n");
    EXPECT_EQ(s.status, 1) << c.prefix;
    EXPECT_EQ(s.err,
              std::string(c.reason) + "keldar: the export failed; the messages are in fort.17\n");
    const std::string expected_log =
        std::string(c.prefix) == "ex"
            ? "  *** Output file refused: ex_brimlo.key is the same file as run7.dyn, which this "
              "run has open\n" +
                  export_banners('4')
            : export_banners('4');
    EXPECT_EQ(log(), expected_log) << c.prefix;
  }
}

// An existing output that may not be written fails with the system's
// reason and keeps its bytes.
TEST_F(Reasons, AReadOnlyOutputSaysPermissionDenied) {
  make_database(scratch.path(), "-q -o run7.dyn --results 4 --steps 20");
  write_file(scratch.file("ro.txt"), "keep\n");
  ASSERT_EQ(::chmod(scratch.file("ro.txt").c_str(), 0444), 0);
  if (::access(scratch.file("ro.txt").c_str(), W_OK) == 0)
    GTEST_SKIP() << "write permissions do not bind this user";
  const Session s = keldar(scratch.path(), "5", "run7\n2\n\n1\n1\nro.txt\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "keldar: cannot write ro.txt: Permission denied\n"
            "keldar: printing result 1 failed; the messages are in fort.17\n");
  EXPECT_EQ(read_file(scratch.file("ro.txt")), "keep\n");
}

// Standard output or error that is a results database: refused before
// the first byte, whichever way the stream reaches the file; a database
// that is standard output is not opened. The database keeps its bytes.
TEST_F(Reasons, AStandardStreamIsNeverTheDatabase) {
  make_database(scratch.path(), "-q -o t.dyn --results 2 --steps 10");
  const std::string db = read_file(scratch.file("t.dyn"));
  const std::string exe = "'" + program("keldar") + "'";
  const std::string out_line =
      "keldar: standard output is a PERLOX file (a results database); nothing is written to it\n";
  const std::string err_line =
      "keldar: standard error is a PERLOX file (a results database); nothing is written to it\n";
  struct Case {
    std::string redirect;
    std::string err, out;
  };
  const Case cases[] = {
      {"1<>t.dyn", out_line, ""}, {">>t.dyn", out_line, ""},        {"2>>t.dyn", "", err_line},
      {"2<>t.dyn", "", err_line}, {"--help >>t.dyn", out_line, ""}, {">>t.dyn 2>&1", "", ""},
  };
  for (const Case& c : cases) {
    const Session s = run_in(scratch.path(), "(" + exe + " 5 " + c.redirect + ")", "t\n0\n");
    EXPECT_EQ(s.status, 1) << c.redirect;
    EXPECT_EQ(s.err, c.err) << c.redirect;
    EXPECT_EQ(s.out, c.out) << c.redirect;
    EXPECT_EQ(read_file(scratch.file("t.dyn")), db) << c.redirect;
  }
  // Standard output is a fresh file that the answer names as the database.
  const Session s = run_in(scratch.path(), "(" + exe + " 5 >out.dyn)", "out\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_EQ(s.err,
            "keldar: out.dyn is the standard output of this run\n"
            "keldar: opening out.dyn failed\n");
}

// A real file system that fills up: the program fails, leaves no output
// cut short, says which file could not be written and why, and when the
// log is on the full file system too, says that instead of pointing at it.
TEST_F(Reasons, AFullFileSystemLeavesNoTruncatedFile) {
  if (std::system("command -v unshare >/dev/null 2>&1") != 0) GTEST_SKIP() << "no unshare";
  make_database(scratch.path(), "-q -o big.dyn --results 3 --steps 20000");
  fs::create_directory(scratch.file("full"));
  // Runs keldar in `dir` in a mount namespace with a 64 KB file system
  // on full/, then notes what is left in it (the mount goes with the
  // namespace). Returns 0, or not 0 when no file system can be mounted.
  const auto run_full = [&](const std::string& dir, const std::string& answers, bool filled,
                            int& status, std::string& err, std::string& left, std::string& logged) {
    write_file(scratch.file("ans.txt"), answers);
    for (const char* f : {"st.txt", "e.txt", "left.txt", "log.txt"}) fs::remove(scratch.file(f));
    const std::string script =
        "mount -t tmpfs -o size=64k tmpfs full || exit 77\n" +
        std::string(filled ? "head -c 65536 /dev/zero >full/filler 2>/dev/null\n" : "") + "cd " +
        dir + "\n'" + program("keldar") + "' 5 <'" + scratch.file("ans.txt") + "' >'" +
        scratch.file("o.txt") + "' 2>'" + scratch.file("e.txt") + "'\necho $? >'" +
        scratch.file("st.txt") + "'\ncd '" + scratch.path() +
        "'\nrm -f full/filler\nfor f in full/*; do [ -e \"$f\" ] && echo \"${f#full/} $(wc -c <\"$f\")\"; done >'" +
        scratch.file("left.txt") + "'\ncp full/fort.17 '" + scratch.file("log.txt") +
        "' 2>/dev/null\nexit 0\n";
    write_file(scratch.file("inner.sh"), script);
    const Session s = run_in(scratch.path(), "unshare -Urm sh inner.sh", "");
    status = s.status == 0 && file_exists(scratch.file("st.txt"))
                 ? std::stoi(read_file(scratch.file("st.txt")))
                 : -1;
    err = file_exists(scratch.file("e.txt")) ? read_file(scratch.file("e.txt")) : "";
    left = file_exists(scratch.file("left.txt")) ? read_file(scratch.file("left.txt")) : "";
    logged = file_exists(scratch.file("log.txt")) ? read_file(scratch.file("log.txt")) : "";
    return s.status;
  };
  int status = 0;
  std::string err, left, logged;
  // The log beside the database, the print on the full file system.
  if (run_full(".", "big\n2\n\n1\n1\nfull/h1.txt\n", false, status, err, left, logged) != 0)
    GTEST_SKIP() << "no file system can be mounted here";
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err,
            "keldar: cannot write full/h1.txt: No space left on device\n"
            "keldar: printing result 1 failed; the messages are in fort.17\n");
  EXPECT_EQ(left, "");
  const std::string local_log = log();
  EXPECT_NE(local_log.find("  *** ERROR IN KELDAR2   ***\n  *** Removed the unfinished "
                           "full/h1.txt\n"),
            std::string::npos)
      << local_log;
  // Everything on the full file system, each export in turn.
  struct Case {
    const char* answers;
    const char* first;  // the file whose write fails first
  };
  const Case cases[] = {
      {"../big\n2\n\n1\n1\nh1.txt\n", "h1.txt"},
      {"../big\n3\n1\nex\n", "ex_Glimtra.ts"},
      {"../big\n3\n2\nex\n", "ex_Node_12_dx.plo"},
      {"../big\n3\n3\nex\n", "ex_brimlo.ts"},
  };
  for (const Case& c : cases) {
    // The outputs fill the file system; once they are removed the log
    // takes its lines.
    ASSERT_EQ(run_full("full", c.answers, false, status, err, left, logged), 0);
    EXPECT_EQ(status, 1) << c.answers;
    const std::string head =
        std::string("keldar: cannot write ") + c.first + ": No space left on device\n";
    EXPECT_EQ(err.substr(0, head.size()), head) << c.answers << "\n" << err;
    EXPECT_EQ(err.substr(head.size()).find("keldar: "), 0u) << err;
    EXPECT_NE(err.find("; the messages are in fort.17\n"), std::string::npos) << err;
    EXPECT_NE(logged.find("  *** Removed the unfinished "), std::string::npos) << logged;
    EXPECT_EQ(left, "fort.17 " + std::to_string(logged.size()) + "\n") << c.answers;
    // A file system full from the start: the log cannot be written either.
    ASSERT_EQ(run_full("full", c.answers, true, status, err, left, logged), 0);
    EXPECT_EQ(status, 1) << c.answers;
    EXPECT_EQ(err.substr(0, head.size()), head) << c.answers << "\n" << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 3) << err;
    EXPECT_NE(err.find("\nkeldar: removed the unfinished "), std::string::npos) << err;
    EXPECT_NE(err.find("failed; the messages could not be written to fort.17: No space left on "
                       "device\n"),
              std::string::npos)
        << c.answers << "\n"
        << err;
    EXPECT_EQ(left, "fort.17 0\n") << c.answers;
  }
}

}  // namespace
}  // namespace keldar::e2e
