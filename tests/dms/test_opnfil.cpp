// Opening and closing files by code: listings and messages byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dms/opnfil.h"
#include "dms/recfile.h"
#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace {

using keldar::testsupport::ConsoleScript;
using keldar::testsupport::file_exists;
using keldar::testsupport::read_file;
using keldar::testsupport::ScratchTest;
using keldar::testsupport::UnitCapture;
using keldar::testsupport::write_file;
namespace dms = keldar::dms;
namespace plat = keldar::plat;

// Checks opening and closing of files by numeric codes, comparing the returned code, the state on
// disk and the exact text on a log unit. OPNFIL turns its codes into status, access, form and
// record length, opens the unit and prints a listing if asked; CLSFIL closes it again and keeps or
// deletes the file. Errors come back as negative numbers, either fixed codes for bad arguments or
// the negated system code. Files live in a scratch directory and the log is captured on its own
// unit, apart from the units under test.
constexpr int kLog = 17;

class OpenClose : public ScratchTest {
 protected:
  // Closes the units the tests use, also after a fatal assertion has left a test early, so an open
  // unit does not carry over into the next test.
  void TearDown() override {
    for (int u : {31, 32, 33}) plat::unit_close(u);
  }
  std::string log_text() { return log.text(); }
  UnitCapture log{kLog};
};

const char* const kOpenedUnit32 = "     IS OPENED ON UNIT NO.  32\n";

// The argument check has to come before any file access. The wrapper around the real environment
// counts file calls, and the count must be zero for units 0 and 100, the values on either side of
// the legal range.
TEST_F(OpenClose, IllegalUnitTouchesNothing) {
  plat::FailingEnv counting(plat::real_env());
  plat::Env* previous = plat::set_env(&counting);
  std::int32_t ierr = 0;
  dms::OPNFIL("a.txt", 0, 1, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -901);
  dms::OPNFIL("a.txt", 100, 1, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -901);
  const auto calls = counting.file_calls();
  // The wrapper is a local object, so the previous environment has to be put back before the test
  // returns; otherwise the global pointer would refer to a destroyed object.
  plat::set_env(previous);
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(file_exists(scratch.file("a.txt")));
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT    0\n"
            "     ILLEGAL FILE UNIT\n"
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT  100\n"
            "     ILLEGAL FILE UNIT\n");
}

TEST_F(OpenClose, IllegalRecordLength) {
  std::int32_t ierr = 0;
  dms::OPNFIL("a.bin", 32, 1, 20, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -902);
  dms::OPNFIL("a.bin", 32, 1, 20, 0, 0, -7, 1, 0, ierr);  // no message unit
  EXPECT_EQ(ierr, -902);
  // The length is given in words of four bytes, so 1 << 30 words would be 2^32 bytes, more than a
  // 32-bit integer can hold. With message unit 0 the code is returned but nothing is printed.
  dms::OPNFIL("a.bin", 32, 1, 20, 0, 0, 1 << 30, 1, 0, ierr);  // bytes overflow
  EXPECT_EQ(ierr, -902);
  EXPECT_FALSE(plat::unit_is_open(32));
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ILLEGAL RECORD LENGTH =    0\n");
}

TEST_F(OpenClose, RecordFileListing) {
  std::int32_t ierr = 0;
  const std::string name = scratch.file("r.ts") + "   ";
  // Access code 30 fixes the record length at 128 words, which is why -5 is accepted here although
  // it is illegal with code 20. The listing shows the name with its trailing blanks, while the
  // file on disk is created without them.
  dms::OPNFIL(name, 32, 1, 30, 0, 0, -5, 1, kLog, ierr);  // lrec ignored
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(log_text(), "\n\n\n     FILE  " + name + "\n" + kOpenedUnit32 +
                            "     FILE CHARACTERISTICS :\n"
                            "          STATUS =UNKNOWN\n"
                            "          ACCESS =DIRECT    \n"
                            "          FORM   =UNFORMATTED\n"
                            "          LENGTH =  128 WORDS/BYTES PER RECORD (SECTOR)\n");
  // Records of 512 bytes, the name without its trailing blanks.
  std::vector<std::int32_t> a(1, 77);
  // One value written to record 2 must give a file of two full records, 2 * 512 = 1024 bytes, so
  // the length on disk does not depend on how few words were passed.
  std::int32_t iadr = 2;
  dms::PUTREC(32, iadr, plat::IVec::of(a), 1, ierr);
  ASSERT_EQ(ierr, 0);
  plat::unit_close(32);
  EXPECT_EQ(read_file(scratch.file("r.ts")).size(), 1024u);
}

TEST_F(OpenClose, FormattedDirectFileHoldsLrecWordsOfCharacters) {
  std::int32_t ierr = 0;
  // Status 3 is NEW and form 1 asks for formatted records. The length 32 is still given in words,
  // so a record holds 32 * 4 = 128 characters, and the listing shows 128. Writing record 2 alone
  // makes the file 256 bytes long.
  dms::OPNFIL("f.dat", 32, 3, 20, 1, 1, 32, 1, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(log_text(), std::string("\n\n\n     FILE  f.dat\n") + kOpenedUnit32 +
                            "     FILE CHARACTERISTICS :\n"
                            "          STATUS =NEW    \n"
                            "          ACCESS =DIRECT    \n"
                            "          FORM   =FORMATTED  \n"
                            "          LENGTH =  128 WORDS/BYTES PER RECORD (SECTOR)\n"
                            "          BLANK  =ZERO\n");
  const std::string rec(128, 'x');
  ASSERT_EQ(plat::unit_write_rec(32, 2, rec.data(), rec.size()), 0);
  plat::unit_close(32);
  EXPECT_EQ(read_file(scratch.file("f.dat")).size(), 256u);
}

TEST_F(OpenClose, UnformattedDirectLengthInWords) {
  std::int32_t ierr = 0;
  dms::OPNFIL("u.dat", 32, 1, 20, 0, 0, 10, 1, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  const std::string text = log_text();
  // For an unformatted file the listing gives the length in words, 10, while the unit itself works
  // with 40 bytes. The BLANK line is left out because it applies to formatted files.
  EXPECT_NE(text.find("          LENGTH =   10 WORDS/BYTES PER RECORD (SECTOR)\n"),
            std::string::npos);
  EXPECT_EQ(text.find("BLANK"), std::string::npos);
  plat::Inquiry q;
  ASSERT_EQ(plat::inquire_unit(32, q), 0);
  EXPECT_EQ(q.recl, 40);
}

TEST_F(OpenClose, SequentialTextListing) {
  std::int32_t ierr = 0;
  write_file(scratch.file("old.txt"), "x\n");
  // Form code 0 means formatted for sequential access but unformatted for direct access. The
  // record length 99 is ignored and listed as 0, and blank code 7 is treated as NULL, since 1 is
  // the code that gives ZERO.
  dms::OPNFIL("old.txt", 31, 2, 0, 0, 7, 99, 1, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(log_text(),
            "\n\n\n     FILE  old.txt\n"
            "     IS OPENED ON UNIT NO.  31\n"
            "     FILE CHARACTERISTICS :\n"
            "          STATUS =OLD    \n"
            "          ACCESS =SEQUENTIAL\n"
            "          FORM   =FORMATTED  \n"
            "          LENGTH =    0 WORDS/BYTES PER RECORD (SECTOR)\n"
            "          BLANK  =NULL\n");
}

TEST_F(OpenClose, NoListingWithoutPrintRequest) {
  std::int32_t ierr = 0;
  // The listing needs both a print request and a message unit: the first call lacks the request,
  // the second the unit.
  dms::OPNFIL("q.txt", 31, 1, 0, 0, 0, 0, 0, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  dms::OPNFIL("q2.txt", 33, 1, 0, 0, 0, 0, 1, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(log_text(), "");
}

TEST_F(OpenClose, ScratchFileListingIgnoresTheName) {
  std::int32_t ierr = 0;
  // Status 4 opens a scratch file, so the given name is neither listed nor created. The data must
  // still make the round trip through the unit.
  dms::OPNFIL("never.txt", 33, 4, 30, 0, 0, 0, 1, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(log_text(),
            "\n\n\n     A SCRATCH FILE IS OPENED ON UNIT NO.  33\n"
            "     FILE CHARACTERISTICS :\n"
            "          STATUS =SCRATCH\n"
            "          ACCESS =DIRECT    \n"
            "          FORM   =UNFORMATTED\n"
            "          LENGTH =  128 WORDS/BYTES PER RECORD (SECTOR)\n");
  EXPECT_FALSE(file_exists(scratch.file("never.txt")));
  std::vector<std::int32_t> a(3, 5), b(3, 0);
  std::int32_t iadr = 1;
  dms::PUTREC(33, iadr, plat::IVec::of(a), 3, ierr);
  iadr = 1;
  dms::GETREC(33, iadr, plat::IVec::of(b), 3, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(a, b);
}

TEST_F(OpenClose, FailedOpensGiveTheSystemCode) {
  write_file(scratch.file("exists.txt"), "");
  std::int32_t ierr = 0;
  dms::OPNFIL("exists.txt", 32, 3, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -17);  // EEXIST
  EXPECT_FALSE(plat::unit_is_open(32));
  dms::OPNFIL("missing.txt", 32, 2, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -2);  // ENOENT
  // The explicit length keeps the zero byte inside the name; without it the string would end at
  // "bad". Such a name gets the library's own code, not a system one.
  dms::OPNFIL(std::string("bad\0name", 8), 32, 1, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -plat::kErrBadName);
  // Linux limits a file name to 255 bytes, so 256 is the shortest name that is too long.
  dms::OPNFIL(std::string(256, 'n'), 32, 1, 0, 0, 0, 0, 1, kLog, ierr);
  EXPECT_EQ(ierr, -36);  // ENAMETOOLONG
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE =   17  (SYSTEM PARAMETER)\n"
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE =    2  (SYSTEM PARAMETER)\n"
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE = 9007  (SYSTEM PARAMETER)\n"
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE =   36  (SYSTEM PARAMETER)\n");
}

TEST_F(OpenClose, CloseKeepsOrDeletes) {
  std::int32_t ierr = 0;
  dms::OPNFIL("keep.txt", 31, 1, 0, 0, 0, 0, 0, 0, ierr);
  dms::OPNFIL("gone.txt", 32, 1, 0, 0, 0, 0, 0, 0, ierr);
  dms::OPNFIL("plain.txt", 33, 1, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  dms::CLSFIL(31, 1, 1, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  dms::CLSFIL(32, 2, 1, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  // Option 2 deletes the file, while 0 and 1 keep it. Closing a unit without a file is a success,
  // not an error.
  dms::CLSFIL(33, 0, 0, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  dms::CLSFIL(33, 1, 0, kLog, ierr);  // no file connected: success
  EXPECT_EQ(ierr, 0);
  for (const std::int32_t never : {100, 127}) {
    // The nonzero start value shows that CLSFIL sets the code to 0 itself.
    ierr = 5;
    dms::CLSFIL(never, 1, 0, kLog, ierr);  // a number that never has a file
    EXPECT_EQ(ierr, 0) << never;
  }
  EXPECT_TRUE(file_exists(scratch.file("keep.txt")));
  EXPECT_FALSE(file_exists(scratch.file("gone.txt")));
  EXPECT_TRUE(file_exists(scratch.file("plain.txt")));
  EXPECT_EQ(log_text(),
            "\n\n\n     FILE CONNECTED TO UNIT NO.   31  IS CLOSED\n"
            "\n\n\n     FILE CONNECTED TO UNIT NO.   32  IS CLOSED\n");
}

TEST_F(OpenClose, FailedCloseIsReported) {
  std::int32_t ierr = 0;
  // Writes to /dev/full fail on Linux with ENOSPC, code 28. The line written is expected to
  // surface as an error at the close, which must pass the code on instead of printing the closing
  // line.
  dms::OPNFIL("/dev/full", 32, 2, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  plat::unit_write(32, "a line that cannot be written");
  dms::CLSFIL(32, 1, 1, kLog, ierr);
  EXPECT_EQ(ierr, -28);
  // Unit 0 is an error here, unlike 100 and 127 in the test above, which count as units without a
  // file.
  dms::CLSFIL(0, 1, 1, kLog, ierr);
  EXPECT_EQ(ierr, -plat::kErrBadUnit);
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING CLOSING OF FILE UNIT   32\n"
            "     ERROR CODE =   28  (SYSTEM PARAMETER)\n"
            "\n\n\n *** ERROR DURING CLOSING OF FILE UNIT    0\n"
            "     ERROR CODE = 9001  (SYSTEM PARAMETER)\n");
}

// Print unit 0 of CLSFIL is standard error.
TEST_F(OpenClose, CloseLineOnPrintUnitZeroGoesToStandardError) {
  std::int32_t ierr = 0;
  dms::OPNFIL("z.txt", 31, 1, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  std::string err;
  {
    ConsoleScript console;
    dms::CLSFIL(31, 1, 1, 0, ierr);
    // The text is copied while the capture object still exists, because the comparison follows
    // after its scope has ended.
    err = console.err();
  }
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(err, "\n\n\n     FILE CONNECTED TO UNIT NO.   31  IS CLOSED\n");
  EXPECT_EQ(log_text(), "");
}

}  // namespace
