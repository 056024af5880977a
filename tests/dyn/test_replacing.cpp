// What dyn's outputs replace: the files of a set all or none, under the
// lock of their prefix that keldar honours too; an existing file only
// where it could be written, keeping its permission bits; and the
// temporaries that killed runs left behind.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dyn/dyn_fixture.h"
#include "platform/outputs.h"

namespace keldar::dyntest {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

// The files of the scratch directory and their bytes, the databases left
// out.
using Files = std::map<std::string, std::string>;

class Replacing : public DynTest {
 protected:
  void SetUp() override {
    for (int seed : {1, 2}) {
      dynbuild::Options o;
      o.results = 3;
      o.steps = 400;
      o.pack = 50;
      o.seed = static_cast<std::uint64_t>(seed);
      o.names = {"Node 12 dx", "Mast", "Deck"};
      make(seed == 1 ? "a.dyn" : "b.dyn", o);
    }
  }
  Files files() const {
    Files out;
    for (const std::string& f : listing())
      if (f.size() < 4 || f.substr(f.size() - 4) != ".dyn") out[f] = read_file(scratch.file(f));
    return out;
  }
  static std::uint32_t mode_of(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint32_t>(st.st_mode & 07777) : 0;
  }
};

// An Env whose k-th rename fails (EXDEV: the files are where a rename
// cannot take them).
struct RenameFails final : plat::EnvWrapper {
  RenameFails(plat::Env& inner, std::int64_t k) : EnvWrapper(inner), k_(k) {}
  int rename(const std::string& from, const std::string& to) override {
    return ++n_ == k_ ? EXDEV : inner().rename(from, to);
  }
  std::int64_t k_, n_ = 0;
};

struct SetFormat {
  const char* format;
  std::vector<std::string> names;  // the files of prefix "s"
};
const SetFormat kSets[] = {
    {"glimtra", {"s_Glimtra.ts", "s_Glimtra_Contents.txt"}},
    {"brimlo", {"s_brimlo.ts", "s_brimlo.key"}},
    {"plo", {"s_Node_12_dx.plo", "s_Mast.plo", "s_Deck.plo"}},
};

// A rename that fails all the same, at every rename of the set's commit:
// the earlier set stays whole (the files renamed before are taken back),
// and nothing else is left in the folder.
TEST_F(Replacing, ASetIsReplacedWholeOrNotAtAll) {
  for (const SetFormat& set : kSets) {
    SCOPED_TRACE(set.format);
    for (const auto& [name, bytes] : files()) std::filesystem::remove(scratch.file(name));
    ASSERT_EQ(dyn({"export", "a.dyn", "-f", set.format, "-o", "s"}).status, 0);
    const Files before = files();
    ASSERT_EQ(before.size(), set.names.size());
    ASSERT_EQ(dyn({"export", "b.dyn", "-f", set.format, "-o", "t"}).status, 0);
    for (const std::string& n : set.names) std::filesystem::remove(scratch.file("t" + n.substr(1)));
    // Each file: its earlier one moved aside, then the new one in place.
    for (std::int64_t k = 1; k <= static_cast<std::int64_t>(2 * set.names.size()); ++k) {
      SCOPED_TRACE("rename " + std::to_string(k) + " failing");
      RenameFails renames(plat::real_env(), k);
      plat::Env* previous = plat::set_env(&renames);
      const DynRun r = dyn({"export", "b.dyn", "-f", set.format, "-o", "s"});
      plat::set_env(previous);
      EXPECT_EQ(r.status, 1);
      EXPECT_NE(
          r.err.find(": cannot rename the finished file into place: Invalid cross-device link"),
          std::string::npos)
          << r.err;
      EXPECT_TRUE(files() == before);
    }
  }
}

// A final name that cannot be replaced, at each position of the set: the
// set is refused before any file moves, naming that file.
TEST_F(Replacing, AnUnreplaceableNameRefusesTheWholeSet) {
  for (const SetFormat& set : kSets) {
    for (std::size_t i = 0; i < set.names.size(); ++i) {
      SCOPED_TRACE(std::string(set.format) + " " + set.names[i]);
      for (const std::string& n : set.names) std::filesystem::remove_all(scratch.file(n));
      ASSERT_EQ(dyn({"export", "a.dyn", "-f", set.format, "-o", "s"}).status, 0);
      std::filesystem::remove(scratch.file(set.names[i]));
      std::filesystem::create_directory(scratch.file(set.names[i]));
      const Files before = files();
      const DynRun r = dyn({"export", "b.dyn", "-f", set.format, "-o", "s"});
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "dyn: " + set.names[i] + ": is a directory\n");
      EXPECT_TRUE(files() == before);
      EXPECT_TRUE(std::filesystem::is_directory(scratch.file(set.names[i])));
      std::filesystem::remove(scratch.file(set.names[i]));
    }
  }
}

// While another run holds the lock of the prefix (a keldar export writing
// its files, here the test itself), dyn leaves the files alone and keldar
// refuses as for a locked output; with the lock free both write, and no
// lock file stays.
TEST_F(Replacing, ThePrefixLockKeepsOutKeldarAndDyn) {
  ASSERT_EQ(dyn({"export", "a.dyn", "-f", "glimtra", "-o", "s"}).status, 0);
  {
    // The other run: a child process that holds the lock until told.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      ::close(done[1]);
      plat::PrefixLock held;
      char c = held.acquire("s") == 0 ? 'y' : 'n';
      if (::write(ready[1], &c, 1) != 1 || ::read(done[0], &c, 1) < 0) ::_exit(1);
      held.release();
      ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_EQ(c, 'y');
    EXPECT_TRUE(file_exists(scratch.file(".s.export-lock")));
    const Files before = files();
    const DynRun r = dyn({"export", "b.dyn", "-f", "glimtra", "-o", "s"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dyn: s: another run is writing files of this prefix\n");
    for (int format : {1, 2, 3}) {
      SCOPED_TRACE(format);
      EXPECT_EQ(keldar_export("b", format, "s", false), -1);
      const std::string log = read_file(scratch.file("fort.17"));
      EXPECT_NE(log.find("  *** Output file refused: s_"), std::string::npos) << log;
      EXPECT_NE(log.find(" is locked by another run\n"), std::string::npos) << log;
      std::filesystem::remove(scratch.file("fort.17"));
    }
    EXPECT_TRUE(files() == before);
    for (int fd : {ready[0], ready[1], done[0]}) ::close(fd);
    ::close(done[1]);
    int st = 0;
    ASSERT_EQ(::waitpid(child, &st, 0), child);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(dyn({"export", "b.dyn", "-f", "glimtra", "-o", "s"}).status, 0);
  EXPECT_EQ(keldar_export("b", 3, "s"), 0);
  std::filesystem::remove(scratch.file("fort.17"));
  for (const std::string& f : listing()) EXPECT_EQ(f.find("lock"), std::string::npos) << f;
}

// Two dyn runs exporting different databases to one prefix at the same
// time: every round leaves one database's complete set (a run that finds
// the prefix locked fails and leaves it), never a mix.
TEST_F(Replacing, ConcurrentExportsToOnePrefixLeaveOneCompleteSet) {
  dynbuild::Options o;
  o.results = 60;
  o.steps = 300;
  o.pack = 100;
  for (int seed : {1, 2}) {
    o.seed = static_cast<std::uint64_t>(seed);
    make(seed == 1 ? "m1.dyn" : "m2.dyn", o);
  }
  for (const char* format : {"plo", "brimlo"}) {
    SCOPED_TRACE(format);
    for (const auto& [name, bytes] : files()) std::filesystem::remove(scratch.file(name));
    ASSERT_EQ(dyn({"export", "m1.dyn", "-f", format, "-o", "one"}).status, 0);
    ASSERT_EQ(dyn({"export", "m2.dyn", "-f", format, "-o", "two"}).status, 0);
    Files sets[2];
    for (const auto& [name, bytes] : files()) {
      if (name.rfind("one_", 0) == 0) sets[0]["x" + name.substr(3)] = bytes;
      if (name.rfind("two_", 0) == 0) sets[1]["x" + name.substr(3)] = bytes;
    }
    ASSERT_FALSE(sets[0] == sets[1]);
    for (int round = 0; round < 8; ++round) {
      const std::string dyn_path = std::string(KELDAR_BINARY_DIR) + "/dyn";
      const DynRun r =
          process("/bin/sh", {"-c", dyn_path + " export m1.dyn -f " + format + " -o x & " +
                                        dyn_path + " export m2.dyn -f " + format + " -o x & wait"});
      EXPECT_EQ(r.status, 0);
      for (std::size_t at = 0; at < r.err.size();) {
        const std::size_t nl = r.err.find('\n', at);
        EXPECT_EQ(r.err.substr(at, nl - at), "dyn: x: another run is writing files of this prefix");
        at = nl + 1;
      }
      Files now;
      for (const auto& [name, bytes] : files())
        if (name.rfind("x", 0) == 0) now[name] = bytes;
      EXPECT_TRUE(now == sets[0] || now == sets[1]) << "round " << round;
      for (const std::string& f : listing()) EXPECT_NE(f[0], '.') << f;
    }
  }
}

// An existing output is replaced only where it could be written, and the
// new file keeps its permission bits; a set the same way.
TEST_F(Replacing, AnExistingFileKeepsItsPermissions) {
  write_file(scratch.file("own.csv"), "earlier\n");
  ::chmod(scratch.file("own.csv").c_str(), 0600);
  ASSERT_EQ(dyn({"export", "a.dyn", "-f", "csv", "-o", "own.csv"}).status, 0);
  EXPECT_EQ(mode_of(scratch.file("own.csv")), 0600u);
  ASSERT_EQ(dyn({"export", "a.dyn", "-f", "brimlo", "-o", "s"}).status, 0);
  ::chmod(scratch.file("s_brimlo.key").c_str(), 0640);
  ASSERT_EQ(dyn({"export", "b.dyn", "-f", "brimlo", "-o", "s"}).status, 0);
  EXPECT_EQ(mode_of(scratch.file("s_brimlo.key")), 0640u);

  write_file(scratch.file("ro.csv"), "read only\n");
  ::chmod(scratch.file("ro.csv").c_str(), 0444);
  ::chmod(scratch.file("s_brimlo.ts").c_str(), 0444);
  const Files before = files();
  const DynRun csv = dyn({"export", "a.dyn", "-f", "csv", "-o", "ro.csv"});
  const DynRun pair = dyn({"export", "a.dyn", "-f", "brimlo", "-o", "s"});
  if (::geteuid() == 0) {
    // Root may write any file, as cp would: replaced, still read-only.
    EXPECT_EQ(csv.status, 0) << csv.err;
    EXPECT_EQ(pair.status, 0) << pair.err;
    EXPECT_EQ(mode_of(scratch.file("ro.csv")), 0444u);
    EXPECT_EQ(mode_of(scratch.file("s_brimlo.ts")), 0444u);
  } else {
    EXPECT_EQ(csv.status, 1);
    EXPECT_EQ(csv.err, "dyn: ro.csv: the file exists and cannot be written\n");
    EXPECT_EQ(pair.status, 1);
    EXPECT_EQ(pair.err, "dyn: s_brimlo.ts: the file exists and cannot be written\n");
    EXPECT_TRUE(files() == before);
  }
}

// A run killed with SIGKILL leaves its temporaries, named with its
// process id; the next export to the same name removes them, but not
// those of a process that still runs.
TEST_F(Replacing, TheTemporariesOfAKilledRunAreRemoved) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    plat::TemporaryOutput file;
    plat::TemporaryDirectory set;
    std::string error;
    if (file.create(scratch.file("x.csv"), plat::FileId{}, error) != 0 ||
        set.create(scratch.path(), "s", error) != 0)
      ::_exit(1);
    write_file(set.path() + "/s_brimlo.ts", "unfinished");
    ::raise(SIGKILL);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFSIGNALED(st));
  const std::string mark = ".tmp-" + std::to_string(child) + "-";
  std::vector<std::string> left;
  for (const std::string& f : listing())
    if (f.find(mark) != std::string::npos) left.push_back(f);
  ASSERT_EQ(left.size(), 2u);
  // A temporary of a process that runs (this test's parent) stays.
  const std::string alive = ".x.csv.tmp-" + std::to_string(::getppid()) + "-abcdef";
  write_file(scratch.file(alive), "in use");
  ASSERT_EQ(dyn({"export", "a.dyn", "-f", "csv", "-o", "x.csv"}).status, 0);
  ASSERT_EQ(dyn({"export", "a.dyn", "-f", "brimlo", "-o", "s"}).status, 0);
  EXPECT_EQ(listing(), (std::vector<std::string>{alive, "a.dyn", "b.dyn", "s_brimlo.key",
                                                 "s_brimlo.ts", "x.csv"}));
}

}  // namespace
}  // namespace keldar::dyntest
