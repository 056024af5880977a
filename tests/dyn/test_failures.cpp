// How dyn fails: one line on standard error, exit 1 for a failed job and
// 2 for a wrong command line, no output left that looks complete, no file
// of its own (fort.*), nothing on standard output.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dyn/dyn_fixture.h"
#include "platform/env.h"
#include "platform/failing_env.h"
#include "support/dyn_image.h"
#include "tools/dyn/hdf5.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

// Each test starts from a healthy f.dyn in its scratch directory. Many of the checks below compare
// the directory listing with exactly that file, so a further file made in SetUp would break them.
class Failures : public DynTest {
 protected:
  void SetUp() override {
    dynbuild::Options o;
    o.results = 4;
    o.steps = 3000;
    o.pack = 100;
    // The step is 0.01 s from time 0, so the 3000 steps end at 2999 * 0.01 = 29.99 s. The windows
    // in AWindowWithoutStepsWritesNothing are chosen to miss these times.
    make("f.dyn", o);
  }
  // dyn under a failing wrapper of the real Env.
  DynRun failing(plat::FailingEnv& f, const std::vector<std::string>& args) {
    // dyn runs inside the test process, so the Env is swapped for the whole process. It has to be
    // put back before returning: `f` is a local of the calling test, and later file access would
    // otherwise go through a dead object.
    plat::Env* previous = plat::set_env(&f);
    DynRun r = dyn(args);
    plat::set_env(previous);
    return r;
  }
};

// Every kind of unusable input gives exit status 1, an empty standard output and exactly one line
// naming the file. The inputs run from a path that is no file at all to a database that opens but
// breaks at one step.
TEST_F(Failures, ABadFileIsOneLine) {
  // 4096 bytes are more than the 1024-byte key, so this file is rejected for its content. The 100
  // bytes of tiny.dyn are rejected for their length alone.
  write_file(scratch.file("junk.dyn"), std::string(4096, 'x'));
  write_file(scratch.file("tiny.dyn"), std::string(100, 'x'));
  // A FIFO without a writer blocks an ordinary open for reading, so the test would hang here, not
  // fail, if dyn opened its input that way before looking at the file type.
  ASSERT_EQ(::mkfifo(scratch.file("pipe.dyn").c_str(), 0600), 0);
  dynbuild::Options o;
  o.results = 4;
  o.steps = 40;
  o.pack = 8;
  // The same options object builds three databases. Each defect is cleared before the next is set,
  // so that every file has one defect and one possible message.
  o.drop_steps = {3};
  make("gap.dyn", o);
  o.drop_steps.clear();
  o.omit = {"MPKELD"};
  make("nompk.dyn", o);
  o.omit.clear();
  o.keldar_len = 20;
  make("short.dyn", o);
  std::string base = read_file(scratch.file("f.dyn"));
  // One word of an otherwise good file is changed. The result is still accepted as a PERLOX file,
  // unlike junk.dyn, and is turned down one stage later as not being a results database.
  testsupport::set_word_at(base, testsupport::data_offset(base, 101, 10), 99);
  write_file(scratch.file("base.dyn"), base);
  struct Case {
    std::string file, line;
  } cases[] = {
      {"none.dyn", "dyn: none.dyn: No such file or directory\n"},
      {".", "dyn: .: is a directory\n"},
      {"pipe.dyn", "dyn: pipe.dyn: is not a regular file\n"},
      {"junk.dyn", "dyn: junk.dyn: File is not a PERLOX file (code 1020)\n"},
      {"base.dyn", "dyn: base.dyn: not a results database\n"},
      {"nompk.dyn",
       "dyn: nompk.dyn: cannot be opened as a results database: Array not allocated : MPKELD\n"},
      {"gap.dyn",
       "dyn: gap.dyn: step 3 cannot be read: Attempt to read a non-allocated array (code 1048)\n"},
      {"short.dyn", "dyn: short.dyn: step 1 cannot be read: ARRAY KELDAR TOO SHORT FOR STEP 1\n"},
  };
  for (const Case& c : cases) {
    // Both subcommands must give the same text, so the wording depends on the file and not on what
    // was asked of it.
    for (const char* sub : {"list", "stats"}) {
      const DynRun r = dyn({sub, c.file});
      EXPECT_EQ(r.status, 1) << c.file;
      EXPECT_EQ(r.err, c.line) << sub;
      EXPECT_EQ(r.out, "") << c.file;
    }
  }
  // info and check read the key themselves; the file is named once.
  for (const char* sub : {"info", "check"}) {
    const DynRun r = dyn({sub, "tiny.dyn"});
    EXPECT_EQ(r.status, 1) << sub;
    EXPECT_EQ(r.err, "dyn: tiny.dyn: shorter than the 1024-byte key\n") << sub;
    EXPECT_EQ(dyn({sub, "pipe.dyn"}).err, "dyn: pipe.dyn: is not a regular file\n") << sub;
  }
  // With --verbose the program's own messages come first.
  const DynRun v = dyn({"--verbose", "list", "gap.dyn"});
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("*** ERROR IN ARREC1 ***"), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("*** ERROR IN Keldar20   ***"), std::string::npos) << v.err;
  // Takes the last line that starts with "dyn: "; the + 1 skips the newline in front of it. Index
  // 6 is the gap.dyn row, so inserting or moving rows above it in the table means changing this
  // index.
  EXPECT_EQ(v.err.substr(v.err.rfind("\ndyn: ") + 1), cases[6].line);
  for (const std::string& f : listing()) EXPECT_NE(f.substr(0, 5), "fort.") << f;
}

// A wrong command line gives exit status 2 and the usage text of the subcommand concerned. That
// includes selections that can only be judged once the database is open, such as -r 9 with 4
// results.
TEST_F(Failures, AWrongCommandLineShowsTheUsage) {
  struct Case {
    std::vector<std::string> args;
    // An empty first_line leaves the wording of the message unchecked and tests only the usage. An
    // empty usage stands for the general help, matched by "Usage: dyn " alone.
    std::string first_line, usage;
  } cases[] = {
      {{"stats", "f.dyn", "-r", "9"}, "dyn: f.dyn: -r 9: the database has results 1 to 4", "stats"},
      {{"stats", "f.dyn", "-r", "2-1"},
       "dyn: f.dyn: -r 2-1: not a list of result numbers and ranges (1,3-5)",
       "stats"},
      {{"export", "f.dyn", "-f", "csv", "-o", "-", "--name", "Mast*"},
       "dyn: f.dyn: the selection is empty",
       "export"},
      {{"spectrum", "f.dyn"},
       "dyn: f.dyn: a spectrum is of one result; the selection has 4",
       "spectrum"},
      {{"export", "f.dyn", "-f", "xls", "-o", "x"}, "", "export"},
      {{"export", "f.dyn", "-f", "csv"}, "dyn: --output is required", "export"},
      {{"list"}, "dyn: FILE is required", "list"},
      {{"list", "f.dyn", "--bogus"}, "", "list"},
      {{"export", "f.dyn", "-f", "csv", "-o", "-", "--every", "0"},
       "dyn: --every: must be a whole number of at least 1, not 0",
       "export"},
      // Windows and options that cannot be, refused before the database is
      // read (none.dyn does not exist).
      {{"export", "none.dyn", "-f", "csv", "-o", "-", "--from", "5", "--to", "1"},
       "dyn: --from 5 lies after --to 1",
       "export"},
      {{"export", "none.dyn", "-f", "plo", "-o", "p", "--from", "nan"},
       "dyn: --from: must be a finite time, not nan",
       "export"},
      {{"export", "none.dyn", "-f", "hdf5", "-o", "h", "--to", "-inf"},
       "dyn: --to: must be a finite time, not -inf",
       "export"},
      {{"spectrum", "none.dyn", "-r", "1", "--from", "2", "--to", "1.5"},
       "dyn: --from 2 lies after --to 1.5",
       "spectrum"},
      {{"plot", "none.dyn", "-o", "x.svg", "--to", "inf"},
       "dyn: --to: must be a finite time, not inf",
       "plot"},
      {{"export", "none.dyn", "-f", "csv", "-o", ""}, "dyn: -o needs a file name", "export"},
      {{"spectrum", "none.dyn", "-o", ""}, "dyn: -o needs a file name", "spectrum"},
      {{"plot", "none.dyn", "-o", ""}, "dyn: -o needs a file name", "plot"},
      {{"export", "none.dyn", "-f", "csv", "-o", "x.csv", "--gzip"},
       "dyn: --gzip goes only with -f hdf5",
       "export"},
      {{"export", "none.dyn", "-f", "glimtra", "-o", "g", "--gzip"},
       "dyn: --gzip goes only with -f hdf5",
       "export"},
      {{"frobnicate"}, "dyn: no subcommand frobnicate", ""},
      {{}, "dyn: A subcommand is required", ""},
  };
  for (const Case& c : cases) {
    const DynRun r = dyn(c.args);
    // The last case has no arguments, so args[0] must not be touched for it.
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, 2) << what;
    EXPECT_EQ(r.out, "") << what;
    if (!c.first_line.empty()) {
      EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    }
    EXPECT_NE(r.err.find("Usage: dyn " + c.usage), std::string::npos) << r.err;
  }
  // The two ways of asking for help must print the same text, both for one subcommand and for the
  // whole program.
  EXPECT_EQ(dyn({"help", "spectrum"}).out, dyn({"spectrum", "--help"}).out);
  EXPECT_NE(dyn({"--help"}).out.find("Subcommands:"), std::string::npos);
  EXPECT_EQ(dyn({"help"}).out, dyn({"--help"}).out);
  EXPECT_EQ(dyn({"--version"}).out.substr(0, 4), "dyn ");
}

// The output path is compared with the input as a file, not as a string: a symbolic link, a hard
// link and "./f.dyn" all reach the same database under other names and must be refused.
TEST_F(Failures, AnOutputNeverReplacesTheDatabase) {
  const std::string before = read_file(scratch.file("f.dyn"));
  // The link target is relative, so it resolves against the scratch directory in which the link
  // lies.
  std::filesystem::create_symlink("f.dyn", scratch.file("link.csv"));
  std::filesystem::create_hard_link(scratch.file("f.dyn"), scratch.file("hard.csv"));
  for (const char* out : {"f.dyn", "link.csv", "hard.csv", "./f.dyn"}) {
    const DynRun r = dyn({"export", "f.dyn", "-f", "csv", "-o", out});
    EXPECT_EQ(r.status, 1) << out;
    EXPECT_EQ(r.err, std::string("dyn: ") + out + ": is the input database\n");
  }
  // Here -o is a prefix, not a file: the plot files get names such as f.dyn_Node_12_dx.plo, so the
  // database is not in the way and the export succeeds.
  EXPECT_EQ(dyn({"export", "f.dyn", "-f", "plo", "-o", "f.dyn"}).status, 0);
  EXPECT_EQ(dyn({"spectrum", "f.dyn", "-r", "1", "-o", "hard.csv"}).status, 1);
  EXPECT_EQ(read_file(scratch.file("f.dyn")), before);
  // A link to another file is replaced by the new file, not written through.
  write_file(scratch.file("other.txt"), "keep me\n");
  std::filesystem::create_symlink("other.txt", scratch.file("to-other.csv"));
  ASSERT_EQ(dyn({"export", "f.dyn", "-f", "csv", "-o", "to-other.csv", "-r", "1"}).status, 0);
  EXPECT_FALSE(std::filesystem::is_symlink(scratch.file("to-other.csv")));
  EXPECT_EQ(read_file(scratch.file("other.txt")), "keep me\n");
  EXPECT_EQ(read_file(scratch.file("to-other.csv")).substr(0, 16), "time,Node 12 dx\n");
}

TEST_F(Failures, AFailedOrInterruptedExportLeavesNoFile) {
  // csv is the format that aims at an existing file. Its old content has to survive each failure,
  // which rules out truncating the target before the new file is complete.
  write_file(scratch.file("old.csv"), "an earlier export\n");
  const std::vector<std::string> formats = {"csv", "hdf5", "brimlo", "glimtra", "plo"};
  for (const std::string& f : formats) {
    SCOPED_TRACE(f);
    const std::vector<std::string> args = {"export", "f.dyn", "-f",
                                           f,        "-o",    f == "csv" ? "old.csv" : "out"};
    if (f == "hdf5") {
      // The library writes the file itself: a failed creation of the
      // temporary is what the platform sees.
      plat::FailingEnv fail_create(plat::real_env());
      fail_create.fail(plat::CallKind::Open, 2, true, 28);
      const DynRun r = failing(fail_create, args);
      EXPECT_EQ(r.status, 1) << r.err;
    } else {
      plat::FailingEnv full(plat::real_env());
      full.fail(plat::CallKind::Write, 2, true, 28 /*ENOSPC*/);
      const DynRun r = failing(full, args);
      EXPECT_EQ(r.status, 1);
      // dyn's own writes say why; keldar's exports say which write failed.
      const bool own = f == "csv";
      EXPECT_NE(r.err.find(own ? "cannot write: No space left on device" : "export failed"),
                std::string::npos)
          << r.err;
      // The user must see the output name that was asked for, not that of the temporary file
      // behind it.
      EXPECT_EQ(r.err.find(".tmp-"), std::string::npos) << r.err;
    }
    // An interrupted run ends with the shell's convention of 128 plus the signal number: 130 for
    // SIGINT, 143 for SIGTERM. A new wrapper is built for each signal, so that no state carries
    // over from the run before.
    for (int sig : {SIGINT, SIGTERM}) {
      plat::FailingEnv stop(plat::real_env());
      stop.interrupt_at(plat::CallKind::Read, 20, sig);
      const DynRun r = failing(stop, args);
      EXPECT_EQ(r.status, 128 + sig);
      EXPECT_EQ(r.err.substr(0, 20), "dyn: interrupted by ") << r.err;
    }
    // Checked after the failed and both interrupted runs of a format. For formats with several
    // files, such as plo with one per result, none of the set may remain.
    EXPECT_EQ(listing(), (std::vector<std::string>{"f.dyn", "old.csv"}));
    EXPECT_EQ(read_file(scratch.file("old.csv")), "an earlier export\n");
  }
  // Failing to write standard output is a failure too.
  plat::FailingEnv ok(plat::real_env());
  // With no failure set, the same wrapper lets the export through and old.csv may now be replaced.
  // This shows that the errors above come from the failures set, not from the wrapper.
  EXPECT_EQ(failing(ok, {"export", "f.dyn", "-f", "csv", "-o", "old.csv"}).status, 0);
}

// A window that holds no step fails the same way in every subcommand, and
// writes nothing at all (no header on standard output either).
TEST_F(Failures, AWindowWithoutStepsWritesNothing) {
  // The trace message below reads args[3], so every command here needs at least four arguments.
  std::vector<std::vector<std::string>> runs = {
      {"export", "f.dyn", "-f", "csv", "-o", "-"},
      {"export", "f.dyn", "-f", "csv", "-o", "x.csv"},
      {"export", "f.dyn", "-f", "tsv", "-o", "x.tsv", "--every", "3"},
      {"export", "f.dyn", "-f", "plo", "-o", "x"},
      {"export", "f.dyn", "-f", "brimlo", "-o", "x"},
      {"export", "f.dyn", "-f", "glimtra", "-o", "x"},
      {"spectrum", "f.dyn", "-r", "2"},
      {"spectrum", "f.dyn", "-r", "2", "-o", "x.fd"},
      {"plot", "f.dyn", "-r", "1", "-o", "x.svg"},
  };
  // Without HDF5 in the build this command would fail for another reason and with another message.
  if (dyn::hdf5_available()) runs.push_back({"export", "f.dyn", "-f", "hdf5", "-o", "x.h5"});
  // The last step of f.dyn is at 29.99 s.
  for (const std::vector<std::string>& window : {std::vector<std::string>{"--from", "300"},
                                                 {"--to", "-1"},
                                                 {"--from", "1.001", "--to", "1.009"}}) {
    // The command is copied because the window is appended to it; the originals are used again for
    // the next window. The third window, 1.001 to 1.009, lies between the steps at 1.00 and 1.01.
    for (std::vector<std::string> args : runs) {
      args.insert(args.end(), window.begin(), window.end());
      SCOPED_TRACE(args[0] + " " + args[3] + " " + window[1]);
      const DynRun r = dyn(args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "dyn: f.dyn: no step lies in the time window\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(listing(), std::vector<std::string>{"f.dyn"});
    }
  }
}

// Standard output or error that is the database itself (a redirection
// that opens it for writing): dyn refuses before it writes a byte, and
// the database stays as it was.
TEST_F(Failures, StandardStreamsThatAreTheDatabaseAreRefused) {
  const std::string before = read_file(scratch.file("f.dyn"));
  struct Case {
    // `out` and `err` are what still reaches the captured streams. When standard error is the
    // database the message moves to standard output, and when both are, nothing can be said and
    // only the exit status tells.
    std::string redirect, out, err;
  } cases[] = {
      {"1<>f.dyn", "", "dyn: f.dyn: standard output is the database\n"},
      {">>f.dyn", "", "dyn: f.dyn: standard output is the database\n"},
      {"2>>f.dyn", "dyn: f.dyn: standard error is the database\n", ""},
      {"1<>f.dyn 2>&1", "", ""},
  };
  for (const Case& c : cases) {
    for (const std::string sub : {"list f.dyn", "spectrum f.dyn -r 1", "info f.dyn",
                                  "export f.dyn -f csv -o -", "export f.dyn -f plo -o p"}) {
      SCOPED_TRACE(sub + " " + c.redirect);
      // A real shell is needed for the redirections. "<>" and ">>" open the file without
      // truncating it, whereas a plain ">" would empty the database before dyn even starts.
      const DynRun r = process("/bin/sh", {"-c", std::string(KELDAR_BINARY_DIR) + "/dyn " + sub +
                                                     " " + c.redirect});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
      // EXPECT_TRUE on the comparison keeps a failure from printing the whole binary database, as
      // EXPECT_EQ would.
      EXPECT_TRUE(read_file(scratch.file("f.dyn")) == before);
    }
  }
  EXPECT_EQ(listing(), std::vector<std::string>{"f.dyn"});
  // Another file on standard output is written as before.
  const DynRun ok =
      process("/bin/sh", {"-c", std::string(KELDAR_BINARY_DIR) + "/dyn list f.dyn 1<>other.txt"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(read_file(scratch.file("other.txt")).substr(0, 13), "1 Node 12 dx\n");
}

// The HDF5 export when its writes fail: at a file-size limit (every size
// of file it can reach) and on a full file system. One line, exit status
// 1, no temporary left, and the library's own diagnostics only with
// --verbose.
class Hdf5Failures : public Failures {
 protected:
  // This replaces the SetUp of Failures, so there is no f.dyn here and m40.dyn is the only file
  // expected. As 4-byte floats, the time and 40 results over 20000 steps take 41 * 20000 * 4 =
  // 3280000 bytes, more than the largest limit (3000 KB = 3072000) and the largest file system (3m
  // = 3145728) used below.
  void SetUp() override {
    if (!dyn::hdf5_available()) GTEST_SKIP() << "built without HDF5";
    dynbuild::Options o;
    o.results = 40;
    o.steps = 20000;
    o.pack = 1000;
    make("m40.dyn", o);
  }
};

TEST_F(Hdf5Failures, AFileSizeLimitIsOneLine) {
  for (bool gzip : {false, true}) {
    // Keep the limits rising and gzip last. Once a compressed file fits, o.h5 stays in the
    // directory, and a later run that failed would trip over it in the listing check.
    for (rlim_t kb : {1, 8, 300, 3000}) {
      SCOPED_TRACE(std::to_string(kb) + " KB" + (gzip ? ", gzip" : ""));
      std::vector<std::string> args = {"export", "m40.dyn", "-f", "hdf5", "-o", "o.h5"};
      if (gzip) args.push_back("--gzip");
      // The limit is set in a child because it also lowers the hard limit, which an ordinary
      // process cannot raise again; in the test process it would hit all later tests.
      const DynRun r = dyn_process(args, [kb] {
        // SIGXFSZ ends a process by default. Ignored, it lets the write return EFBIG instead,
        // which is the "File too large" expected below.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{kb * 1024, kb * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      });
      if (gzip && r.status == 0) continue;  // the compressed file fits
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "dyn: o.h5: cannot write the HDF5 file: File too large\n");
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(listing(), std::vector<std::string>{"m40.dyn"});
    }
  }
  const DynRun v = dyn_process({"-v", "export", "m40.dyn", "-f", "hdf5", "-o", "o.h5"}, [] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100 * 1024, 100 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  EXPECT_EQ(v.status, 1);
  EXPECT_NE(v.err.find("HDF5-DIAG"), std::string::npos) << v.err;
  // With -v the library's diagnostics come first, so only the tail from the last "dyn: " is
  // compared.
  EXPECT_EQ(v.err.substr(v.err.rfind("dyn: ")),
            "dyn: o.h5: cannot write the HDF5 file: File too large\n");
}

// A small file system of its own (a tmpfs in a mount namespace of the
// child), at several sizes: from one too small for the first chunk to one
// that only the last metadata does not fit.
TEST_F(Hdf5Failures, AFullFileSystemIsOneLine) {
  const std::string dyn_path = std::string(KELDAR_BINARY_DIR) + "/dyn";
  const std::string mount_point = scratch.file("full");
  std::filesystem::create_directory(mount_point);
  for (const char* size : {"8k", "64k", "1m", "2m", "3m"}) {
    SCOPED_TRACE(size);
    // ls -A also lists names starting with a dot, so any temporary left on the small file system
    // would show after "rc=1". The script's own status is that of ls, hence the 0 expected below.
    const std::string script =
        "cd full && " + dyn_path + " export ../m40.dyn -f hdf5 -o o.h5; " + "echo rc=$?; ls -A";
    const DynRun r = process("/bin/sh", {"-c", script}, [&] {
      // Root makes a mount namespace; another user a user namespace too.
      const uid_t uid = ::geteuid();
      // Both ids are read before unshare: in a new user namespace without a mapping they would no
      // longer give the caller's real numbers.
      const gid_t gid = ::getegid();
      if (::unshare(CLONE_NEWNS) != 0) {
        // Status 77 tells the parent that the environment does not allow the setup, which becomes
        // a skip and not a failure.
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
        auto put = [](const char* file, const std::string& text) {
          const int fd = ::open(file, O_WRONLY);
          const bool ok =
              fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
          if (fd >= 0) ::close(fd);
          return ok;
        };
        // The kernel lets an unprivileged process write gid_map only after setgroups is denied, so
        // this has to come first.
        put("/proc/self/setgroups", "deny");
        // Maps one id, the caller's, to root inside the namespace: for user 1000 the text is "0
        // 1000 1". Being root there is what permits the mount.
        if (!put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") ||
            !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n"))
          ::_exit(77);
      }
      // Making all mounts private first keeps the tmpfs from spreading to the system's own mount
      // table. It disappears with the child's namespace, so each size starts with an empty
      // directory.
      if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0,
                  (std::string("size=") + size).c_str()) != 0)
        ::_exit(77);
    });
    if (r.status == 77) GTEST_SKIP() << "no file system of its own can be mounted here";
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rc=1\n");
    EXPECT_EQ(r.err, "dyn: o.h5: cannot write the HDF5 file: No space left on device\n");
  }
}

// The command line is well formed in these cases, so the status is 1, not 2. The first two fail on
// the parent directory, the last two on what already stands at the output path.
TEST_F(Failures, UnwritableOutputs) {
  std::filesystem::create_directory(scratch.file("dir.csv"));
  struct Case {
    std::string out, line;
  } cases[] = {
      {"nodir/x.csv",
       "dyn: nodir/x.csv: cannot create a file in nodir: No such file or directory\n"},
      {"f.dyn/x.csv", "dyn: f.dyn/x.csv: cannot create a file in f.dyn: Not a directory\n"},
      {"dir.csv", "dyn: dir.csv: is a directory\n"},
      {"/dev/null", "dyn: /dev/null: is not a regular file\n"},
  };
  for (const Case& c : cases) {
    const DynRun r = dyn({"export", "f.dyn", "-f", "csv", "-o", c.out});
    EXPECT_EQ(r.status, 1) << c.out;
    EXPECT_EQ(r.err, c.line);
  }
}

}  // namespace
}  // namespace keldar::dyntest
