// Opening output text files by name (the opener of the exports).
#include <gtest/gtest.h>

#include <string>

#include "export/opnout.h"
#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace {

namespace exp = keldar::exp;
namespace plat = keldar::plat;
using keldar::testsupport::file_exists;
using keldar::testsupport::read_file;
using keldar::testsupport::ScratchTest;
using keldar::testsupport::write_file;

class Opnout : public ScratchTest {
 protected:
  // Frees the unit when a test ends early or leaves its file open, as the selector test does with
  // other.txt.
  void TearDown() override { plat::unit_close(32); }
};

TEST_F(Opnout, UnknownStatusCreatesOrRewrites) {
  std::int32_t ierr = 0;
  // Selector 0 opens with status UNKNOWN. The 240 trailing blanks must not become part of the file
  // name.
  exp::OPNOUT("new.txt" + std::string(240, ' '), 32, 0, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(plat::unit_write(32, "line"), 0);
  ASSERT_EQ(plat::unit_close(32), 0);
  EXPECT_EQ(read_file(scratch.file("new.txt")), "line\n");

  // The old content is longer than the new line, so any remainder would show if the file were
  // overwritten without being emptied.
  write_file(scratch.file("old.txt"), "a much longer earlier content\n");
  exp::OPNOUT("old.txt  ", 32, 0, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(plat::unit_write(32, "short"), 0);
  ASSERT_EQ(plat::unit_close(32), 0);
  EXPECT_EQ(read_file(scratch.file("old.txt")), "short\n");
  plat::Inquiry q;
  EXPECT_EQ(plat::inquire_file("old.txt", q), 0);
  EXPECT_FALSE(q.opened);
}

TEST_F(Opnout, PositiveSelectorNeedsAnExistingFileAndNegativeRepeats) {
  std::int32_t ierr = 0;
  // A selector above 0 means OLD and one below 0 repeats the status of the previous call, so the
  // order of these calls matters: 1 then -1 fails twice, 0 then -5 creates both files.
  exp::OPNOUT("missing.txt", 32, 1, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_FALSE(plat::unit_is_open(32));
  EXPECT_FALSE(file_exists(scratch.file("missing.txt")));
  // Reset by hand before the next call, because a successful open does not clear the flag.
  ierr = 0;
  exp::OPNOUT("missing.txt", 32, -1, ierr);  // OLD again
  EXPECT_EQ(ierr, -1);
  ierr = 0;
  exp::OPNOUT("missing.txt", 32, 0, ierr);
  EXPECT_EQ(ierr, 0);
  plat::unit_close(32);
  exp::OPNOUT("other.txt", 32, -5, ierr);  // UNKNOWN again
  EXPECT_EQ(ierr, 0);
  EXPECT_TRUE(file_exists(scratch.file("other.txt")));
}

// Every console write is caught, so nothing printed can slip through.
TEST_F(Opnout, FailuresPrintNothingAndSuccessLeavesTheFlagAlone) {
  keldar::testsupport::ConsoleScript console;
  std::int32_t ierr = 0;
  exp::OPNOUT("   ", 32, 0, ierr);
  EXPECT_EQ(ierr, -1);
  ierr = 0;
  exp::OPNOUT("no/such/dir/x.txt", 32, 0, ierr);
  EXPECT_EQ(ierr, -1);
  ierr = 0;
  exp::OPNOUT("x.txt", 100, 0, ierr);
  EXPECT_EQ(ierr, -1);
  // A value the opener does not set itself in these tests, so finding it unchanged shows that
  // success leaves the flag untouched.
  ierr = -7;
  exp::OPNOUT("fine.txt", 32, 0, ierr);
  EXPECT_EQ(ierr, -7);
  EXPECT_EQ(console.out() + console.err(), "");
  EXPECT_FALSE(file_exists(scratch.file("fort.6")));
}

}  // namespace
