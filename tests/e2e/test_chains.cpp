// The console chains of failures raised inside the PERLOX library while a
// database is opened and loaded: the message block, the trailer of the
// routine that raised it, then one trailer for every routine it passes
// through and the banners of the callers above the library.
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "e2e/session.h"
#include "support/scratch.h"

namespace keldar::e2e {
namespace {

using testsupport::read_file;
using testsupport::write_file;

class Chains : public testsupport::ScratchTest {};

TEST_F(Chains, FailuresInsideTheLibraryShowEveryRoutineTheyPassThrough) {
  make_database(scratch.path(), "-q -o run7.dyn --results 4 --steps 20");
  make_database(scratch.path(), "-q -o missing.dyn --results 4 --steps 20 --drop-step 3");
  // Steps 21 to 25 lie beyond the file's master file pointers.
  make_database(scratch.path(), "-q -o beyond.dyn --results 4 --steps 20 --param LOADST=25");
  const std::string good = read_file(scratch.file("run7.dyn"));
  auto variant = [&](const std::string& name, std::size_t pos, const std::string& text) {
    std::string img = good;
    img.replace(pos - 1, text.size(), text);
    write_file(scratch.file(name), img);
  };
  variant("new.dyn", 9, "   3");           // format version 3
  variant("locked.dyn", 109, "   1   0");  // read locked
  struct Case {
    const char* prefix;
    const char* golden;
  };
  for (const Case& c :
       {Case{"new", "too_new.out"}, Case{"locked", "read_locked.out"},
        Case{"missing", "missing_step.out"}, Case{"beyond", "step_beyond_file.out"}}) {
    const Session s = keldar(scratch.path(), "5", std::string(c.prefix) + "\n");
    EXPECT_EQ(s.status, 1) << c.prefix;
    expect_golden(c.golden, masked(s.out));
  }
}

// A FIFO named as the database has no records: its open is refused at once
// (a blocking open would wait for a writer, beyond the signals' reach).
TEST_F(Chains, AFifoAsTheDatabaseIsACannotOpenFile) {
  ASSERT_EQ(::mkfifo(scratch.file("pipe.dyn").c_str(), 0600), 0);
  const Session s = keldar(scratch.path(), "5", "pipe\n0\n");
  EXPECT_EQ(s.status, 1);
  EXPECT_NE(s.out.find(" *** Cannot open file - Computer's error flag = 29"), std::string::npos)
      << s.out;
  EXPECT_NE(s.out.find(" *** Error return from RFFIOP"), std::string::npos) << s.out;
}

}  // namespace
}  // namespace keldar::e2e
