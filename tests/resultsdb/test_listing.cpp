// Texts one character per word: CH2INT, INT2CH and the two listings.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/workarray.h"
#include "resultsdb/listing.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace {

using keldar::plat::IVec;
using keldar::rdb::CH2INT;
using keldar::rdb::INT2CH;
using keldar::rdb::XWRI04_A;
using keldar::rdb::XWRI04_B;
using keldar::testsupport::UnitCapture;

// Tests the conversion between characters and arrays with one character code per word, and the two
// listings built on such rows. Texts go in through CH2INT or the block helper, are printed by
// XWRI04_A or XWRI04_B, and the captured output is compared with the expected lines. A 0 ends a
// row, and failures count ierr down. The listings differ in what they do to their input: XWRI04_B
// squeezes the rows in place, so the tests look at the array afterwards as well as at the text.
constexpr int kLu = 63;

// Gives a text a fixed width; one longer than n would be cut.
std::string pad(std::string s, std::size_t n) {
  s.resize(n, ' ');
  return s;
}

// A block of rows of `ndim` words from texts: codes, then zeros.
std::vector<std::int32_t> block(const std::vector<std::string>& rows, int ndim) {
  // Starting from zeros leaves the rest of a short row marked as unused; a text longer than ndim
  // is cut without a message.
  std::vector<std::int32_t> b(rows.size() * ndim, 0);
  for (std::size_t k = 0; k < rows.size(); ++k)
    for (std::size_t i = 0; i < rows[k].size() && i < static_cast<std::size_t>(ndim); ++i)
      b[k * ndim + i] = static_cast<unsigned char>(rows[k][i]);
  return b;
}

class Listing : public keldar::testsupport::ScratchTest {};

TEST_F(Listing, Ch2intCodesThenZeros) {
  const std::string text = pad(" Plot Unprocessd Time Series", 80);
  // Guards the figures below: the last letter at position 27 means 28 codes, then 52 zeros.
  ASSERT_EQ(text.find_last_not_of(' '), 27u);
  // Filled with -7, so a word that CH2INT does not write cannot pass for a 0.
  std::vector<std::int32_t> row(80, -7);
  std::int32_t ierr = 0;
  CH2INT(text, IVec::of(row), 80, 1, kLu, ierr);
  EXPECT_EQ(ierr, 0);
  for (int i = 0; i < 28; ++i) EXPECT_EQ(row[i], static_cast<unsigned char>(text[i])) << i;
  EXPECT_EQ(row[0], 32);
  EXPECT_EQ(row[5], 32);  // inner blank
  for (int i = 28; i < 80; ++i) EXPECT_EQ(row[i], 0) << i;
}

TEST_F(Listing, Ch2intSeveralTextsAndTooLong) {
  // The 15 characters are split evenly over the 3 texts, which makes each 5 wide, one more than
  // the rows can take.
  const std::string texts = pad("AB", 5) + pad("CDE", 5) + std::string(5, 'x');
  std::vector<std::int32_t> rows(12, -1);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  CH2INT(texts, IVec::of(rows), 4, 3, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  // The width of 5 alone is no error: "AB" and "CDE" fit once their trailing blanks are dropped.
  // Five letters do not fit into 4 words, and that row is set to zeros, not filled with a cut
  // text.
  EXPECT_EQ(rows, (std::vector<std::int32_t>{'A', 'B', 0, 0, 'C', 'D', 'E', 0, 0, 0, 0, 0}));
  EXPECT_EQ(out.text(),
            "\n\n   Error in routine *CH2INT*              \n"
            "\n\n   Character string longer than integer  array \n"
            "   Length of string :                         :          5\n"
            "   Length of array  :                         :          4\n");
}

TEST_F(Listing, Ch2int81Into80) {
  const std::string text(81, 'q');
  std::vector<std::int32_t> row(80, 0);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  CH2INT(text, IVec::of(row), 80, 1, kLu, ierr);
  // One letter too many is enough for a refusal, as there are no trailing blanks to drop.
  EXPECT_EQ(ierr, -1);
  const std::string t = out.text();
  EXPECT_NE(t.find("   Length of string :                         :         81\n"),
            std::string::npos);
  EXPECT_NE(t.find("   Length of array  :                         :         80\n"),
            std::string::npos);
}

TEST_F(Listing, Ch2intRowsBeyondTheArrayAreRefused) {
  std::vector<std::int32_t> row(10, 5);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  // The text itself would fit, but a row of 20 words does not fit into an array of 10. This is
  // found before anything is written, so the fives stay.
  CH2INT(pad("A", 20), IVec::of(row), 20, 1, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(row, std::vector<std::int32_t>(10, 5));
  EXPECT_EQ(out.text(),
            "\n\n   Error in routine *CH2INT*              \n"
            "\n\n   Integer array shorter than the rows        \n"
            "   Words required   :                         :         20\n"
            "   Length of array  :                         :         10\n");
}

TEST_F(Listing, Int2ch) {
  std::vector<std::int32_t> row = {72, 105, 0, 65};
  std::array<char, 8> s;
  s.fill('z');
  std::int32_t ierr = 0;
  // The conversion stops at the first 0, so the 65 behind it does not appear, and the rest of the
  // text is filled with blanks.
  INT2CH(s, IVec::of(row), 4, kLu, ierr);
  EXPECT_EQ(std::string(s.data(), 8), "Hi      ");
  EXPECT_EQ(ierr, 0);
  // Low 8 bits; at most the text's length; at most the array's length.
  row = {256 + 'A', 'B', 'C', 'D'};
  // The first word is 256 + 65 = 321, whose low 8 bits are 65 again, the letter A.
  std::array<char, 3> s3;
  INT2CH(s3, IVec::of(row), 4, kLu, ierr);
  EXPECT_EQ(std::string(s3.data(), 3), "ABC");
  // A count of 100 is harmless for the reading, as the array ends after 4 words.
  INT2CH(s, IVec::of(row), 100, kLu, ierr);
  EXPECT_EQ(std::string(s.data(), 8), "ABCD    ");
  EXPECT_EQ(ierr, 0);
}

TEST_F(Listing, Int2chIllegalLength) {
  std::vector<std::int32_t> row = {65};
  std::array<char, 4> s;
  s.fill('z');
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  INT2CH(s, IVec::of(row), 0, kLu, ierr);
  INT2CH(s, IVec::of(row), -3, kLu, ierr);
  EXPECT_EQ(ierr, -2);
  // The text is blanked even when the length is refused, so none of the old z remain.
  EXPECT_EQ(std::string(s.data(), 4), "    ");
  EXPECT_EQ(out.text(),
            "\n\n   Error in routine *INT2CH*              \n"
            "\n\n   Inpus string has illegal length            :         0\n"
            "\n\n   Error in routine *INT2CH*              \n"
            "\n\n   Inpus string has illegal length            :        -3\n");
}

TEST_F(Listing, NumberedListSqueezesInPlace) {
  auto b = block({"A   B", "   Node 12   dx", "", "Node 13 dy"}, 16);
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  // A run of blanks becomes a single blank, at the start of a row too: the three blanks before
  // "Node 12" are printed as one, after the two that belong to the number column.
  XWRI04_B(IVec::of(b), 16, 4, kLu, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(out.text(),
            "     1 :  A B\n"
            "     2 :   Node 12 dx\n"
            "     3 :  \n"
            "     4 :  Node 13 dy\n");
  std::vector<std::int32_t> row1(b.begin(), b.begin() + 16);
  std::vector<std::int32_t> want = block({"A B"}, 16);
  // After squeezing, the row is filled up with blanks (32), not with the zeros it had before; the
  // empty row turns into 16 blanks in the same way.
  for (int i = 3; i < 16; ++i) want[i] = 32;
  EXPECT_EQ(row1, want);
  std::vector<std::int32_t> row3(b.begin() + 32, b.begin() + 48);
  EXPECT_EQ(row3, std::vector<std::int32_t>(16, 32));
}

TEST_F(Listing, DataBlockHeaderAndRows) {
  std::vector<std::string> lines = {" Plot Unprocessd Time Series", " Plot Frequency Distribution",
                                    " Plot ????", " Plot ????", " Plot ????"};
  std::vector<std::int32_t> b(5 * 80);
  std::int32_t ierr = 0;
  for (int k = 0; k < 5; ++k)
    CH2INT(pad(lines[k], 80), IVec::of(b).sub(k * 80 + 1, 80), 80, 1, kLu, ierr);
  UnitCapture out(kLu);
  XWRI04_A(IVec::of(b), 80, 5, kLu, ierr);
  EXPECT_EQ(ierr, 0);
  // The length in the header is that of the longest row without its trailing blanks, here 28, not
  // the 80 words of a row. Shorter rows are printed without padding.
  EXPECT_EQ(out.text(),
            "$DATA  5 CHARACTER* 28\n"
            " Plot Unprocessd Time Series\n"
            " Plot Frequency Distribution\n"
            " Plot ????\n Plot ????\n Plot ????\n");
}

TEST_F(Listing, EmptyBlockAndQuietUnit) {
  std::vector<std::int32_t> none;
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  XWRI04_A(IVec::of(none), 80, 0, kLu, ierr);
  XWRI04_B(IVec::of(none), 80, 0, kLu, ierr);
  // Without rows XWRI04_A still writes its header, while XWRI04_B writes nothing.
  EXPECT_EQ(out.text(), "$DATA  0 CHARACTER*  0\n");
  // No rows is no rows whatever the row length or a negative count says.
  XWRI04_A(IVec::of(none), 300, 0, kLu, ierr);
  XWRI04_A(IVec::of(none), 80, -2, kLu, ierr);
  XWRI04_B(IVec::of(none), 80, -2, kLu, ierr);
  EXPECT_EQ(out.text(), "$DATA  0 CHARACTER*  0\n$DATA  0 CHARACTER*  0\n$DATA -2 CHARACTER*  0\n");
  EXPECT_EQ(ierr, 0);
  auto b = block({"A   B"}, 8);
  auto before = b;
  // On unit 5 nothing is done at all: the row even keeps its three blanks, so the squeezing
  // depends on the unit too.
  XWRI04_B(IVec::of(b), 8, 1, 5, ierr);
  XWRI04_A(IVec::of(b), 8, 1, 5, ierr);
  EXPECT_EQ(b, before);
  EXPECT_EQ(ierr, 0);
}

TEST_F(Listing, RowsThatCannotBeListed) {
  std::vector<std::int32_t> wide(2 * 257, 'x');
  auto before = wide;
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  // 256 words is the longest row the listing can take. The refusal comes before the first row is
  // squeezed, so the array is unchanged.
  XWRI04_B(IVec::of(wide), 257, 2, kLu, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(wide, before);
  // More rows than the array holds.
  std::vector<std::int32_t> small(10, 'y');
  // 3 rows of 5 words need 15 words and the array has 10.
  XWRI04_A(IVec::of(small), 5, 3, kLu, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(small, std::vector<std::int32_t>(10, 'y'));
  // Rows of no words: INT2CH refuses, then the listing's banner.
  XWRI04_B(IVec::of(small), 0, 1, kLu, ierr);
  // Two messages are printed, by INT2CH and by the listing, but the flag goes down by one only.
  EXPECT_EQ(ierr, -3);
  EXPECT_EQ(out.text(),
            "\n  *** ERROR IN XWRI04_B ***\n"
            "\n      Row longer than the listing buffer  :       257\n"
            "      Longest row that can be listed      :       256\n"
            "\n  *** ERROR IN XWRI04_A ***\n"
            "\n      Rows of the block                   :         3\n"
            "      Words per row                       :         5\n"
            "      Words in the array                  :        10\n"
            "\n\n   Error in routine *INT2CH*              \n"
            "\n\n   Inpus string has illegal length            :         0\n"
            "\n  *** ERROR IN XWRI04_B ***\n");
}

TEST_F(Listing, FullWidthRowsAndOddCodes) {
  // A row of 256 words without a 0 and codes outside printable ASCII.
  std::vector<std::int32_t> b(256, 'w');
  // A tab, in a row that fills the buffer exactly: 1 + 254 + 1 = 256 characters, with the last one
  // an e to show that the end is not lost.
  b[0] = 9;
  b[255] = 'e';
  UnitCapture out(kLu);
  std::int32_t ierr = 0;
  XWRI04_A(IVec::of(b), 256, 1, kLu, ierr);
  EXPECT_EQ(ierr, 0);
  std::string want = "$DATA  1 CHARACTER*256\n\t" + std::string(254, 'w') + "e\n";
  EXPECT_EQ(out.text(), want);
}

}  // namespace

namespace {

// The C1 controls (U+0080..U+009F in UTF-8, two bytes each) are hidden
// like the C0 controls, one '?' each; other characters of two bytes, a
// lone byte and a cut sequence are shown as they are.
TEST_F(Listing, C1ControlsAreShownAsOneQuestionMarkOnTheConsole) {
  // The literal is split after \x9b because a hex escape takes in all hex digits that follow, and
  // the 2 would become part of it. In the third case \xc2 is followed by \x7f, which is no
  // sequence of two bytes, so the first byte stays and only the second becomes '?'.
  const struct {
    std::string text, shown;
  } cases[] = {
      {"a\xc2\x9b"
       "2Jb",
       "a?2Jb"},                            // CSI
      {"\xc2\x80\xc2\x85\xc2\x9f", "???"},  // the first, NEL, the last
      {"\xc2\xa0\xc3\xbc\xc2\x7f", "\xc2\xa0\xc3\xbc\xc2?"},
      {"\x9b\xc2", "\x9b\xc2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keldar::rdb::shown_on_console(c.text), c.shown) << c.text;
    std::vector<std::int32_t> b = block({c.text}, 16);
    // The capture must be on the console unit, as the replacement is made only there.
    UnitCapture out(keldar::plat::kConsoleOut);
    std::int32_t ierr = 0;
    XWRI04_B(IVec::of(b), 16, 1, keldar::plat::kConsoleOut, ierr);
    EXPECT_EQ(out.text(), "     1 :  " + c.shown + "\n") << c.text;
  }
}

// On the console a listed text shows its control bytes as '?' (a tab
// stays); on any other unit, and in the rows, the bytes stay as they are.
TEST_F(Listing, ControlBytesAreShownAsQuestionMarksOnTheConsole) {
  const std::vector<std::string> rows = {std::string("A\x1b[2JB"), std::string("C\tD"),
                                         std::string("E\x7f"
                                                     "F\x01G\x1f")};
  const std::string kept =
      "     1 :  A\x1b[2JB\n     2 :  C\tD\n     3 :  E\x7f"
      "F\x01G\x1f\n";
  const std::string shown = "     1 :  A?[2JB\n     2 :  C\tD\n     3 :  E?F?G?\n";
  // Word 256 has the low byte 0: a zero byte in the text.
  std::vector<std::int32_t> zero = {'Z', 256, 'z'};
  for (const int unit : {kLu, keldar::plat::kConsoleOut}) {
    std::vector<std::int32_t> b = block(rows, 8);
    UnitCapture out(unit);
    std::int32_t ierr = 0;
    XWRI04_B(IVec::of(b), 8, 3, unit, ierr);
    XWRI04_A(IVec::of(zero), 3, 1, unit, ierr);
    EXPECT_EQ(ierr, 0);
    // The length 3 is given because the zero byte would otherwise end the string after Z.
    const std::string zero_row = unit == kLu ? std::string("Z\0z", 3) : "Z?z";
    EXPECT_EQ(out.text(),
              (unit == kLu ? kept : shown) + "$DATA  1 CHARACTER*  3\n" + zero_row + "\n")
        << unit;
    // Squeezed (padded with blanks), the bytes unchanged.
    EXPECT_EQ(b, block({pad(rows[0], 8), pad(rows[1], 8), pad(rows[2], 8)}, 8)) << unit;
    EXPECT_EQ(zero[1], 256) << unit;
  }
}

}  // namespace
