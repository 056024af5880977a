// Named arrays: the name table, packing, numbering, lookups and release.
#include <array>
#include <cctype>
#include <cstdint>
#include <string>

#include "dms_fixture.h"

namespace keldar::dmstest {
namespace {

using namespace keldar::dms;

// Exercises named arrays on top of the numbered book-keeping: a name is packed into two integers,
// kept in a table inside the work array, and looked up again to define, locate, query or release
// an array. A test opens a fresh work array, activates names, runs the calls, then compares return
// values, raw table words and printed messages. The error count read through DMSIER goes down by
// one for a reported failure and starts again at zero when names() reopens the DMS, so expected
// counts depend on the order of calls. Activation has to come before storage is reserved, and
// array numbers for names run from 11 to kSlots.
constexpr std::int32_t kSlots = 20;  // n = 61; the name table takes 61..100

// The name table holds two words per array number, so number i owns entries 2i-1 and 2i and 20
// slots need 40 words. Numbers below 11 cannot be named, which leaves their entries free for
// control values: entry 1 is the next number for implicit numbering and entry 3 the highest number
// named so far.
class Names : public DmsTest {
 protected:
  // A DMS of 20 slots in 400 words with names active.
  void names(std::int32_t iopt, std::int32_t icase = 0, std::int32_t iext = 0) {
    open(400, -kSlots, iext);
    DMSANN(wa, iopt, icase, 0);
    // A fatal assertion returns from this helper but not from the test that called it, so the test
    // body still runs after a failed setup.
    ASSERT_EQ(DMSIER(wa), 0);
    ASSERT_EQ(out.take(), "");
  }
  std::string name_of(std::int32_t i, std::int32_t& nch) {
    std::array<char, 8> buf;
    // The filler makes a position that DMSNAM leaves unwritten show up as '#' instead of passing
    // for a blank.
    buf.fill('#');
    DMSNAM(wa, i, 0, buf, nch);
    return std::string(buf.data(), buf.size());
  }
  // Reads one table word by its 1-based entry number, not by array number; entry(3), for example,
  // is word 63 in the basic layout.
  std::int32_t entry(std::int32_t k) const { return name_table(wa)(k); }
};

// The tests expect no label line directly after this text; DMSMOD, for one, has no label argument
// to print.
std::string corrupt_line() { return "     The DMS \"book-keeping-system\" (MCM) is corrupt\n"; }

// ---- Activation ------------------------------------------------------------

TEST_F(Names, ActivationPlacesAZeroedTable) {
  names(1, 1);
  // The address table starts after two tables of 20 words, so its entry 5 is word 40 + 5 = 45. It
  // holds the start of the name table, and zero there means that names are not active.
  EXPECT_EQ(w(45), 61);  // address-table entry 5
  EXPECT_EQ(first_free(), 101);
  EXPECT_EQ(w(2), 100);          // book-keeping words, name table included
  EXPECT_EQ(DMSSTA(wa, 6), 61);  // the high-water mark is not changed
  EXPECT_EQ(DMSSTA(wa, 7), 11);
  EXPECT_EQ(DMSSTA(wa, 8), 1);
  EXPECT_EQ(DMSSTA(wa, 9), 10);
  // The check starts at word 64 because the first three words of the table belong to the control
  // entries. Word 101 must still hold the junk value, which shows that the clearing stops at the
  // end of the table.
  for (int k = 64; k <= 100; ++k) EXPECT_EQ(w(k), 0) << k;  // zeroed in no-zero mode
  EXPECT_EQ(w(101), kJunk);
  EXPECT_EQ(name_table(wa).size(), 40);
}

TEST_F(Names, ActivationOutOfOrder) {
  // The block has no label line although the calls pass label 9.
  const std::string block = error_header() +
                            "     Subroutine DMSANN is called out of order\n"
                            "     (or the DMS \"book-keeping-system\" is corrupt)\n";
  names(0);
  // The refused second call must leave the first table in place and reserve no further words,
  // hence the unchanged first free word 101.
  DMSANN(wa, 0, 0, 9);  // a second time
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(), block);
  EXPECT_EQ(first_free(), 101);

  open(400, -kSlots);  // after storage has been reserved
  // The name table has to lie directly behind the book-keeping words, where an array now has its
  // storage, so activation is refused and the address entry stays zero.
  def_all(11, 1, 1);
  DMSANN(wa, 0, 0, 9);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(w(45), 0);
  EXPECT_EQ(out.take(), block);

  // Without a DMS the word that would be the address entry must keep its junk value: the call may
  // not write into a block it does not recognize.
  make_block(400);  // no DMS at all
  DMSANN(wa, 0, 0, 9);
  EXPECT_EQ(w(45), kJunk);
}

TEST_F(Names, ActivationWithoutRoom) {
  // The book-keeping takes words 1 to 60 and the table needs 61 to 100, so 80 words fall short by
  // 20. The refusal must leave both the address entry and the first free word as they were.
  open(80, -kSlots);  // the table would end at word 100
  DMSANN(wa, 1, 0, 6);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(w(45), 0);
  EXPECT_EQ(first_free(), 61);
  EXPECT_EQ(out.take(), error_header() +
                            "     The DMS \"book-keeping-system\" exceeds available\n"
                            "     storage space in work array by     20 words\n" +
                            label_line(6));
}

// ---- Packing -------------------------------------------------------------

struct PackCase {
  const char* name;
  std::int32_t fold, n1, n2;
};

// A character becomes its ASCII code minus 30, written as two decimal digits, four characters to a
// word and filled from the left. M is 77 and gives 47, S gives 53, T 54 and R 52, hence 47535452;
// the U that remains gives 55 and three zero groups in the second word. A zero group marks the
// end, and the highest printable character, '~', gives 126 - 30 = 96, so two digits are enough.
TEST_F(Names, PackingTwoDigitsPerCharacter) {
  const PackCase cases[] = {
      {"MSTRU", 0, 47535452, 55000000},
      {"mstru", 1, 47535452, 55000000},
      {"mstru", 0, 79858684, 87000000},
      {"A", 0, 35000000, 0},
      {"ABCDEFGH", 0, 35363738, 39404142},
      {"", 0, 0, 0},
      {"!", 0, 3000000, 0},
      {"~~~~~~~~", 1, 96969696, 96969696},
      {"all_ts", 1, 35464665, 54530000},
  };
  for (const PackCase& c : cases) {
    names(0, c.fold);
    // Starting from -1 shows that both words are really written, also where the expected value is
    // zero.
    std::int32_t n1 = -1, n2 = -1;
    NAMPAK(wa, c.name, 0, n1, n2);
    EXPECT_EQ(n1, c.n1) << c.name;
    EXPECT_EQ(n2, c.n2) << c.name;
    EXPECT_EQ(DMSIER(wa), 0);
    std::array<char, 8> back;
    std::int32_t nch = -1;
    NAMUNP(wa, n1, n2, 0, back, nch);
    // Folding happens while packing, so the original case is gone and the name comes back in upper
    // case. Characters without a case, such as '_' and '~', come back unchanged.
    std::string want = c.name;
    if (c.fold)
      for (char& ch : want) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(std::string(back.data(), static_cast<std::size_t>(nch)), want);
    EXPECT_EQ(std::string(back.data() + nch, 8 - static_cast<std::size_t>(nch)),
              std::string(8 - static_cast<std::size_t>(nch), ' '));
  }
  EXPECT_EQ(out.take(), "");
}

// Nine characters do not fit into two words. A blank, a tab, DEL and bytes above 127 are refused
// too, and both words come back as zero so that no partly packed name is left. The message repeats
// the name as it was given, unprintable bytes included.
TEST_F(Names, PackingRefusesLongNamesAndIllegalCharacters) {
  struct Bad {
    std::string name;
    std::string body;
  };
  const Bad cases[] = {
      {"ABCDEFGHI", "     Array name  ABCDEFGHI  is too long\n"},
      {"MS TRU", "     Illegal character encountered in array name  MS TRU\n"},
      {"A\tB", "     Illegal character encountered in array name  A\tB\n"},
      {"\x7f", "     Illegal character encountered in array name  \x7f\n"},
      {"\xc3\xa9", "     Illegal character encountered in array name  \xc3\xa9\n"},
  };
  for (const Bad& c : cases) {
    names(0);
    std::int32_t n1 = -1, n2 = -1;
    NAMPAK(wa, c.name, 3, n1, n2);
    EXPECT_EQ(n1, 0);
    EXPECT_EQ(n2, 0);
    EXPECT_EQ(DMSIER(wa), -1);
    EXPECT_EQ(out.take(), error_header() + c.body + label_line(3));
  }
}

TEST_F(Names, UnpackingStopsAtZeroOrIllegalGroups) {
  names(0);
  std::array<char, 8> buf;
  std::int32_t nch = 0;
  // The word splits into groups 47, 00, 00 and 53. The zero after M ends the whole name, so
  // neither the later 53 nor the second word adds a character.
  NAMUNP(wa, 47000053, 35000000, 0, buf, nch);  // a zero group ends the name
  EXPECT_EQ(nch, 1);
  EXPECT_EQ(std::string(buf.data(), 8), "M       ");
  NAMUNP(wa, 47535452, -1, 0, buf, nch);  // a second word not positive: ignored
  EXPECT_EQ(nch, 4);
  EXPECT_EQ(DMSIER(wa), 0);
  // Group 35 gives A, then group 01 gives code 31, below the printable range. The character
  // already decoded is kept and the error is counted.
  NAMUNP(wa, 35010000, 0, 2, buf, nch);  // group 01: character code 31
  EXPECT_EQ(nch, 1);
  // Only the three lower groups are cut to two digits. The leading one is the number divided by
  // 1,000,000, here 2000, and adding 30 gives the 2030 in the message.
  NAMUNP(wa, 2'000'000'000, 0, 0, buf, nch);  // the leading group keeps all digits
  EXPECT_EQ(nch, 0);
  EXPECT_EQ(std::string(buf.data(), 8), "        ");
  EXPECT_EQ(DMSIER(wa), -2);
  EXPECT_EQ(out.take(), error_header() +
                            "     Illegal \"character number\" ( =        31 ) encountered\n"
                            "     during conversion from numbers to name - corrupt data?\n" +
                            label_line(2) + error_header() +
                            "     Illegal \"character number\" ( =      2030 ) encountered\n"
                            "     during conversion from numbers to name - corrupt data?\n" +
                            label_line(0));
  std::array<char, 3> small;  // never written beyond the buffer
  // Five characters are packed but the buffer takes three, so the result is cut to ABC and nch
  // gives the number stored, not the length of the full name.
  NAMUNP(wa, 35363738, 39000000, 0, small, nch);
  EXPECT_EQ(nch, 3);
  EXPECT_EQ(std::string(small.data(), 3), "ABC");
}

// ---- Definition ----------------------------------------------------------

TEST_F(Names, BadNameIsReportedOnceWithFollowUp) {
  names(1);
  DMSDEF(wa, "ABCDEFGHI", 0, 1, 1, 4);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(), error_header() + "     Array name  ABCDEFGHI  is too long\n" +
                            label_line(4) + "     Occured for array  ABCDEFGHI\n");
  DMSDEF(wa, "A B", 0, 1, 1, 4);
  EXPECT_EQ(DMSIER(wa), -2);
  EXPECT_EQ(out.take(), error_header() + "     Illegal character encountered in array name  A B\n" +
                            label_line(4) + "     Occured for array  A B\n");
  EXPECT_EQ(entry(1), 11);  // nothing defined
  EXPECT_EQ(S(11), 0);
}

// Number 0 asks for the next free number. Ten names use up 11 to 20, and the dimension, set equal
// to the expected number, shows that each definition landed in its own slot. The eleventh request
// would need number 21 and is refused.
TEST_F(Names, ImplicitNumberingRunsOutWithCode18) {
  names(1);
  for (int i = 11; i <= kSlots; ++i) {
    const std::string name = "A" + std::to_string(i);
    DMSDEF(wa, name, 0, i, 1, 0);
    EXPECT_EQ(DMSNUM(wa, name, 0), i);
    EXPECT_EQ(D(i), i);
  }
  EXPECT_EQ(entry(3), kSlots);
  EXPECT_EQ(DMSIER(wa), 0);
  DMSDEF(wa, "X", 0, 1, 1, 0);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(),
            error_header() + "     Array  X  cannot be defined/redefined\n" +
                "     Maximum number of data arrays ( =  20 ) has alreadybeen defined\n" +
                label_line(0));
}

struct DefCase {
  const char* what;
  std::int32_t iopt;
  std::int32_t inum;
  std::string body;  // after the define line
};

// Number 0 needs implicit numbering, and a number not yet defined needs explicit numbering. A
// number outside 11 to 20 gets its own message, even under implicit numbering as with 21. The name
// must stay unknown after any of these failures.
TEST_F(Names, NumberingModeFailures) {
  const DefCase cases[] = {
      {"implicit request under explicit numbering", 0, 0,
       "     Implicit numbering is requested, but not specified\n"},
      {"new number under implicit numbering", 1, 12,
       "     Explicit numbering is requested, but not specified\n"},
      {"number 10", 0, 10, "     Illegal array number ( =   10 ) requested\n"},
      {"number above L", 1, 21, "     Illegal array number ( =   21 ) requested\n"},
      {"negative number", 0, -3, "     Illegal array number ( =   -3 ) requested\n"},
  };
  for (const DefCase& c : cases) {
    names(c.iopt);
    DMSDEF(wa, "NEW", c.inum, 4, 1, 7);
    EXPECT_EQ(DMSIER(wa), -1) << c.what;
    EXPECT_EQ(DMSNUM(wa, "NEW", 0), 0) << c.what;
    EXPECT_EQ(out.take(), error_header() + "     Array  NEW  cannot be defined/redefined\n" +
                              c.body + label_line(7))
        << c.what;
  }
}

TEST_F(Names, ExistingArrayIsRedefinedByNumberInBothModes) {
  for (std::int32_t iopt : {0, 1}) {
    names(iopt);
    // The array gets number 11 in both modes: picked by the table under implicit numbering, given
    // by the caller otherwise. After that a call with number 11 is accepted even under implicit
    // numbering, because it refers to an existing array.
    DMSDEF(wa, "P", iopt == 1 ? 0 : 11, 4, 1, 0);
    ASSERT_EQ(DMSNUM(wa, "P", 0), 11);
    DMSDEF(wa, "P", 11, 9, 2, 0);
    EXPECT_EQ(D(11), 9);
    EXPECT_EQ(S(11), 2);
    DMSDEF(wa, "Q", 11, 9, 2, 0);  // a new name renames it
    EXPECT_EQ(DMSNUM(wa, "P", 0), 0);
    EXPECT_EQ(DMSNUM(wa, "Q", 0), 11);
    EXPECT_EQ(DMSIER(wa), 0);
    EXPECT_EQ(out.take(), "");
  }
}

// The three refusals print the same block because it names the holder of the name, number 11, and
// not the number that was asked for.
TEST_F(Names, DuplicateNameIsRefusedWithTheFirstNumber) {
  const std::string block = error_header() + "     Array  P  cannot be defined/redefined\n" +
                            "     The array name already exists (for array no.   11)\n" +
                            label_line(0);
  names(0);
  DMSDEF(wa, "P", 11, 1, 1, 0);
  DMSDEF(wa, "P", 12, 1, 1, 0);  // new array
  EXPECT_EQ(out.take(), block);
  DMSDEF(wa, "R", 12, 1, 1, 0);
  // The refusal comes before the old name is replaced, so number 12 can still be found as R.
  DMSDEF(wa, "P", 12, 1, 1, 0);  // renaming an existing array
  EXPECT_EQ(out.take(), block);
  EXPECT_EQ(DMSNUM(wa, "R", 0), 12);
  names(1);
  DMSDEF(wa, "P", 0, 1, 1, 0);
  DMSDEF(wa, "P", 0, 1, 1, 0);
  EXPECT_EQ(out.take(), block);
  // The first definition moved the next number from 11 to 12; the refused one must not use up
  // another.
  EXPECT_EQ(entry(1), 12);
  EXPECT_EQ(DMSIER(wa), -1);
}

TEST_F(Names, LowerLevelDefinitionFailure) {
  names(0);
  DMSDEF(wa, "P", 11, 2, 1, 5);
  DMSPTR(wa, "P", 0);
  // Redefinition is possible only until storage is reserved, and the DMSPTR call has just reserved
  // it. The old dimension 2 must survive the refusal.
  DMSDEF(wa, "P", 11, 3, 1, 5);  // storage is reserved: MCMDEF refuses
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(D(11), 2);
  EXPECT_EQ(out.take(), error_header() +
                            "     Attempt to redefine an array ( no.   11 ) for which\n"
                            "     primary storage is already reserved\n" +
                            label_line(5) + "     Occured for array  P\n");
  names(1);
  // Zero words per element make MCMDEF fail before the name is entered, so the next number stays
  // 11 and the name stays unknown.
  DMSDEF(wa, "P", 0, 2, 0, 5);  // implicit: MCMDEF's message stands alone
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(entry(1), 11);
  EXPECT_EQ(DMSNUM(wa, "P", 0), 0);
  EXPECT_EQ(out.take(), error_header() +
                            "     Illegal number of words per element ( =   0 )\n"
                            "     specified for array number   11\n" +
                            label_line(5));
}

TEST_F(Names, RenamingAnArrayDefinedByNumberMakesItFindable) {
  names(0);
  std::int32_t ierr = 0;
  // An array defined by number has storage data but no name. Naming it afterwards must also raise
  // entry 3 to 15, since lookups do not search beyond that entry.
  MCMDEF(wa, 15, 3, 1, 0, ierr);  // defined without a name
  DMSDEF(wa, "LATE", 15, 3, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "LATE", 0), 15);
  EXPECT_EQ(entry(3), 15);
}

// With folding on, the name given to a lookup is folded just like the stored one, so any mix of
// case finds the array. With folding off, MSTRU and mstru are different names.
TEST_F(Names, CaseFolding) {
  names(1, 1);
  DMSDEF(wa, "mstru", 0, 3, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "MSTRU", 0), 11);
  EXPECT_EQ(DMSINF(wa, "MsTrU", 1), 3);
  std::int32_t nch = 0;
  EXPECT_EQ(name_of(11, nch), "MSTRU   ");
  EXPECT_EQ(nch, 5);
  names(1, 0);
  DMSDEF(wa, "mstru", 0, 3, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "MSTRU", 0), 0);
  EXPECT_EQ(DMSNUM(wa, "mstru", 0), 11);
}

// ---- Pointers, lookups, queries ------------------------------------------

TEST_F(Names, PointerReservesOnFirstRequest) {
  names(0);
  DMSDEF(wa, "I1", 11, 3, 1, 0);
  DMSDEF(wa, "D2", 12, 2, 2, 0);
  EXPECT_EQ(DMSINF(wa, "D2", 3), 0);
  EXPECT_EQ(DMSPTR(wa, "I1", 0), 101);
  // I1 takes words 101 to 103. Two-word elements have to start at an odd word, so D2 begins at
  // 105. The pointer counts in elements of the array's own size: (105 - 1) / 2 + 1 = 53.
  EXPECT_EQ(DMSPTR(wa, "D2", 0), 53);  // words 105..108: 104 stays unused
  EXPECT_EQ(DMSINF(wa, "D2", 3), 105);
  EXPECT_EQ(DMSPTR(wa, "D2", 0), 53);  // again: no warning
  EXPECT_EQ(DMSIER(wa), 0);
  EXPECT_EQ(out.take(), "");
}

TEST_F(Names, PointerFailures) {
  names(0);
  DMSPTR(wa, "NOPE", 3);
  EXPECT_EQ(out.take(), error_header() + "     Pointer requested for an undefined array (NOPE)\n" +
                            label_line(3));
  // The array would run from word 101 to word 1100, which is 700 words beyond the 400 available.
  DMSDEF(wa, "BIG", 11, 1000, 1, 0);
  EXPECT_EQ(DMSPTR(wa, "BIG", 3), 0);
  EXPECT_EQ(out.take(), error_header() +
                            "     Available primary (\"core\") storage (of     400 words)\n"
                            "     exceeded (by    700 words) for array number   11\n" +
                            label_line(3) + "     Occured for array  BIG\n");
  DMSDEF(wa, "D", 12, 2, 2, 0);
  // The offset 102 - 1 = 101 is not a multiple of two, so no whole element index can describe this
  // address.
  MCMPUT(wa, 8, 12, 102);  // an address that does not suit two-word elements
  EXPECT_EQ(DMSPTR(wa, "D", 3), 0);
  EXPECT_EQ(out.take(),
            error_header() + "     Inconsistent (corrupt) DMS-info for array D\n" + label_line(3));
  EXPECT_EQ(DMSIER(wa), -3);
  // Entries that would put the array past the end of the work array.
  const std::pair<int, std::int32_t> bad[] = {{8, 399}, {6, 1'000'000}, {6, -1}, {7, -2}};
  for (auto [table, value] : bad) {
    names(0);
    DMSDEF(wa, "D", 12, 2, 2, 0);
    ASSERT_EQ(DMSPTR(wa, "D", 0), 51);
    MCMPUT(wa, table, 12, value);
    EXPECT_EQ(DMSPTR(wa, "D", 3), 0) << table;
    EXPECT_EQ(DMSIER(wa), -1) << table;
    EXPECT_EQ(out.take(), error_header() + "     Inconsistent (corrupt) DMS-info for array D\n" +
                              label_line(3));
  }
}

// Queries must neither print nor count, even for names that cannot be packed. An earlier failure
// sets the count to -1 first, so a reset to zero would be noticed as well as a further decrease.
// The message unit must also read the same afterwards.
TEST_F(Names, InformationIsSilentAndUncounted) {
  names(0, 0, 1);  // extended layout: n = 101, names at 101..140
  DMSDEF(wa, "ARR", 13, 6, 2, 0);
  MCMPUT(wa, 9, 13, 444);
  MCMPUT(wa, 10, 13, 555);
  DMSPTR(wa, "ARR", 0);
  std::int32_t ierr = 0;
  MCMDEF(wa, 9, 1, 1, 0, ierr);  // a failure before: the count is -1
  (void)out.take();
  // Codes 1 to 3 give dimension, words per element and address, while 4 and 5 give the auxiliary
  // entries of the extended layout. Other codes give 0, whereas an unknown or unusable name gives
  // -1.
  const std::pair<std::int32_t, std::int32_t> codes[] = {{1, 6},   {2, 2}, {3, 141}, {4, 444},
                                                         {5, 555}, {0, 0}, {6, 0}};
  for (auto [code, want] : codes) EXPECT_EQ(DMSINF(wa, "ARR", code), want) << code;
  for (const char* bad : {"", "NOPE", "ABCDEFGHI", "A B"}) EXPECT_EQ(DMSINF(wa, bad, 1), -1);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(DMSSTA(wa, 2), kUnit);
  EXPECT_EQ(out.take(), "");
  names(0);  // basic layout: no auxiliary entries
  DMSDEF(wa, "ARR", 13, 6, 2, 0);
  EXPECT_EQ(DMSINF(wa, "ARR", 4), 0);
  EXPECT_EQ(DMSINF(wa, "ARR", 5), 0);
}

TEST_F(Names, EmptyNameMatchesTheLowestUnnamedNumber) {
  names(0);
  EXPECT_EQ(DMSNUM(wa, "", 0), 0);  // nothing named yet
  DMSDEF(wa, "A", 11, 1, 1, 0);
  DMSDEF(wa, "C", 13, 1, 1, 0);
  // An empty name packs to two zero words, which equal the entries of an unnamed number. The
  // search covers 11 to 13, the highest number named, and finds 12; once 12 has a name the result
  // is 0, although 14 and above are still unnamed.
  EXPECT_EQ(DMSNUM(wa, "", 0), 12);
  DMSDEF(wa, "B", 12, 1, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "", 0), 0);
  EXPECT_EQ(DMSNUM(wa, "UNKNOWN", 0), 0);
  EXPECT_EQ(DMSIER(wa), 0);
  EXPECT_EQ(out.take(), "");
  EXPECT_EQ(DMSNUM(wa, "TOOLONGNAME", 8), 0);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(), error_header() + "     Array name  TOOLONGNAME  is too long\n" +
                            label_line(8) + "     Occured for array  TOOLONGNAME\n");
}

TEST_F(Names, NameOfANumber) {
  names(0);
  DMSDEF(wa, "ALL_TS", 11, 1, 1, 0);
  DMSDEF(wa, "ABCDEFGH", 14, 1, 1, 0);
  std::int32_t nch = -1;
  EXPECT_EQ(name_of(11, nch), "ALL_TS  ");
  EXPECT_EQ(nch, 6);
  EXPECT_EQ(name_of(14, nch), "ABCDEFGH");
  EXPECT_EQ(nch, 8);
  EXPECT_EQ(name_of(12, nch), "        ");  // never named
  EXPECT_EQ(nch, 0);
  EXPECT_EQ(name_of(20, nch), "        ");
  EXPECT_EQ(DMSIER(wa), 0);
  EXPECT_EQ(out.take(), "");
  // Numbers 10 and 21 lie just outside the range 11 to 20. They are errors, unlike 12 and 20
  // above, which are valid numbers without a name.
  EXPECT_EQ(name_of(10, nch), "        ");
  EXPECT_EQ(name_of(21, nch), "        ");
  EXPECT_EQ(DMSIER(wa), -2);
  EXPECT_EQ(out.take(),
            error_header() + "     Name requested for an illegal array number (=   10)\n" +
                label_line(0) + error_header() +
                "     Name requested for an illegal array number (=   21)\n" + label_line(0));
  // Entry 2 * 12 - 1 = 23 is the first word of number 12. Its groups 35 and 36 give A and B, and
  // group 01 then stops the decoding; the follow-up line shows the part decoded so far.
  name_table(wa).set(2 * 12 - 1, 35360100);  // "AB" then an illegal group
  EXPECT_EQ(name_of(12, nch), "AB      ");
  EXPECT_EQ(nch, 2);
  EXPECT_EQ(DMSIER(wa), -3);
  EXPECT_EQ(out.take(), error_header() +
                            "     Illegal \"character number\" ( =        31 ) encountered\n"
                            "     during conversion from numbers to name - corrupt data?\n" +
                            label_line(0) + "     Occured for array  AB\n");
}

TEST_F(Names, ReleaseKeepsNameAndNumber) {
  names(0);
  DMSDEF(wa, "LOW", 11, 4, 1, 0);
  DMSDEF(wa, "HIGH", 12, 2, 1, 0);
  EXPECT_EQ(DMSPTR(wa, "LOW", 0), 101);
  EXPECT_EQ(DMSPTR(wa, "HIGH", 0), 105);
  DMSREL(wa, "LOW", 0);
  EXPECT_EQ(DMSINF(wa, "LOW", 3), 0);
  EXPECT_EQ(DMSINF(wa, "LOW", 1), 4);
  // Release closes the gap: HIGH moves from 105 to 101 and takes two words, so LOW is placed at
  // 103 when it is requested again. Pointers obtained before a release must therefore be fetched
  // again.
  EXPECT_EQ(DMSINF(wa, "HIGH", 3), 101);  // moved down
  EXPECT_EQ(DMSNUM(wa, "LOW", 0), 11);
  EXPECT_EQ(DMSPTR(wa, "LOW", 0), 103);  // stored again after HIGH
  EXPECT_EQ(DMSIER(wa), 0);
  DMSREL(wa, "NOPE", 2);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(), error_header() +
                            "     Storage allocation/release attempted for a non-\n"
                            "     existing array (NOPE)\n" +
                            label_line(2));
}

TEST_F(Names, ReleaseOfAnUnpackableName) {
  names(0);
  // Two separate blocks are printed and both count, hence -2.
  DMSREL(wa, "A B", 4);  // the lookup reports the name, the release its own code
  EXPECT_EQ(DMSIER(wa), -2);
  EXPECT_EQ(out.take(), error_header() + "     Illegal character encountered in array name  A B\n" +
                            label_line(4) + "     Occured for array  A B\n" + error_header() +
                            "     Storage allocation/release attempted for a non-\n"
                            "     existing array (A B)\n" +
                            label_line(4));
}

TEST_F(Names, ReleaseFailureOfTheBookKeepingIsFollowedUp) {
  names(0);
  DMSDEF(wa, "P", 11, 4, 1, 0);
  DMSPTR(wa, "P", 0);
  MCMPUT(wa, 6, 11, -2);  // a negative dimension: the shrink refuses
  DMSREL(wa, "P", 6);
  EXPECT_EQ(DMSIER(wa), -1);
  EXPECT_EQ(out.take(), error_header() +
                            "     Negative shrinking (i.e. expansion) attempted\n"
                            "     for array number   11\n" +
                            label_line(6) + "     Occured for array  P\n");
}

// ---- Mode code -------------------------------------------------------------

TEST_F(Names, ModeCode) {
  struct Mode {
    std::int32_t iopt, iext;
    bool active;
    std::int32_t want;
  };
  // Mode 1 is implicit numbering, 2 explicit and 3 no names, with 10 added for the extended
  // layout. An option other than 1, such as 7, counts as explicit.
  const Mode modes[] = {{1, 0, true, 1},  {0, 0, true, 2},  {0, 0, false, 3},
                        {1, 1, true, 11}, {7, 1, true, 12}, {0, 1, false, 13}};
  for (const Mode& m : modes) {
    open(400, -kSlots, m.iext);
    if (m.active) DMSANN(wa, m.iopt, 0, 0);
    EXPECT_EQ(DMSMOD(wa), m.want);
    EXPECT_EQ(DMSIER(wa), 0);
  }
  EXPECT_EQ(out.take(), "");
  for (std::int32_t iext : {0, 1}) {
    names(1, 0, iext);
    // Implicit numbers start at 11, so a value from 1 to 10 can only mean damage. The result is
    // then 0, or 10 in the extended layout, which keeps the layout recognizable.
    name_table(wa).set(1, 5);  // a next number between 1 and 10
    EXPECT_EQ(DMSMOD(wa), iext ? 10 : 0);
    EXPECT_EQ(DMSIER(wa), -1);
    EXPECT_EQ(out.take(), error_header() + corrupt_line());
  }
  names(1);
  MCMPUT(wa, 8, 5, -4);  // a negative name-table address
  EXPECT_EQ(DMSMOD(wa), 0);
  MCMPUT(wa, 6, 9, -1);  // a negative dimension of slot 9
  EXPECT_EQ(DMSMOD(wa), 0);
  EXPECT_EQ(DMSIER(wa), -2);
}

// ---- Without names, or with a corrupt name table -------------------------

TEST_F(Names, OperationsBeforeActivation) {
  open(400, -kSlots);
  DMSDEF(wa, "P", 0, 1, 1, 0);
  DMSDEF(wa, "P", 11, 1, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "P", 0), 0);
  EXPECT_EQ(DMSPTR(wa, "P", 0), 0);
  EXPECT_EQ(DMSINF(wa, "P", 1), -1);
  std::int32_t nch = -1;
  EXPECT_EQ(name_of(11, nch), "        ");
  EXPECT_EQ(S(11), 0);
  EXPECT_EQ(DMSIER(wa), -3);
  const std::string define = "     Array  P  cannot be defined/redefined\n";
  EXPECT_EQ(out.take(), error_header() + define +
                            "     Implicit numbering is requested, but not specified\n" +
                            label_line(0) + error_header() + define +
                            "     The DMS \"book-keeping-system\" is corrupt\n" + label_line(0) +
                            error_header() + "     Pointer requested for an undefined array (P)\n" +
                            label_line(0));
}

TEST_F(Names, NameTableOutsideTheWorkArray) {
  names(0);
  DMSDEF(wa, "P", 11, 1, 1, 0);
  // The table would need words 390 to 429. Its view then has size 0, so no entry is read or
  // written past the work array, and name operations fail even for P, which was defined before the
  // damage.
  MCMPUT(wa, 8, 5, 390);  // 40 words from 390 run past word 400
  DMSDEF(wa, "Q", 12, 1, 1, 0);
  EXPECT_EQ(DMSNUM(wa, "P", 0), 0);
  EXPECT_EQ(DMSPTR(wa, "P", 0), 0);
  EXPECT_EQ(DMSINF(wa, "P", 1), -1);
  EXPECT_EQ(name_table(wa).size(), 0);
  EXPECT_EQ(DMSIER(wa), -3);
  EXPECT_EQ(out.take(), error_header() + "     Array  Q  cannot be defined/redefined\n" +
                            "     The DMS \"book-keeping-system\" is corrupt\n" + label_line(0) +
                            error_header() + corrupt_line() + "     Occured for array  P\n" +
                            error_header() + "     Inconsistent (corrupt) DMS-info for array P\n" +
                            label_line(0));
}

TEST_F(Names, HighestNamedEntryBeyondTheTableIsBounded) {
  names(0);
  // Entry 3 normally limits the search. A damaged value must not lead it past number 20, and since
  // nothing is named the empty name matches the first number, 11.
  name_table(wa).set(3, 1'000'000);
  EXPECT_EQ(DMSNUM(wa, "", 0), 11);  // searches 11..L only
  EXPECT_EQ(DMSNUM(wa, "P", 0), 0);
}

}  // namespace
}  // namespace keldar::dmstest
