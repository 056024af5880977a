// Book-keeping of numbered arrays: table layout, reservation, shrinking,
// release, status values and the failure reports.
#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "dms_fixture.h"

namespace keldar::dmstest {
namespace {

using namespace keldar::dms;

std::string I(long long v, int w) {
  std::string s = std::to_string(v);
  if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// ---- Opening -----------------------------------------------------------------

TEST_F(DmsTest, OpenLaysOutTheBasicTables) {
  // The three basic tables have L entries each and start at words 1, 12 and 23, so the first word
  // after them is n = 3*11 + 1 = 34. They describe themselves in slots 6 to 8: lengths in words
  // 6..8, element sizes in 17..19, addresses in 28..30. Entries 1 to 5 of each table serve as
  // header words.
  open(100, -11);
  // L = 11, n = 34.
  const std::vector<std::int32_t> want = {22, 33, 0,  kUnit, 1,  11, 11, 11, 0,  0,   // words 1..10
                                          0,  0,  0,  0,     0,  0,  1,  1,  1,  0,   // 11..20
                                          0,  0,  34, 100,   34, 0,  0,  1,  12, 23,  // 21..30
                                          0,  0,  0,  0};                             // 31..34
  for (std::size_t k = 0; k < want.size(); ++k) EXPECT_EQ(w(k + 1), want[k]) << "word " << k + 1;
  EXPECT_EQ(w(35), kJunk);  // no-zero mode: nothing after word n is touched
  EXPECT_EQ(w(100), kJunk);
}

TEST_F(DmsTest, OpenLaysOutTheExtendedTables) {
  // The two auxiliary tables follow the basic ones, so n = 5*11 + 1 = 56 and slots 9 and 10 are
  // filled in as well. The positive slot count selects zeroing, which shows as 0 in word 5.
  open(100, 11, 1);
  // L = 11, n = 56, zero-on-open mode.
  EXPECT_EQ(w(2), 55);
  EXPECT_EQ(w(5), 0);
  for (int k : {6, 7, 8, 9, 10}) EXPECT_EQ(w(k), 11) << k;
  for (int k : {17, 18, 19, 20, 21}) EXPECT_EQ(w(k), 1) << k;
  EXPECT_EQ(w(23), 56);
  EXPECT_EQ(w(24), 100);
  EXPECT_EQ(w(25), 56);
  const std::int32_t addr[] = {1, 12, 23, 34, 45};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(w(28 + k), addr[k]);
  for (int k = 34; k <= 100; ++k) EXPECT_EQ(w(k), 0) << k;  // everything zeroed
  EXPECT_EQ(DMSSTA(wa, 3), 0);
}

struct BadOpen {
  std::int32_t nwiwa, nla, iext;
};

// The cases cover a slot count of 10 with either sign, a block one word short of n for basic
// tables (33 < 34) and for extended ones (55 < 56), a length above that of the block, and a count
// whose magnitude does not fit in 32 bits.
TEST_F(DmsTest, OpenRefusesIllegalParameters) {
  const BadOpen cases[] = {{100, 10, 0},
                           {100, -10, 0},
                           {33, 11, 0},
                           {55, -11, 1},
                           {200, 11, 0} /* more words than the block holds */,
                           {100, std::numeric_limits<std::int32_t>::min(), 0}};
  for (const BadOpen& c : cases) {
    make_block(100);
    // The count word and ierr start below zero so that the test can tell lowering by one (-4 to
    // -5, -2 to -3) from setting to -1.
    set_w(3, -4);
    std::int32_t ierr = -2;
    DMSOPN(wa, c.nwiwa, c.nla, c.iext, kUnit, ierr);
    EXPECT_EQ(ierr, -3) << c.nla;
    EXPECT_EQ(w(3), -5);  // only the error count word is changed
    EXPECT_EQ(w(1), kJunk);
    EXPECT_EQ(w(6), kJunk);
    EXPECT_EQ(out.take(),
              "\n\n\n *** ERROR RETURN - K Y B LIBRARY ROUTINE DMSOPN ***\n"
              "     ILLEGAL PARAMETER(S) : NWIWA, NLA  =" +
                  I(c.nwiwa, 8) + I(c.nla, 8) + "\n");
  }
}

TEST_F(DmsTest, OpenFailureWithoutPrintUnitIsSilent) {
  make_block(50);
  std::int32_t ierr = 0;
  DMSOPN(wa, 50, 10, 0, 0, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(out.take(), "");
}

// Slots 1 to 10 belong to the book-keeping, so data arrays are numbered from 11 up to the slot
// count. With 11 slots, 12 is too high and 10 too low, whatever the sign of the count.
TEST_F(DmsTest, ElevenSlotsGiveExactlyOneDataArray) {
  for (std::int32_t nla : {11, -11}) {
    open(100, nla);
    std::int32_t ierr = 0;
    MCMDEF(wa, 11, 3, 1, 0, ierr);
    EXPECT_EQ(ierr, 0);
    MCMDEF(wa, 12, 3, 1, 0, ierr);
    EXPECT_EQ(ierr, -1);
    MCMDEF(wa, 10, 3, 1, 0, ierr);
    EXPECT_EQ(ierr, -2);
    // The block keeps its own error count, which falls in step with the caller's ierr.
    EXPECT_EQ(DMSIER(wa), -2);
    EXPECT_EQ(out.take(),
              error_header() + "     Illegal data array number ( =    12 ) specified\n" +
                  error_header() + "     Illegal data array number ( =    10 ) specified\n");
  }
}

// Reserving the single word 34 moves the first free word to 35, one past the block. That value
// means a full block and is legal.
TEST_F(DmsTest, WorkArrayOfExactlyTheTablesLeavesOneWord) {
  open(34, -11);  // NWIWA = n
  EXPECT_EQ(first_free(), 34);
  EXPECT_EQ(DMSSTA(wa, 5), 34);
  EXPECT_EQ(def_all(11, 1, 1), 34);
  EXPECT_EQ(first_free(), 35);
  EXPECT_EQ(DMSSTA(wa, 6), 34);  // high-water mark: the last word reserved
}

// Opening in no-zero mode touches only the tables: the rest of a 200
// million word block may not even be accessible.
TEST(DmsLarge, NoZeroOpenTouchesOnlyTheTables) {
  constexpr std::int64_t kWords = 200'000'000;
  const std::size_t bytes = static_cast<std::size_t>(kWords) * 4;
  // The whole range is mapped without access and only its first page is then opened, so a read or
  // write beyond word 1024 ends the test with a memory fault. With 53 slots the tables end at word
  // 159, well inside that page.
  void* p = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  ASSERT_EQ(::mprotect(p, 4096, PROT_READ | PROT_WRITE), 0);  // words 1..1024 only
  plat::WorkArray big;
  big.base = static_cast<unsigned char*>(p);
  big.nwiwa = static_cast<std::int32_t>(kWords);
  std::int32_t ierr = 0;
  DMSOPN(big, big.nwiwa, -53, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  DMSANN(big, 0, 0, 0);
  DMSDEF(big, "HUGE", 11, 150'000'000, 1, 0);
  EXPECT_GT(DMSPTR(big, "HUGE", 0), 0);  // a bump, no word written
  EXPECT_EQ(DMSIER(big), 0);
  EXPECT_EQ(DMSSTA(big, 5), kWords);
  ::munmap(p, bytes);
}

// ---- Definition and reservation ------------------------------------------

TEST_F(DmsTest, ReservationAlignsToTheElementSize) {
  open(200, -11);                    // first free word 34
  EXPECT_EQ(def_all(11, 3, 2), 18);  // storage at 35: word 34 stays unused
  EXPECT_EQ(A(11), 35);
  EXPECT_EQ(first_free(), 41);
  EXPECT_EQ(DMSSTA(wa, 6), 40);
}

TEST_F(DmsTest, FirstFreeWordSixWithTwoWordElementsGivesPointerFour) {
  open(200, -12);
  // Word 6 lies inside the tables, so the array reserved here overlaps them; only the arithmetic
  // is under test. The start is rounded up from 6 to 7, the pointer is (7-1)/2 + 1 = 4, and four
  // words end at 10.
  MCMPUT(wa, 8, 1, 6);  // first free word := 6
  EXPECT_EQ(DMSSTA(wa, 4), 6);
  EXPECT_EQ(def_all(11, 2, 2), 4);
  EXPECT_EQ(A(11), 7);
  EXPECT_EQ(first_free(), 11);
}

// An empty array still takes a word, so the next array gets a different address.
TEST_F(DmsTest, ArrayOfNoElementsTakesOneWord) {
  open(200, -11);
  EXPECT_EQ(def_all(11, 0, 1), 34);
  EXPECT_EQ(first_free(), 35);
  EXPECT_EQ(w(35), kJunk);
}

// A repeated reservation is only a warning: the old pointer comes back and neither ierr nor the
// block's error count moves. The nonzero label 77 adds the label line to the report, which calls
// with label 0 do not get.
TEST_F(DmsTest, SecondReservationWarnsAndKeepsTheOldStorage) {
  open(200, -11);
  EXPECT_EQ(def_all(11, 3, 2), 18);
  std::int32_t ierr = 0, ptr = 0;
  MCMALL(wa, 11, ptr, 77, ierr);
  EXPECT_EQ(ptr, 18);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(DMSIER(wa), 0);
  EXPECT_EQ(first_free(), 41);
  EXPECT_EQ(out.take(), warning_header() +
                            "     Primary storage requested for an array (no.   11 )\n"
                            "     already occupying storage  -  old storage used\n" +
                            label_line(77));
}

struct DefCase {
  const char* what;
  std::int32_t i, ndim, nwpe;
  std::string body;
};

TEST_F(DmsTest, DefinitionFailuresLeaveTheTablesUnchanged) {
  const DefCase cases[] = {
      {"number too low", 10, 1, 1, "     Illegal data array number ( =    10 ) specified\n"},
      {"number too high", 13, 1, 1, "     Illegal data array number ( =    13 ) specified\n"},
      {"no words", 11, 1, 0,
       "     Illegal number of words per element ( =   0 )\n     specified for array number   11\n"},
      {"eleven words", 12, 1, 11,
       "     Illegal number of words per element ( =  11 )\n     specified for array number   12\n"},
      {"negative dimension", 11, -1, 1,
       "     Negative dimension specified for array number   11\n"},
      {"has storage", 12, 5, 1,
       "     Attempt to redefine an array ( no.   12 ) for which\n"
       "     primary storage is already reserved\n"},
  };
  for (const DefCase& c : cases) {
    // Opening again for each case restarts the error count at 0, so every case expects exactly -1.
    // Array 12 has storage, which the redefinition case needs, while array 11 stays undefined with
    // zero dimension and element size.
    open(200, -12);
    def_all(12, 4, 2);
    std::int32_t ierr = 0;
    MCMDEF(wa, c.i, c.ndim, c.nwpe, 0, ierr);
    EXPECT_EQ(ierr, -1) << c.what;
    EXPECT_EQ(DMSIER(wa), -1) << c.what;
    EXPECT_EQ(D(11), 0) << c.what;
    EXPECT_EQ(S(11), 0) << c.what;
    EXPECT_EQ(D(12), 4) << c.what;
    EXPECT_EQ(S(12), 2) << c.what;
    EXPECT_EQ(out.take(), error_header() + c.body) << c.what;
  }
}

// A definition can be replaced as long as the array has no storage; the last call wins.
TEST_F(DmsTest, RedefinitionWithoutStorageIsAllowed) {
  open(200, -11);
  std::int32_t ierr = 0;
  MCMDEF(wa, 11, 5, 1, 0, ierr);
  MCMDEF(wa, 11, 7, 3, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(D(11), 7);
  EXPECT_EQ(S(11), 3);
}

TEST_F(DmsTest, ReservationFailures) {
  open(100, -12);  // n = 37, NWIWA = 100
  // The pointer starts at 9 to show that a failed reservation sets it to 0 and does not just leave
  // it alone.
  std::int32_t ierr = 0, ptr = 9;
  MCMALL(wa, 11, ptr, 5, ierr);  // undefined
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(ptr, 0);
  EXPECT_EQ(out.take(), error_header() +
                            "     Primary storage allocation attempted for\n"
                            "     an undefined array  (no.   11 )\n" +
                            label_line(5));
  MCMDEF(wa, 11, 65, 1, 0, ierr);  // 37..101: one word more than there is
  MCMALL(wa, 11, ptr, 0, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(A(11), 0);
  EXPECT_EQ(first_free(), 37);
  EXPECT_EQ(out.take(), error_header() +
                            "     Available primary (\"core\") storage (of     100 words)\n"
                            "     exceeded (by      1 words) for array number   11\n");
  // A dimension times element size beyond 32 bits is refused, not wrapped.
  MCMDEF(wa, 12, std::numeric_limits<std::int32_t>::max(), 10, 0, ierr);
  MCMALL(wa, 12, ptr, 0, ierr);
  EXPECT_EQ(ierr, -3);
  EXPECT_EQ(A(12), 0);
  EXPECT_EQ(DMSIER(wa), -3);
  EXPECT_EQ(out.take(), error_header() +
                            "     Available primary (\"core\") storage (of     100 words)\n"
                            "     exceeded (by******* words) for array number   12\n");
}

// Each failure subtracts one from the caller's flag and a success leaves it as it is, so a caller
// can make several calls and test once. At the lowest 32-bit value the flag stays put, because one
// more step would wrap to a positive number.
TEST_F(DmsTest, ErrorFlagIsLoweredNeverReset) {
  open(100, -11);
  std::int32_t ierr = -7;
  MCMDEF(wa, 11, 1, 1, 0, ierr);
  EXPECT_EQ(ierr, -7);
  MCMDEF(wa, 12, 1, 1, 0, ierr);
  EXPECT_EQ(ierr, -8);
  ierr = std::numeric_limits<std::int32_t>::min();
  MCMDEF(wa, 12, 1, 1, 0, ierr);
  EXPECT_EQ(ierr, std::numeric_limits<std::int32_t>::min());
}

// ---- Shrinking and release -----------------------------------------------

// Arrays 11 (3 words), 12 (2 elements of 2 words), 13 (5 words) with their
// words numbered so that moves can be followed.
class PackTest : public DmsTest {
 protected:
  void build(std::int32_t nla) {
    open(200, nla);           // L = 15 -> n = 46
    p11 = def_all(11, 3, 1);  // words 46..48
    p12 = def_all(12, 2, 2);  // words 49..52 (element pointer 25)
    p13 = def_all(13, 5, 1);  // words 53..57
    // Each word holds 1000 plus its own number, so after a move the value tells where the word
    // came from.
    for (int k = 46; k <= 57; ++k) set_w(k, 1000 + k);
  }
  std::int32_t p11 = 0, p12 = 0, p13 = 0;
};

TEST_F(PackTest, LayoutBeforeShrinking) {
  build(-15);
  EXPECT_EQ(p11, 46);
  EXPECT_EQ(p12, 25);
  EXPECT_EQ(p13, 53);
  EXPECT_EQ(first_free(), 58);
}

// With nothing stored above it, the array only gives back words 53..57. Its address becomes 0,
// which marks it as not stored, but dimension and element size remain, so it can be reserved again
// without a new definition.
TEST_F(PackTest, ReleasingTheHighestArrayMovesNothing) {
  for (std::int32_t nla : {-15, 15}) {
    build(nla);
    std::int32_t ierr = 0;
    MCMREL(wa, 13, 0, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(first_free(), 53);
    EXPECT_EQ(A(13), 0);
    EXPECT_EQ(D(13), 5);
    EXPECT_EQ(S(13), 1);
    EXPECT_EQ(A(11), 46);
    EXPECT_EQ(A(12), 49);
    EXPECT_EQ(w(53), nla > 0 ? 0 : 1053);  // zeroed only in zero-on-open mode
    EXPECT_EQ(w(57), nla > 0 ? 0 : 1057);
    EXPECT_EQ(DMSSTA(wa, 6), 57);  // the high-water mark stays
    // Stored again at the same place.
    std::int32_t ptr = 0;
    MCMALL(wa, 13, ptr, 0, ierr);
    EXPECT_EQ(ptr, 53);
  }
}

// With 46 free again, array 12 moves from 49 to 47, the next odd word, and array 13 from 53 to 51.
// First free becomes 56, two words lower and not three, because word 46 is lost to alignment.
TEST_F(PackTest, ReleasingAMiddleArrayPacksTheArraysAbove) {
  for (std::int32_t nla : {-15, 15}) {
    build(nla);
    std::int32_t ierr = 0;
    MCMREL(wa, 11, 0, ierr);  // 3 words at 46 come back
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(A(11), 0);
    EXPECT_EQ(D(11), 3);
    EXPECT_EQ(A(12), 47);  // first word after 46 with (a-1) a multiple of 2
    EXPECT_EQ(A(13), 51);
    EXPECT_EQ(first_free(), 56);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(w(47 + k), 1049 + k);
    // Array 13 moves from 53..57 to 51..55, so source and target overlap. Any order but ascending
    // would destroy words before they are copied.
    for (int k = 0; k < 5; ++k) EXPECT_EQ(w(51 + k), 1053 + k);
    EXPECT_EQ(w(46), 1046);  // the alignment gap is not written
    // Words 56 and 57 are vacated by the move. They are cleared in zero-on-open mode and otherwise
    // keep their stale contents.
    EXPECT_EQ(w(56), nla > 0 ? 0 : 1056);
    EXPECT_EQ(w(57), nla > 0 ? 0 : 1057);
  }
}

TEST_F(PackTest, ShrinkingKeepsAnAlignedArrayInPlace) {
  build(15);
  std::int32_t ierr = 0;
  // Array 11 down to 2 words: newend 48 aligns to 49 for array 12, which is
  // already there, so nothing moves and the first free word stays.
  MCMSHR(wa, 11, 2, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(D(11), 2);
  EXPECT_EQ(A(12), 49);
  EXPECT_EQ(first_free(), 58);
  // Array 11 down to 0 elements: array 12 moves to 47, 13 to 51.
  MCMSHR(wa, 11, 0, 0, ierr);
  EXPECT_EQ(ierr, 0);
  // The emptied array keeps its address and one word, 46, unlike a released array, whose address
  // becomes 0.
  EXPECT_EQ(A(11), 46);
  EXPECT_EQ(A(12), 47);
  EXPECT_EQ(A(13), 51);
  EXPECT_EQ(first_free(), 56);
  EXPECT_EQ(w(56), 0);
}

// Two elements stay in words 53 and 54; the tail 55..57 is given back and cleared, as this block
// was opened in zero-on-open mode.
TEST_F(PackTest, ShrinkingTheHighestArrayGivesBackItsTail) {
  build(15);
  std::int32_t ierr = 0;
  MCMSHR(wa, 13, 2, 0, ierr);
  EXPECT_EQ(first_free(), 55);
  EXPECT_EQ(w(54), 1054);
  EXPECT_EQ(w(55), 0);
  EXPECT_EQ(w(57), 0);
}

TEST_F(PackTest, ShrinkingWithoutStorageOnlySetsTheDimension) {
  open(200, -15);
  std::int32_t ierr = 0;
  MCMDEF(wa, 11, 9, 1, 0, ierr);
  MCMSHR(wa, 11, 4, 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(D(11), 4);
  EXPECT_EQ(first_free(), 46);
}

TEST_F(PackTest, ShrinkFailures) {
  build(-15);
  std::int32_t ierr = 0;
  // Three refusals in turn: slot 9 is not a data array, a dimension cannot be negative, and 4
  // elements would be more than the 3 defined. Each lowers ierr by one and none changes the array.
  MCMSHR(wa, 9, 0, 0, ierr);
  MCMSHR(wa, 11, -1, 0, ierr);
  MCMSHR(wa, 11, 4, 3, ierr);
  EXPECT_EQ(ierr, -3);
  EXPECT_EQ(DMSIER(wa), -3);
  EXPECT_EQ(D(11), 3);
  EXPECT_EQ(out.take(), error_header() + "     Illegal data array number ( =     9 ) specified\n" +
                            error_header() +
                            "     Negative dimension specified for array number   11\n" +
                            error_header() +
                            "     Negative shrinking (i.e. expansion) attempted\n"
                            "     for array number   11\n" +
                            label_line(3));
  MCMREL(wa, 16, 0, ierr);
  EXPECT_EQ(ierr, -4);
}

// Releasing array 12 brings array 13 down to 49..53, so the new array 12 goes above it, at 54.
// Storage order follows the order of reservation, not the array numbers, and code must not assume
// otherwise.
TEST_F(PackTest, ReleasedArrayCanBeRedefinedAndStoredAgain) {
  build(-15);
  std::int32_t ierr = 0;
  MCMREL(wa, 12, 0, ierr);
  MCMDEF(wa, 12, 1, 1, 0, ierr);
  EXPECT_EQ(ierr, 0);
  std::int32_t ptr = 0;
  MCMALL(wa, 12, ptr, 0, ierr);
  EXPECT_EQ(ptr, 54);  // after array 13, which moved to 49..53
  EXPECT_EQ(A(13), 49);
}

// ---- Tables overwritten by a bad index -----------------------------------

TEST_F(PackTest, CorruptEntriesAreReportedNotFollowed) {
  struct Case {
    const char* what;
    int table;  // slot 6, 7 or 8
    std::int32_t entry, value;
    bool release;  // MCMREL of 11, else MCMALL of 14
  };
  const Case cases[] = {
      {"negative dimension", 6, 14, -3, false},
      {"negative address", 8, 14, -3, false},
      {"element size above 10", 7, 14, 99, false},
      {"address beyond the block", 8, 14, 1'000'000, false},
      {"stored array running past the block", 8, 14, 200, false},
      {"above-array beyond the first free word", 8, 13, 150, true},
      {"above-array of huge dimension", 6, 13, 2'000'000'000, true},
      {"above-array with negative element size", 7, 13, -1, true},
      {"released array beyond the first free word", 8, 11, 190, true},
  };
  for (const Case& c : cases) {
    build(15);
    std::int32_t ierr = 0;
    // Array 14 is defined as two one-word elements but not stored. An address of 200 would thus
    // put its second word at 201, one past the block.
    MCMDEF(wa, 14, 2, 1, 0, ierr);
    MCMPUT(wa, c.table, c.entry, c.value);
    if (c.release) {
      MCMREL(wa, 11, 8, ierr);
    } else {
      std::int32_t ptr = 0;
      MCMALL(wa, 14, ptr, 8, ierr);
      EXPECT_EQ(ptr, 0) << c.what;
    }
    EXPECT_EQ(ierr, -1) << c.what;
    EXPECT_EQ(out.take(), error_header() +
                              "     The DMS \"book-keeping-system\" (MCM) is corrupt\n" +
                              label_line(8))
        << c.what;
    // The last word was zeroed at opening and the numbering stopped at 57, so it must still be 0
    // if nothing followed the damaged entry.
    EXPECT_EQ(w(200), 0) << c.what;
  }
}

// With 15 slots the tables start at words 1, 16 and 31. Word 1 holds 2L and word 6 the slot count;
// 31 is the first free word, 32 the block length, and 36 and 38 the addresses of the dimension and
// address tables. All four routines must notice the damage before acting, so each adds one report
// and one error.
TEST_F(DmsTest, CorruptHeaderWordsAreReported) {
  const std::pair<int, std::int32_t> cases[] = {{1, 1'000'000}, {1, -5},    {6, 5},
                                                {6, 1'000'000}, {32, 5000}, {31, 0},
                                                {31, 300},      {38, 999},  {36, 0}};
  for (auto [word, value] : cases) {
    // The error count and print unit, words 3 and 4, stay intact, which is why the reports can
    // still be counted and printed.
    open(200, -15);
    set_w(word, value);
    std::int32_t ierr = 0, ptr = 0;
    MCMDEF(wa, 11, 1, 1, 0, ierr);
    MCMALL(wa, 11, ptr, 0, ierr);
    MCMSHR(wa, 11, 0, 0, ierr);
    MCMREL(wa, 11, 0, ierr);
    EXPECT_EQ(ierr, -4) << word;
    EXPECT_EQ(DMSIER(wa), -4) << word;
    const std::string one =
        error_header() + "     The DMS \"book-keeping-system\" (MCM) is corrupt\n";
    EXPECT_EQ(out.take(), one + one + one + one) << word;
  }
}

// The blocks are never opened, so their header words are missing or junk. Each of the three calls
// must still lower the caller's ierr, while status and table reads answer 0.
TEST_F(DmsTest, TinyBlocksNeverReadOutside) {
  for (std::int32_t words : {0, 2, 4, 20}) {
    make_block(words);
    if (words == 0) wa.base = nullptr;
    std::int32_t ierr = 0, ptr = 0;
    MCMDEF(wa, 11, 1, 1, 0, ierr);
    MCMALL(wa, 11, ptr, 0, ierr);
    MCMREL(wa, 11, 0, ierr);
    EXPECT_EQ(ierr, -3);
    EXPECT_EQ(DMSSTA(wa, 4), 0);
    EXPECT_EQ(MCMGET(wa, 8, 1), 0);
    MCMPUT(wa, 8, 1000, 1);
    // The block's own count is lowered only where word 3 exists. There it started as junk, so
    // three failures leave kJunk - 3; smaller blocks report 0.
    EXPECT_EQ(DMSIER(wa), words >= 3 ? kJunk - 3 : 0);
  }
  EXPECT_EQ(out.take(), "");  // print unit word is junk (or missing)
}

// ---- Status values and table access --------------------------------------

TEST_F(DmsTest, StatusValues) {
  // The tables end at word 60. Ten words for array 11 occupy 61..70, which gives first free word
  // 71 (code 4) and high-water mark 70 (code 6). Codes outside the known range answer 0.
  open(300, -20);  // n = 61
  def_all(11, 10, 1);
  const std::int32_t want[] = {0, 20, kUnit, 1, 71, 300, 70, 0, 0, 0, 0};
  for (int code = 0; code <= 10; ++code) EXPECT_EQ(DMSSTA(wa, code), want[code]) << code;
  EXPECT_EQ(DMSSTA(wa, -1), 0);
}

TEST_F(DmsTest, GetAndPutAddressTableEntries) {
  open(100, -11, 1);
  // Slot 6 is the table of dimensions and slot 8 the table of addresses, so these read the length
  // of table 9 and the start of table 10.
  EXPECT_EQ(MCMGET(wa, 6, 9), 11);
  EXPECT_EQ(MCMGET(wa, 8, 10), 45);
  MCMPUT(wa, 9, 11, 77);  // entry 11 of the first auxiliary table
  // Table 9 starts at word 34, so its entry 11 is word 34 + 11 - 1 = 44.
  EXPECT_EQ(w(34 + 10), 77);
  EXPECT_EQ(MCMGET(wa, 9, 11), 77);
  EXPECT_EQ(MCMGET(wa, 8, 1'000'000), 0);
  EXPECT_EQ(MCMGET(wa, 1'000'000, 1), 0);
  MCMPUT(wa, 8, -1'000'000, 5);  // outside: nothing written
}

// ---- Word fill and copy --------------------------------------------------

TEST(DmsWords, FillAndCopy) {
  std::vector<std::int32_t> v(10, 7);
  plat::IVec a = plat::IVec::of(v);
  // The two counts are multiplied, so 2 and 3 fill six words starting at word 2. A product of zero
  // or less fills nothing, as the next three calls show.
  IFILL(a.sub(2, 6), 2, 3, -1);
  EXPECT_EQ(v, (std::vector<std::int32_t>{7, -1, -1, -1, -1, -1, -1, 7, 7, 7}));
  IFILL(a, 0, 5, 9);
  IFILL(a, 2, -5, 9);
  IFILL(a, -2, 5, 9);
  EXPECT_EQ(v, (std::vector<std::int32_t>{7, -1, -1, -1, -1, -1, -1, 7, 7, 7}));
  IFILL(a, -2, -5, 9);  // the product of the counts is 10
  EXPECT_EQ(v, std::vector<std::int32_t>(10, 9));
  IFILL(a, 1, 10, 0);
  EXPECT_EQ(v, std::vector<std::int32_t>(10, 0));

  for (int k = 0; k < 10; ++k) v[static_cast<std::size_t>(k)] = k + 1;
  ICOPY(a.sub(3, 6), a, 6);  // down, overlapping
  EXPECT_EQ(v, (std::vector<std::int32_t>{3, 4, 5, 6, 7, 8, 7, 8, 9, 10}));
  for (int k = 0; k < 10; ++k) v[static_cast<std::size_t>(k)] = k + 1;
  // Each word is read after the earlier ones have been written: word 3 becomes 1, word 4 becomes
  // 2, then word 5 copies the new word 3. The first two values repeat, so replacing the loop by
  // memmove would break this.
  ICOPY(a, a.sub(3, 6), 6);  // up, overlapping: word by word ascending
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 1, 2, 1, 2, 1, 2, 9, 10}));
  // Counts of zero or less copy nothing; otherwise word 3 would be rewritten.
  ICOPY(a, a.sub(3, 6), 0);
  ICOPY(a, a.sub(3, 6), -4);
  EXPECT_EQ(v[2], 1);
}

}  // namespace
}  // namespace keldar::dmstest
