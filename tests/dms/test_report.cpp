// The two DMS reporters: headers, bodies, label lines and the error count.
#include <cstdint>
#include <string>

#include "dms_fixture.h"

namespace keldar::dmstest {
namespace {

using namespace keldar::dms;

class Reports : public ::testing::Test {
 protected:
  // take() hands over what was printed since the previous take(), so each message in the loops
  // below is compared on its own.
  UnitCapture out{kUnit};
};

struct McmCase {
  std::int32_t code;
  std::string text;  // header and body
};

TEST_F(Reports, NumberedArrayBlocks) {
  // The calls pass 7, 8 and 9, so each text shows which argument lands where: code 14 prints all
  // three, code 13 none. Codes 5 and 99 have no body and give the header alone.
  const McmCase cases[] = {
      {1, warning_header() + "     Primary storage requested for an array (no.    7 )\n"
                             "     already occupying storage  -  old storage used\n"},
      {2, warning_header() + "     File unit no.   7 is already defined\n"},
      {5, warning_header()},  // no body
      {12, error_header() + "     Illegal number of words per element ( =   7 )\n"
                            "     specified for array number    8\n"},
      {13, error_header() + "     The DMS \"book-keeping-system\" (MCM) is corrupt\n"},
      {14, error_header() + "     Available primary (\"core\") storage (of       7 words)\n"
                            "     exceeded (by      8 words) for array number    9\n"},
      {23, error_header() + "     Copying :  data array     7 and     8 of diff. type\n"},
      {31, error_header() + "     Incorrect subroutine reference or corrupt  MCM\n"},
      {34, error_header() + "     Attempt to transfer a non-existing data record ( no.     7 )\n"
                            "     into data array number     8\n"},
      {99, error_header()},
  };
  for (const McmCase& c : cases) {
    // A zero label leaves the label line out. The second call shows that a nonzero label, even a
    // negative one, adds it after the body.
    MCMERR(c.code, 7, 8, 9, 0, kUnit);
    EXPECT_EQ(out.take(), c.text) << c.code;
    MCMERR(c.code, 7, 8, 9, -12345, kUnit);
    EXPECT_EQ(out.take(), c.text + label_line(-12345)) << c.code;
  }
}

TEST_F(Reports, NumberedArrayReporterWithoutPrintUnitIsSilent) {
  // Neither zero nor a negative number is a print unit, and both must suppress the message.
  MCMERR(11, 1, 0, 0, 5, 0);
  MCMERR(11, 1, 0, 0, 5, -3);
  EXPECT_EQ(out.take(), "");
}

struct DmsCase {
  std::int32_t code;
  std::string text;  // everything after the header, label line included
  bool header;
  bool counted;
};

TEST_F(Reports, NamedArrayBlocks) {
  const std::string define = "     Array  ABC  cannot be defined/redefined\n";
  // DMSERR prints the label line even for label 0, unlike MCMERR. Codes 14, 28 and 51 are the
  // exceptions here and end with their body. Code 30 has no body, so its label line follows the
  // header directly.
  const DmsCase cases[] = {
      {11, "     Array name  ABC  is too long\n" + label_line(0), true, true},
      {13,
       "     Illegal \"character number\" ( =        42 ) encountered\n"
       "     during conversion from numbers to name - corrupt data?\n" +
           label_line(0),
       true, true},
      {14,
       "     Subroutine DMSANN is called out of order\n"
       "     (or the DMS \"book-keeping-system\" is corrupt)\n",
       true, true},
      {16, define + "     Implicit numbering is requested, but not specified\n" + label_line(0),
       true, true},
      {17, define + "     The array name already exists (for array no.   42)\n" + label_line(0),
       true, true},
      {18,
       define + "     Maximum number of data arrays ( =  42 ) has alreadybeen defined\n" +
           label_line(0),
       true, true},
      {20, define + "     The DMS \"book-keeping-system\" is corrupt\n" + label_line(0), true,
       true},
      {21, define + "     Illegal array number ( =   42 ) requested\n" + label_line(0), true, true},
      {22,
       "     Storage allocation/release attempted for a non-\n     existing array (ABC)\n" +
           label_line(0),
       true, true},
      {23, "     Name requested for an illegal array number (=   42)\n" + label_line(0), true,
       true},
      {28, "     Attempt to retrieve an element from a non-existing\n     array (ABC)\n", true,
       true},
      {30, label_line(0), true, true},  // no body
      {5, label_line(0), false, true},  // below 11: no header, still counted
      {51, "     Occured for array  ABC\n", false, false},
      {60, label_line(0), false, false},
  };
  for (const DmsCase& c : cases) {
    // The count runs downwards. Starting at -2 rather than 0 shows that DMSERR subtracts one from
    // the caller's value instead of storing a fixed one: a counted code gives -3, and codes 51 and
    // 60 leave -2.
    std::int32_t count = -2;
    DMSERR(c.code, "ABC", 42, 0, kUnit, count);
    EXPECT_EQ(count, c.counted ? -3 : -2) << c.code;
    // Header and count are separate decisions: code 5 is counted but gets no header, while 51 and
    // 60 get neither.
    EXPECT_EQ(out.take(), (c.header ? error_header() : "") + c.text) << c.code;
  }
}

// Callers can rely on the count even with printing switched off. Codes 17 and -4 each subtract one
// and 51 does not, so three calls take the count from 0 to -2.
TEST_F(Reports, NamedArrayReporterCountsEvenWhenSilent) {
  for (std::int32_t lpu : {0, -1}) {
    std::int32_t count = 0;
    DMSERR(17, "ABC", 11, 3, lpu, count);
    DMSERR(51, "ABC", 0, 3, lpu, count);
    DMSERR(-4, "ABC", 0, 3, lpu, count);
    EXPECT_EQ(count, -2);
  }
  EXPECT_EQ(out.take(), "");
}

TEST_F(Reports, NamedArrayLabelLineAndFullName) {
  std::int32_t count = 0;
  // The eleven-character name must appear in full, without being cut or padded, and the nonzero
  // label is printed in the closing line.
  DMSERR(24, "LONGNAMEXYZ", 0, 123, kUnit, count);
  EXPECT_EQ(out.take(), error_header() +
                            "     Pointer requested for an undefined array (LONGNAMEXYZ)\n" +
                            label_line(123));
}

}  // namespace
}  // namespace keldar::dmstest
