// File inquiry by unit and by name, and the name without its directory.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>

#include "dms/opnfil.h"
#include "tsf_test_util.h"
#include "tsfile/inquiry.h"

namespace {

using namespace keldar::tsftest;
namespace tsf = keldar::tsf;

// BASENM changes its argument in place; the copy lets a literal be passed and the result returned.
std::string basenm(std::string text) {
  tsf::BASENM(text);
  return text;
}

// The name moves to the front and the field keeps its length: "/a/b/c" has 6 characters and
// becomes "c" with 5 blanks. Text ending in a slash, apart from trailing blanks, leaves a blank
// field.
TEST(Basenm, Cases) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"dir/run7_Glimtra.ts  ", "run7_Glimtra.ts      "},
      {"/a/b/c", "c     "},
      {"plain.ts  ", "plain.ts  "},
      {"dir/  ", "      "},
      {"/", " "},
      {"", ""},
      {"    ", "    "},
      {"a\\b/c d ", "c d     "},  // only "/" separates
      {"a/b/ ", "     "},
  };
  for (const Case& c : cases) EXPECT_EQ(basenm(c.in), c.out) << c.in;
}

// Calls GETFIF through one helper that returns its arguments as a Result, so that a test can check
// them one by one. The scratch directory, the clock and the log text come from the base fixture.
class Inquiry : public TsfTest {
 protected:
  // Both unit and name go in and come out: an inquiry by name can return the unit, and a name
  // found comes back without its directory.
  struct Result {
    std::int32_t unit;
    std::string name, acc, form;
    bool exist, open;
    std::int32_t nxtrec, irecl, ios, ierr;
  };
  Result getfif(std::int32_t unit, std::string name, std::int32_t iprint) {
    // The outputs start with values the tests do not expect from an unconnected unit: 'x'
    // characters, true and -7. An output that GETFIF leaves alone therefore shows up as a failed
    // check.
    Result r{
        unit, std::move(name), std::string(12, 'x'), std::string(12, 'x'), true, true, -7, -7, -7,
        -7};
    tsf::GETFIF(r.unit, r.name, r.acc, r.form, r.exist, r.open, r.nxtrec, r.irecl, iprint, r.ios,
                r.ierr);
    return r;
  }
  // Pads with blanks to n characters, as the fixed-length names and codes are returned; a longer
  // text would be cut to n.
  static std::string field(std::string s, std::size_t n) {
    s.resize(n, ' ');
    return s;
  }
};

TEST_F(Inquiry, ConnectedUnit) {
  // The directory has to exist before OPNFIL can create a file in it.
  std::filesystem::create_directory(scratch.file("dir"));
  std::int32_t ierr = 0;
  keldar::dms::OPNFIL("dir/run7_Glimtra.ts", kTs, 1, 30, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  // The name is blank, so the file can be found only through its unit, and the name expected below
  // must come from the connection.
  const Result r = getfif(kTs, std::string(40, ' '), kLog);
  EXPECT_EQ(r.ierr, 0);
  EXPECT_EQ(r.ios, 0);
  EXPECT_EQ(r.name, field("run7_Glimtra.ts", 40));
  EXPECT_TRUE(r.exist);
  EXPECT_TRUE(r.open);
  EXPECT_EQ(r.acc, field("DIRECT", 12));
  EXPECT_EQ(r.form, field("UNFORMATTED", 12));
  EXPECT_EQ(r.nxtrec, 1);
  EXPECT_EQ(r.irecl, 128);  // the record length given to the open
  EXPECT_EQ(log_text(),
            "\n\n     RETURN PARAMETERS FROM ROUTINE -GETFIF-\n"
            "     ---------------------------------------\n"
            "     UNIT NUMBER ..... IUNIT  =    32\n"
            "     FILE NAME ....... CHFNAM = " +
                field("run7_Glimtra.ts", 40) +
                "\n"
                "     ACCESS CODE ..... CHACC  = DIRECT      \n"
                "     FORMAT CODE ..... CHFORM = UNFORMATTED \n"
                "     EXIST FLAG ...... LEXIST =     T\n"
                "     OPENED FLAG ..... LOPEN  =     T\n"
                "     NEXT RECORD ..... NXTREC =     1\n"
                "     RECORD LENGTH ... IRECL  =   128\n\n");
}

TEST_F(Inquiry, RecordLengthIsTheOneGivenToTheOpen) {
  struct Case {
    std::int32_t iacc, lrec, irecl;
  };
  // Access 30 with length 0 reports 128, access 20 reports the length it was given, and access 0
  // reports 0.
  for (const Case& c : {Case{30, 0, 128}, Case{20, 32, 32}, Case{20, 1, 1}, Case{0, 0, 0}}) {
    std::int32_t ierr = 0;
    keldar::dms::OPNFIL("recl.bin", kTs, 1, c.iacc, 0, 0, c.lrec, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
    const Result r = getfif(kTs, std::string(10, ' '), 0);
    EXPECT_EQ(r.ierr, 0);
    EXPECT_EQ(r.irecl, c.irecl) << c.iacc << " " << c.lrec;
    // Asked while the file is still open, since the length belongs to the connection and not to
    // the file on disk.
    const Result by_name = getfif(0, field("recl.bin", 10), 0);
    EXPECT_EQ(by_name.irecl, c.irecl) << c.iacc << " " << c.lrec;
    // Frees the unit, so that the next round can open the same file with another access and
    // length.
    plat::unit_close(kTs);
  }
}

TEST_F(Inquiry, UnconnectedUnitsReportNothing) {
  // These numbers are accepted as units although nothing is connected, while 128 is refused in the
  // next test. This is no error: ierr is 0 and the name stays as given, but the flags, codes and
  // numbers are reset.
  for (std::int32_t unit : {33, 99, 100, 127}) {
    const Result r = getfif(unit, "keep me", 0);
    EXPECT_EQ(r.ierr, 0) << unit;
    EXPECT_FALSE(r.exist);
    EXPECT_FALSE(r.open);
    EXPECT_EQ(r.name, "keep me");
    EXPECT_EQ(r.acc, std::string(12, ' '));
    EXPECT_EQ(r.nxtrec, 0);
    EXPECT_EQ(r.irecl, 0);
  }
}

TEST_F(Inquiry, IllegalInquiry) {
  // Unit 0 asks for an inquiry by name, but the name is blank, so there is nothing to look for.
  // The negative print unit limits the output to the error message.
  const Result r = getfif(0, std::string(10, ' '), -kLog);
  EXPECT_EQ(r.ierr, -1);
  // Here the unit is just above the accepted range and the name is empty. With a positive print
  // unit the return parameters follow the error message, which is why the expected log has one
  // report for two errors.
  const Result r2 = getfif(128, "", kLog);
  EXPECT_EQ(r2.ierr, -1);
  EXPECT_EQ(log_text(),
            "\n *** ERROR RETURN FROM ROUTINE -GETFIF-, IERR =  -1 ***\n\n"
            "     ILLEGAL INQUIRE TYPE SPECIFICATION:\n"
            "     UNIT NUMBER ... IUNIT  =    0\n"
            "     FILE NAME ..... CHFNAM =           \n"
            "\n *** ERROR RETURN FROM ROUTINE -GETFIF-, IERR =  -1 ***\n\n"
            "     ILLEGAL INQUIRE TYPE SPECIFICATION:\n"
            "     UNIT NUMBER ... IUNIT  =  128\n"
            "     FILE NAME ..... CHFNAM = \n"
            "\n\n     RETURN PARAMETERS FROM ROUTINE -GETFIF-\n"
            "     ---------------------------------------\n"
            "     UNIT NUMBER ..... IUNIT  =   128\n"
            "     FILE NAME ....... CHFNAM = \n"
            "     ACCESS CODE ..... CHACC  =             \n"
            "     FORMAT CODE ..... CHFORM =             \n"
            "     EXIST FLAG ...... LEXIST =     F\n"
            "     OPENED FLAG ..... LOPEN  =     F\n"
            "     NEXT RECORD ..... NXTREC =     0\n"
            "     RECORD LENGTH ... IRECL  =     0\n\n");
}

TEST_F(Inquiry, ByName) {
  // A missing file is an answer and not an error: ierr is 0 and exist is false. Its name keeps the
  // directory, unlike the name of a file that is found.
  const Result missing = getfif(0, field("nothing/here.ts", 30), 0);
  EXPECT_EQ(missing.ierr, 0);
  EXPECT_FALSE(missing.exist);
  EXPECT_EQ(missing.name, field("nothing/here.ts", 30));

  keldar::testsupport::write_file(scratch.file("plain.txt"), "x");
  // A unit below 1 also selects the inquiry by name. It comes back as -3 because no unit has this
  // file open.
  const Result present = getfif(-3, field(scratch.file("plain.txt"), 200), 0);
  EXPECT_EQ(present.ierr, 0);
  EXPECT_TRUE(present.exist);
  EXPECT_FALSE(present.open);
  EXPECT_EQ(present.unit, -3);
  EXPECT_EQ(present.name, field("plain.txt", 200));

  std::int32_t ierr = 0;
  keldar::dms::OPNFIL("plain.txt", 41, 2, 0, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  // The file was opened as "plain.txt" and is asked for as "./plain.txt", so the match must not
  // depend on the spelling of the path. Unit 0 is replaced by the connected unit 41.
  const Result open = getfif(0, field("./plain.txt", 20), 0);
  EXPECT_EQ(open.ierr, 0);
  EXPECT_TRUE(open.open);
  EXPECT_EQ(open.unit, 41);
  EXPECT_EQ(open.acc, field("SEQUENTIAL", 12));
  EXPECT_EQ(open.form, field("FORMATTED", 12));
  plat::unit_close(41);
}

TEST_F(Inquiry, FailedInquiryByName) {
  // Makes a system call of kind Other fail with code 13. That code must come back in ios, while
  // ierr tells with -3 that the inquiry by name failed.
  clock.fail(plat::CallKind::Other, 1, true, 13);
  const Result r = getfif(0, "some.ts", kLog);
  // Ends the forced failure before the log is read.
  clock.reset();
  EXPECT_EQ(r.ierr, -3);
  EXPECT_EQ(r.ios, 13);
  const std::string log = log_text();
  // The return parameters are printed after the error. The first run of three line ends, one
  // closing the message and two opening the report, marks where to cut, so the expected text has
  // no final line end.
  EXPECT_EQ(log.substr(0, log.find("\n\n\n")),
            "\n *** ERROR RETURN FROM ROUTINE -GETFIF-, IERR =  -3 ***\n\n"
            "     ERROR RETURN FROM THE -INQUIRE BY NAME- STATEMENT:\n"
            "     UNIT NUMBER ..... IUNIT  =    0\n"
            "     FILE NAME ....... CHFNAM = some.ts\n"
            "     SYSTEM STATUS ... IOS    =   13");
}

TEST_F(Inquiry, GetfnmByUnitAndByName) {
  std::int32_t ierr = 0;
  keldar::dms::OPNFIL(scratch.file("n.ts"), kTs, 1, 30, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  std::string name(20, ' ');
  std::int32_t unit = kTs, ios = -1;
  // The name is blank on entry, so it must be filled in from the connected unit.
  tsf::GETFNM(unit, name, kLog, ios, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ios, 0);
  EXPECT_EQ(name, field("n.ts", 20));
  EXPECT_EQ(log_text(),
            "     RETURN PARAMETERS FROM ROUTINE -GETFNM-\n"
            "     ---------------------------------------\n"
            "     UNIT NUMBER ... IUNIT  =   32\n"
            "     FILE NAME ..... CHFNAM =n.ts                \n");

  // A unit with nothing connected falls back to the name.
  name = field(scratch.file("n.ts"), 100);
  // Unit 55 is free, but the named file is open on kTs, so the unit is changed to that one.
  unit = 55;
  tsf::GETFNM(unit, name, 0, ios, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(unit, kTs);
  EXPECT_EQ(name, field("n.ts", 100));

  name = "   ";
  unit = 0;
  // The blank name is the same in this call and the next. Only the unit differs: 0 is an illegal
  // inquiry, 60 is accepted with ierr 0.
  tsf::GETFNM(unit, name, -kLog, ios, ierr);
  EXPECT_EQ(ierr, -1);
  unit = 60;
  tsf::GETFNM(unit, name, -kLog, ios, ierr);  // usable unit, nothing to ask
  EXPECT_EQ(ierr, 0);
  // Just the one error is expected since the log was last read, so neither the call with print
  // unit 0 nor the successful call with -kLog may print anything.
  EXPECT_EQ(log_text(),
            "\n *** ERROR RETURN FROM ROUTINE -GETFNM-, IERR =  -1 ***\n\n"
            "     ILLEGAL INQUIRE TYPE SPECIFICATION:\n"
            "     UNIT NUMBER ... IUNIT  =    0\n"
            "     FILE NAME ..... CHFNAM =   \n");
}

}  // namespace
