// What dyn's outputs replace: the temporaries that killed runs left
// behind.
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
