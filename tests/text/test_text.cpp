/*
 * Checks routines on blank-padded text fields and the date and time routines. Positions count from
 * 1, and 0 means that no non-blank character was found. Helpers turn in-place results and
 * character words into strings that can be compared directly. The clock tests first set known
 * times, then read the real clock, where just ranges can be tested.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/workarray.h"
#include "support/clock.h"
#include "text/text.h"

namespace keldar::txt {
namespace {

// The reference for LASTNB. Since j is a position and the index is j - 1, the unsigned counter
// ends at 0 without wrapping round.
std::int32_t plain_last(std::string_view t) {
  for (std::size_t j = t.size(); j > 0; --j) {
    if (t[j - 1] != ' ') return static_cast<std::int32_t>(j);
  }
  return 0;
}

TEST(Lastnb, EdgeCases) {
  std::string name = "run7" + std::string(252, ' ');
  EXPECT_EQ(LASTNB(name), 4);
  EXPECT_EQ(LASTNB(std::string(256, ' ')), 0);
  EXPECT_EQ(LASTNB(""), 0);
  EXPECT_EQ(LASTNB("abc"), 3);
  EXPECT_EQ(LASTNB(std::string(255, ' ') + "x"), 256);
  // The length is given explicitly because a view made from the bare literal would end at the zero
  // byte.
  EXPECT_EQ(LASTNB(std::string_view("ab\0  ", 5)), 3);  // a zero byte is not blank
  EXPECT_EQ(LASTNB("ab\t "), 3);
  EXPECT_EQ(LASTNB("x"), 1);
  EXPECT_EQ(LASTNB(" "), 0);
}

// The probes never change the result: every length and every position of
// the last non-blank character against a plain backward scan.
TEST(Lastnb, ProbesAgreeWithAPlainScan) {
  for (std::size_t n = 0; n <= 300; ++n) {
    std::string t(n, ' ');
    EXPECT_EQ(LASTNB(t), 0);
    for (std::size_t last = 0; last < n; ++last) {
      t.assign(n, ' ');
      t[last] = 'x';
      // Varies the first character so that a non-blank far before the last one is tried too: last
      // = 6 puts 'y' in front, last = 4 a blank. For last = 0 the 'y' replaces the 'x', which is
      // still non-blank.
      t[0] = (last % 3 == 0) ? 'y' : ' ';
      ASSERT_EQ(LASTNB(t), plain_last(t)) << "n=" << n << " last=" << last;
    }
  }
}

TEST(Frstnb, EdgeCases) {
  EXPECT_EQ(FRSTNB("   x"), 4);
  EXPECT_EQ(FRSTNB("x  "), 1);
  EXPECT_EQ(FRSTNB(""), 0);
  EXPECT_EQ(FRSTNB("    "), 0);
  EXPECT_EQ(FRSTNB(std::string_view("  \0", 3)), 3);
}

// Works on a copy of the text. The span fixes the field's length, so the result is as long as the
// input, cut or padded with blanks.
std::string appstr(std::string text, std::string_view suffix) {
  APPSTR(std::span<char>(text.data(), text.size()), suffix);
  return text;
}

TEST(Appstr, EdgeCases) {
  // Dropping the two leading blanks makes just enough room: 3 + 4 characters fill the field of 7.
  EXPECT_EQ(appstr("  abc  ", ".dyn"), "abc.dyn");
  EXPECT_EQ(appstr("  abc       ", ".dyn"), "abc.dyn     ");
  EXPECT_EQ(appstr(std::string(256, ' '), ".dyn"), ".dyn" + std::string(252, ' '));
  const std::string span(250, 'p');
  // Six places are left of 256, so the suffix is cut to its first six characters.
  EXPECT_EQ(appstr(span + std::string(6, ' '), "_Glimtra.ts"), span + "_Glimt");
  EXPECT_EQ(appstr("ab  ", "cd  "), "abcd");  // the suffix's blanks are cut off too
  EXPECT_EQ(appstr("ab      ", "cd  "), "abcd    ");
  EXPECT_EQ(appstr("    ", "  xy  "), "  xy");  // a blank text becomes the suffix as given
  EXPECT_EQ(appstr("abcd", "xyz"), "abcd");     // a full field stays as it is
  EXPECT_EQ(appstr("", "xyz"), "");
  EXPECT_EQ(appstr("ab  ", ""), "ab  ");
}

TEST(Appstr, SuffixSharingTheTextsStorage) {
  std::string t = "ab      ";
  // The suffix is a view of the field's own first two characters, so moving or blanking the text
  // before the suffix is used could spoil it.
  APPSTR(std::span<char>(t.data(), t.size()), std::string_view(t.data(), 2));
  EXPECT_EQ(t, "abab    ");
}

// Joins the four bytes of each word in memory order, without any number conversion.
std::string words_text(const std::vector<std::int32_t>& w) {
  std::string s;
  for (std::int32_t v : w) {
    char b[4];
    std::memcpy(b, &v, 4);
    s.append(b, 4);
  }
  return s;
}

TEST(Clock, DateAndTimeWords) {
  struct Case {
    plat::DateTime t;
    const char* date;  // the words of DATSTR and TIMSTR
    const char* time;
  };
  // Each of the eight words holds one character followed by three blanks. The year gives its last
  // two digits, and single digits get a leading zero: 2011, 3, 5 becomes 11-03-05.
  const Case cases[] = {
      {{2011, 3, 5, 9, 7, 2},
       "1   1   -   0   3   -   0   5   ",
       "0   9   :   0   7   :   0   2   "},
      {{2000, 12, 31, 23, 59, 58},
       "0   0   -   1   2   -   3   1   ",
       "2   3   :   5   9   :   5   8   "},
  };
  testsupport::FixedClock clock;
  for (const Case& c : cases) {
    clock.set_now(c.t);
    std::int32_t y, mo, d, h, mi, s;
    DATTIM(y, mo, d, h, mi, s);
    EXPECT_EQ(y, c.t.year);
    EXPECT_EQ(mo, c.t.month);
    EXPECT_EQ(d, c.t.day);
    EXPECT_EQ(h, c.t.hour);
    EXPECT_EQ(mi, c.t.minute);
    EXPECT_EQ(s, c.t.second);
    std::vector<std::int32_t> words(8, 0);
    DATSTR(plat::IVec::of(words));
    EXPECT_EQ(words_text(words), c.date);
    // The same words are used again, so TIMSTR has to replace all eight characters of the date.
    TIMSTR(plat::IVec::of(words));
    EXPECT_EQ(words_text(words), c.time);
  }
}

TEST(Clock, RealClockGivesAPlausibleDate) {
  std::int32_t y, mo, d, h, mi, s;
  DATTIM(y, mo, d, h, mi, s);
  EXPECT_GE(y, 2000);
  EXPECT_GE(mo, 1);
  EXPECT_LE(mo, 12);
  EXPECT_GE(d, 1);
  EXPECT_LE(d, 31);
  EXPECT_LE(h, 23);
  EXPECT_LE(mi, 59);
  EXPECT_LE(s, 59);
}

}  // namespace
}  // namespace keldar::txt
