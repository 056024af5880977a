// Array access layer: codes, the PERLOX number rule, lookups by name, key
// records and the message routine.
#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <string>
#include <string_view>

#include "dms/dms.h"
#include "platform/said.h"
#include "resultsdb/access.h"
#include "resultsdb/access_internal.h"
#include "resultsdb/array_names.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "support/capture.h"
#include "support/work.h"

namespace {

using namespace keldar;
using namespace keldar::rdb;
using keldar::testsupport::BookedWork;
using keldar::testsupport::UnitCapture;
using keldar::testsupport::Work;

// Checks how arrays of the work space are numbered, booked, looked up and described by key
// records. The number rule is first tried as a plain function, then through ARKEYS, which takes
// its inputs from the NUMRAF and KEYRAF words the test has written. Tests that need a work array
// build their own, so bookings do not carry over between them. Within a test the error flag does
// carry over: it goes down by one per failure and the next call does not reset it, so the expected
// values of ierr depend on the order of the calls.
constexpr int kLog = 17;

// Packs a name as the DMS does (two decimal digits per character, code
// minus 30), worked out here without the library.
void pack_name(std::string_view name, std::int32_t& n1, std::int32_t& n2) {
  // Both words start at 0, so positions past the end of a short name stay 00. A blank in the name
  // is not the same: its code 32 packs as 02.
  n1 = n2 = 0;
  for (std::size_t k = 0; k < name.size() && k < 8; ++k) {
    const std::int32_t v = static_cast<unsigned char>(name[k]) - 30;
    // The first character of each group of four gets the weight 1000000, the fourth gets 1.
    // "MSTRU" gives 47, 53, 54, 52 in n1 = 47535452, and the U alone gives n2 = 55000000.
    std::int32_t weight = 1;
    for (std::size_t j = k % 4; j < 3; ++j) weight *= 100;
    (k < 4 ? n1 : n2) += v * weight;
  }
}

// The view is made anew from the current pointer at each call and is indexed from 1.
plat::IVec numraf(plat::WorkArray& w) { return w.iwa().sub(dms::DMSPTR(w, "NUMRAF", 0), 20); }
// 530 words are 53 array slots of 10 words each.
plat::IVec keyraf(plat::WorkArray& w) { return w.iwa().sub(dms::DMSPTR(w, "KEYRAF", 0), 530); }
// Array numbers start at 1, so record 14 covers the words 131 to 140 of KEYRAF.
plat::IVec record(plat::WorkArray& w, int num) { return keyraf(w).sub(10 * (num - 1) + 1, 10); }

TEST(PerloxNumber, WorkedExampleWithBase100) {
  // A = 5, B = 2, C = 1.
  struct Case {
    // The serials s1, s2 and s3 count within the structure, post and restart class; the code
    // decides which of them is used.
    std::int32_t code, s1, s2, s3, step, expect;
  };
  // Structure arrays get 100 + s1 whatever the step. A step holds B + C = 3 arrays, posts before
  // restarts: post serial 2 in step 2 is 100 + 5 + 3 + 2 = 110, and restart serial 1 in step 2 is
  // 100 + 5 + 3 + 2 + 1 = 111. The combined codes 4 and 5 use the structure rule at step 0 and the
  // per-step rule from step 1 on.
  const Case cases[] = {
      {3, 0, 2, 0, 1, 107},  {3, 0, 2, 0, 2, 110},   // post serial 2
      {2, 0, 0, 1, 1, 108},  {2, 0, 0, 1, 2, 111},   // restart serial 1
      {1, 4, 0, 0, 1, 104},  {1, 4, 0, 0, 2, 104},   // structure serial 4
      {1, 4, 0, 0, 0, 104},  {1, 4, 0, 0, -7, 104},  //
      {5, 5, 1, 0, 0, 105},                          // S+PO in the structure part
      {5, 5, 1, 0, 1, 106},                          // ... and per step
      {4, 5, 0, 1, 0, 105},  {4, 5, 0, 1, 1, 108},   // S+RS
      {11, 6, 0, 0, 3, 106}, {13, 7, 0, 0, 1, 107}, {50, 8, 0, 0, 1, 108}, {51, 2, 0, 0, 1, 102},
      {3, 0, 2, 0, 0, 0},    {2, 0, 0, 1, -1, 0},  // per-step class, step <= 0
      {0, 4, 0, 0, 1, 0},    {77, 4, 0, 0, 1, 0},  // not on the file
  };
  for (const Case& c : cases)
    EXPECT_EQ(raf_number(100, 5, 2, 1, c.code, c.s1, c.s2, c.s3, c.step), c.expect)
        << "code " << c.code << " step " << c.step;
}

// Two results must stay apart here: 0 for an array that is not on the file, and a number at the
// edge of 32 bits for one whose position is too large.
TEST(PerloxNumber, EmptyHeaderGivesZeroAndOutOfRangeIsKeptOutOfRange) {
  // Without the check of the header, structure serial 4 would give 104.
  EXPECT_EQ(raf_number(100, 0, 0, 0, 1, 4, 0, 0, 1), 0);
  EXPECT_EQ(raf_number(100, 2, -1, -1, 1, 4, 0, 0, 1), 0);  // A + B + C <= 0
  // Kept in 64 bits so that small - 100 below does not overflow. With B = C = step = big the
  // offset (big - 1) * 2 * big is still just under 2^63, so it can be computed and then cut down
  // to 32 bits.
  const std::int64_t big = std::numeric_limits<std::int32_t>::max();
  const std::int64_t small = std::numeric_limits<std::int32_t>::min();
  // Beyond 32 bits: the nearest 32-bit number, which no file holds.
  EXPECT_EQ(raf_number(100, 5, big, big, 3, 0, 1, 0, big), big);
  EXPECT_EQ(raf_number(100, 5, 2, 1, 1, big, 0, 0, 1), big);
  // 100 + (small - 100) is exactly small, the lowest number that fits.
  EXPECT_EQ(raf_number(100, 5, 2, 1, 1, small - 100, 0, 0, 1), small);
  // A negative number is the rule's value: the reader refuses it.
  EXPECT_EQ(raf_number(100, 5, 2, 1, 1, -200, 0, 0, 1), -100);
  // 100 - 100 is 0, which the caller cannot tell from "not on the file".
  EXPECT_EQ(raf_number(100, 5, 2, 1, 1, -100, 0, 0, 1), 0);
  // Far beyond 64 bits is "not on the file".
  const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
  // Here the product of step and arrays per step leaves 64 bits, so there is no value to cut down;
  // in the next line the sum of base and serial does the same.
  EXPECT_EQ(raf_number(100, 5, huge, huge, 3, 0, 1, 0, huge), 0);
  EXPECT_EQ(raf_number(huge, 5, 2, 1, 1, huge, 0, 0, 1), 0);
  // The largest number that fits is kept.
  EXPECT_EQ(raf_number(100, 5, 2, 1, 1, big - 100, 0, 0, 1), big);
}

TEST(PerloxNumber, ThroughTheKeyRecords) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  // Words 4, 5 and 6 of the header are A, B and C of the number rule, with the same values as in
  // the worked example.
  numraf(w).set(4, 5);
  numraf(w).set(5, 2);
  numraf(w).set(6, 1);
  // KELDAR (14) as POST with post serial 2, MKELD (13) as REST with
  // restart serial 1, MSTRU (11) as STRU serial 4, MPKELD (12) S+PO serial 5.
  auto put = [&](int num, int code, int s1, int s2, int s3) {
    // Words 1 to 4 are type code, words per element, number of elements and store code; words 5 to
    // 7 are the three serials. The number depends only on the store code and the serials, so type
    // and length are arbitrary here.
    const plat::IVec r = record(w, num);
    r.set(1, 2), r.set(2, 1), r.set(3, 7), r.set(4, code);
    r.set(5, s1), r.set(6, s2), r.set(7, s3);
  };
  put(14, 3, 0, 2, 0);
  put(13, 2, 0, 0, 1);
  put(11, 1, 4, 0, 0);
  put(12, 5, 5, 1, 0);
  auto number = [&](std::string_view name, int step) {
    // The -9 would show up in the comparison if ARKEYS returned without setting the number.
    std::int32_t iraf = -9, it, nw, ne, ic, a, b, c, ir, ierr = 0;
    char store[4], type[2];
    ARKEYS(w, name, step, iraf, it, nw, ne, ic, a, b, c, ir, store, type, kLog, ierr);
    EXPECT_EQ(ierr, 0);
    return iraf;
  };
  EXPECT_EQ(number("KELDAR", 1), 107);
  EXPECT_EQ(number("KELDAR", 2), 110);
  EXPECT_EQ(number("MKELD", 1), 108);
  EXPECT_EQ(number("MKELD", 2), 111);
  EXPECT_EQ(number("MSTRU", 1), 104);
  EXPECT_EQ(number("MSTRU", 9), 104);
  EXPECT_EQ(number("MPKELD", 0), 105);
  // The key records still hold their serials; an empty header alone takes the arrays off the file.
  numraf(w).set(4, 0), numraf(w).set(5, 0), numraf(w).set(6, 0);
  EXPECT_EQ(number("KELDAR", 1), 0);
  EXPECT_EQ(number("MSTRU", 1), 0);
}

TEST(Codes, StoreAndTypeTables) {
  // SKIP and SCRA share code 0, so a record cannot tell them apart afterwards.
  EXPECT_EQ(store_code("SKIP"), 0);
  EXPECT_EQ(store_code("SCRA"), 0);
  // Both spellings are accepted for the combined classes, but store_text gives back only one of
  // them: 4 comes from "RS+S" here and reads "S+RS".
  EXPECT_EQ(store_code("RS+S"), 4);
  EXPECT_EQ(store_code("PO+S"), 5);
  EXPECT_EQ(store_code("-AR-"), 51);
  EXPECT_EQ(store_code("STR"), -1);
  EXPECT_EQ(store_code("skip"), -1);
  EXPECT_EQ(store_text(4), "S+RS");
  EXPECT_EQ(store_text(12), "????");
  std::int32_t c, n, r;
  // RE has the same type code 3 as DP and also takes two words; the third figure, 1 for RE, is
  // what separates them.
  ASSERT_TRUE(type_info("RE", c, n, r));
  EXPECT_EQ(c, 3);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(r, 1);
  ASSERT_TRUE(type_info("SPX", c, n, r));  // only two characters count
  EXPECT_EQ(c, 2);
  EXPECT_FALSE(type_info("XY", c, n, r));
  EXPECT_EQ(type_text(3, 0), "DP");
  EXPECT_EQ(type_text(7, 0), "??");
}

TEST(Setup, FiftyThreeSlotsAndTheBookKeepingArrays) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  // The 50 declared names plus the three book-keeping arrays.
  EXPECT_EQ(dms::DMSSTA(w, 1), 53);
  const plat::IVec h = numraf(w);
  EXPECT_EQ(h(1), 3);
  EXPECT_EQ(h(2), 0);
  EXPECT_EQ(h(7), 10);
  EXPECT_EQ(h(8), 53);
  EXPECT_EQ(h(9), 8);
  EXPECT_EQ(h(10), 100);
  std::int32_t ierr = 0, num = 0;
  EXPECT_EQ(ARSIZE(w, "KEYRAF", kLog, ierr), 530);
  // Two packed words for each of the 53 names.
  EXPECT_EQ(ARSIZE(w, "IARRNM", kLog, ierr), 106);
  EXPECT_EQ(ARSIZE(w, "NUMRAF", kLog, ierr), 20);
  EXPECT_EQ(ierr, 0);
  ARNUMB(w, "NUMRAF", num, kLog, ierr);
  EXPECT_EQ(num, 51);
  ARNUMB(w, "KEYRAF", num, kLog, ierr);
  EXPECT_EQ(num, 52);
  ARNUMB(w, "IARRNM", num, kLog, ierr);
  EXPECT_EQ(num, 53);
  ARNUMB(w, "MSTRU ", num, kLog, ierr);
  EXPECT_EQ(num, 11);
  ARNUMB(w, "MPTJPD", num, kLog, ierr);
  EXPECT_EQ(num, 39);
  // Storage in the order KEYRAF, NUMRAF, IARRNM.
  const std::int32_t pk = dms::DMSINF(w, "KEYRAF", 3), pn = dms::DMSINF(w, "NUMRAF", 3),
                     pi = dms::DMSINF(w, "IARRNM", 3);
  // The order in storage differs from the order of the numbers: KEYRAF lies first but is number
  // 52, NUMRAF is number 51.
  EXPECT_LT(pk, pn);
  EXPECT_LT(pn, pi);
  // Their own records: "-AR-", serials 1, 2, 3, their element pointers.
  const int nums[3] = {51, 52, 53};
  // Both lists follow the array numbers 51, 52, 53, not the storage order, hence pn before pk.
  const std::int32_t lens[3] = {20, 530, 106}, ptrs[3] = {pn, pk, pi};
  for (int k = 0; k < 3; ++k) {
    const plat::IVec r = record(w, nums[k]);
    EXPECT_EQ(r(1), 1);
    EXPECT_EQ(r(2), 1);
    EXPECT_EQ(r(3), lens[k]);
    EXPECT_EQ(r(4), 51);
    EXPECT_EQ(r(5), k + 1);
    EXPECT_EQ(r(10), ptrs[k]);
  }
  // Name pairs of a declared name and of the book-keeping arrays.
  const plat::IVec names = w.iwa().sub(pi, 106);
  std::int32_t n1, n2;
  pack_name("MSTRU", n1, n2);
  // The pair of array n is at the words 2n - 1 and 2n, so MSTRU, number 11, is at 21 and 22.
  EXPECT_EQ(names(21), n1);
  EXPECT_EQ(names(22), n2);
  EXPECT_EQ(n1, 47535452);
  EXPECT_EQ(n2, 55000000);
  pack_name("IARRNM", n1, n2);
  EXPECT_EQ(names(105), n1);
  EXPECT_EQ(names(106), n2);
  EXPECT_EQ(names(1), 0);
  EXPECT_EQ(names(80), 0);  // position 40 is blank
  // A declared name is a placeholder: 0 elements of 10 words.
  EXPECT_EQ(dms::DMSINF(w, "ALL_TS", 1), 0);
  EXPECT_EQ(dms::DMSINF(w, "ALL_TS", 2), 10);
}

TEST(Setup, TooFewArrayNumbersAndTooManyCharactersAreRefused) {
  struct Case {
    const char* what;
    std::int32_t nla, nchar;  // DMS slots, characters per name
    const char* text;
  };
  // Each case breaks one condition only: 40 slots with a valid name length, then enough slots with
  // 9 characters per name.
  const Case cases[] = {
      {"too few array numbers", 40, 8,
       "\n  *** ERROR IN ARINIT ***\n"
       "\n      DMS initiated with too few array_numbers "
       "\n      Required :       53\n      Available:       40\n\n"},
      {"too many characters", 53, 9, "*** ERROR IN ARINIT ***\n"},
  };
  for (const Case& c : cases) {
    Work wk(20000);
    plat::WorkArray& w = wk.w;
    // Opened before DMSOPN, so a message from DMSOPN on this unit would also break the comparison.
    UnitCapture cap(kLog);
    std::int32_t ierr = 0;
    dms::DMSOPN(w, w.nwiwa, -c.nla, 0, kLog, ierr);
    ARINIT(w, kArrayNames, c.nchar, 50, 0, kLog, ierr);
    EXPECT_EQ(ierr, -1) << c.what;
    EXPECT_EQ(cap.text(), c.text) << c.what;
  }
}

TEST(Lookup, NotAllocatedReleasedAndSilentOnLowUnits) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  {
    UnitCapture cap(kLog);
    std::int32_t ierr = 0;
    ARGTIP(w, "ALL_TS", kLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(cap.text(),
              "\n  *** ERROR IN ARGTIP ***\n\n  *** Array not allocated : ALL_TS\n\n\n");
  }
  {
    UnitCapture cap(3);
    // Starting at -2 shows that a failure counts the flag down instead of setting it to -1.
    std::int32_t ierr = -2, ip = 77;
    ARGTIP(w, "ALL_TS", 3, ierr);  // unit 5 or less: only the flag
    EXPECT_EQ(ierr, -3);
    ARPOIN(w, "ALL_TS", ip, 3, ierr);  // ARPOIN writes anyway
    EXPECT_EQ(ierr, -4);
    EXPECT_EQ(ip, 77);
    // Only the text of ARPOIN is there, which proves that ARGTIP stayed silent on the same unit.
    EXPECT_EQ(cap.text(),
              "\n  *** ERROR IN ARPOIN ***\n\n  *** Array not allocated : ALL_TS\n\n\n");
  }
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "ALL_TS", ip, 12, "SCRA", "SP", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  // Trailing blanks in the name make no difference to the lookup.
  EXPECT_EQ(ARGTIP(w, "ALL_TS  ", kLog, ierr), ip);
  ARFREE(w, "ALL_TS", "NOCLEAN", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  UnitCapture cap(kLog);
  // A released array keeps its name, and the message differs from the one for an array that was
  // never allocated.
  ARGTIP(w, "ALL_TS", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN ARGTIP ***\n\n  *** Array is released   : ALL_TS\n\n\n");
}

TEST(Lookup, DmsErrorCountIsSticky) {
  BookedWork wk(20000, 0);  // DMS messages off
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "MSTRU", ip, 5, "STRU", "IN", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(ARGTIP(w, "MSTRU", kLog, ierr), ip);
  // Unit 0 keeps this call silent, and it comes before the capture, so the text below belongs to
  // the two later calls.
  ARGTIP(w, "NOSUCH", 0, ierr);  // unknown name: the DMS counts an error
  EXPECT_EQ(ierr, -1);
  UnitCapture cap(kLog);
  // Clearing the caller's flag does not clear the count inside the DMS, so the lookup of MSTRU,
  // which worked a moment ago, now fails.
  ierr = 0;
  ARGTIP(w, "MSTRU", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  std::int32_t num = 0;
  ARNUMB(w, "MSTRU", num, kLog, ierr);
  EXPECT_EQ(ierr, -2);
  // ARNUMB reports the failure but still delivers the number.
  EXPECT_EQ(num, 11);
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN ARGTIP ***\n\n  *** ERROR IN ARNUMB ***\n");
}

TEST(Lookup, UnknownNames) {
  BookedWork wk(20000, 0);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, num = -5;
  // An unknown name is no error for ARNUMB: it answers 0. ARSIZE and ARKEYS below treat the same
  // name as a failure.
  ARNUMB(w, "NOSUCH", num, kLog, ierr);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(ierr, 0);
  ARSIZE(w, "NOSUCH", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  // The values 9, x and y are marks: after the refused call they must still be there, so a caller
  // must not read the results without testing ierr.
  std::int32_t iraf = 9, it = 9, nw = 9, ne = 9, ic = 9, a = 9, b = 9, c = 9, ir = 9;
  char store[4] = {'x', 'x', 'x', 'x'}, type[2] = {'y', 'y'};
  ARKEYS(w, "NOSUCH", 1, iraf, it, nw, ne, ic, a, b, c, ir, store, type, kLog, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(iraf, 9);
  EXPECT_EQ(ne, 9);
  EXPECT_EQ(std::string(store, 4), "xxxx");
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN ARSIZE ***\n\n  *** ERROR IN ARKEYS ***\n");
}

TEST(KeyRecords, ScratchReadsBackAsSkipAndRealTypeAsRe) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA", ip, 4, "SCRA", "SP", kLog, ierr);
  ARBOOK(w, "WR", ip, 3, "STRU", "RE", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  std::int32_t iraf, it, nw, ne, ic, a, b, c, ir;
  // Buffers longer than the codes are filled up with blanks; the second call passes spans of the
  // exact length 4 and 2.
  std::array<char, 6> store{}, type{};
  ARKEYS(w, "TSCRA", 1, iraf, it, nw, ne, ic, a, b, c, ir, store, type, kLog, ierr);
  EXPECT_EQ(std::string(store.data(), 6), "SKIP  ");
  EXPECT_EQ(std::string(type.data(), 6), "SP    ");
  EXPECT_EQ(ic, 0);
  EXPECT_EQ(ne, 4);
  EXPECT_EQ(record(w, 18)(10), 0);  // no pointer recorded for SCRA
  ARKEYS(w, "WR", 1, iraf, it, nw, ne, ic, a, b, c, ir, std::span<char>(store).first(4),
         std::span<char>(type).first(2), kLog, ierr);
  EXPECT_EQ(std::string(type.data(), 2), "RE");
  EXPECT_EQ(std::string(store.data(), 4), "STRU");
  EXPECT_EQ(it, 3);
  EXPECT_EQ(ir, 1);
  EXPECT_EQ(nw, 2);
  // The book-keeping arrays already hold the structure serials 1 to 3.
  EXPECT_EQ(a, 4);  // fourth structure-class array
  EXPECT_EQ(ierr, 0);
}

TEST(KeyRecords, ArinfoRejectsUnknownTypeBeforeStore) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  const plat::IVec r = record(w, 20);
  // Word k gets 100 + k, so a write to any word of the record by a refused call would be seen.
  for (int k = 1; k <= 10; ++k) r.set(k, 100 + k);
  UnitCapture cap(kLog);
  std::int32_t ierr = 0;
  // Type and store text are both wrong, and only the type is reported: it is tested first. The
  // next call has a valid type and so gets as far as the store text.
  ARINFO(keyraf(w), 20, "BAD!", "XY", 5, 1, 10, {1, 2, 3}, 99, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  ARINFO(keyraf(w), 20, "BAD!", "IN", 5, 1, 10, {1, 2, 3}, 99, kLog, ierr);
  EXPECT_EQ(ierr, -2);
  ARUPDA(keyraf(w), 20, "SKIP", "ZZ", 5, 1, 10, 99, kLog, ierr);
  EXPECT_EQ(ierr, -3);
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(r(k), 100 + k);
  EXPECT_EQ(
      cap.text(),
      "\n  *** ERROR IN ARINFO ***\n      UNKNOWN ARRAY-TYPE:XY\n      LEAVING ARINFO\n\n\n\n"
      "\n  *** ERROR IN ARINFO ***\n      UNKNOWN STORE-INFO:BAD!\n      LEAVING ARINFO\n\n\n\n"
      "\n  *** ERROR IN ARUPDA ***\n      UNKNOWN ARRAY-TYPE:ZZ\n      LEAVING ARUPDA\n\n\n\n");
}

TEST(KeyRecords, ArinfoWritesTheRecord) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  const plat::IVec r = record(w, 20);
  // Word 9 is set beforehand to show that ARINFO leaves it alone.
  r.set(9, 42);
  std::int32_t ierr = 0;
  ARINFO(keyraf(w), 20, "PO+S", "DP", 6, 2, 10, {7, 8, 9}, 55, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  // In order: type code 3 and 2 words for DP, 6 elements, store code 5, the serials 7 to 9, the RE
  // mark 0, the untouched 42 and the pointer 55.
  const std::int32_t expect[10] = {3, 2, 6, 5, 7, 8, 9, 0, 42, 55};
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(r(k), expect[k - 1]) << k;
  // Store code 0: serials not written.
  const plat::IVec r2 = record(w, 21);
  ARINFO(keyraf(w), 21, "SKIP", "IN", 6, 1, 10, {7, 8, 9}, 55, kLog, ierr);
  EXPECT_EQ(r2(5), 0);
  EXPECT_EQ(r2(10), 55);
}

TEST(KeyRecords, ArupdaOfStoredAndScratchArrays) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  const plat::IVec r = record(w, 20);
  const std::int32_t stored[10] = {2, 1, 100, 3, 4, 5, 6, 0, 7, 8};
  for (int k = 1; k <= 10; ++k) r.set(k, stored[k - 1]);
  std::int32_t ierr = 0;
  // The record's own store code 3 decides, not the "SCRA" passed in: a stored array keeps its type
  // and only its length and pointer, words 3 and 10, are renewed.
  ARUPDA(keyraf(w), 20, "SCRA", "DP", 250, 2, 10, 999, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  const std::int32_t after[10] = {2, 1, 250, 3, 4, 5, 6, 0, 7, 999};
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(r(k), after[k - 1]) << k;
  const plat::IVec s = record(w, 21);
  const std::int32_t scratch[10] = {1, 1, 10, 0, 4, 5, 6, 0, 7, 8};
  for (int k = 1; k <= 10; ++k) s.set(k, scratch[k - 1]);
  // With store code 0 in the record the type may change as well: RE gives code 3, 2 words and the
  // mark 1 in word 8. Passing "SCRA" leaves the old pointer 8 in place.
  ARUPDA(keyraf(w), 21, "SCRA", "RE", 30, 2, 10, 999, kLog, ierr);
  const std::int32_t after2[10] = {3, 2, 30, 0, 4, 5, 6, 1, 7, 8};
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(s(k), after2[k - 1]) << k;
  // With "SKIP" the pointer is written, and the type IN takes the RE mark back to 0.
  ARUPDA(keyraf(w), 21, "SKIP", "IN", 31, 1, 10, 444, kLog, ierr);
  EXPECT_EQ(s(10), 444);
  EXPECT_EQ(s(8), 0);
}

TEST(Messages, MsgstoAndUpcase) {
  {
    UnitCapture cap(kLog);
    // Trailing blanks are dropped before the line end is added, so a text of blanks and an empty
    // text each give one empty line.
    MSGSTO(kLog, "*** ERROR IN ARBOOK ***\nInsufficient space for array X      ");
    MSGSTO(kLog, "     ");
    MSGSTO(kLog, "");
    MSGSTO(0, "never written");
    EXPECT_EQ(cap.text(), "*** ERROR IN ARBOOK ***\nInsufficient space for array X\n\n\n");
  }
  // A failure's message writes the bytes of its text, and frames the
  // failure with its banner.
  for (const std::string& detail : {std::string(), std::string("Insufficient space for X   "),
                                    std::string(6, ' '), std::string(300, 'd')}) {
    // The string named detail does not hide the namespace here, because a name before :: is looked
    // up only among namespaces, types and templates.
    const detail::Message m = detail::message("*** ERROR IN ARBOOK ***", detail);
    // The banner has 23 characters; with the line end and 300 letters the text would be 324 long
    // and is cut to 256.
    const std::string text = detail.empty() ? "*** ERROR IN ARBOOK ***"
                                            : ("*** ERROR IN ARBOOK ***\n" + detail).substr(0, 256);
    std::string written[2];
    for (int k = 0; k < 2; ++k) {
      UnitCapture cap(kLog);
      // Forgets what the last round recorded, so that the routine name checked below must come
      // from the Message overload.
      plat::forget_said();
      if (k == 0)
        MSGSTO(kLog, text);
      else
        MSGSTO(kLog, m);
      written[k] = cap.text();
    }
    EXPECT_EQ(written[1], written[0]) << detail.size();
    EXPECT_EQ(plat::said().routine, "ARBOOK");
  }
  std::string t = "mstru_9 aZ\xe4";
  UPCASE(t);
  // Only a to z change; digits, the underscore, the blank and the byte beyond ASCII stay.
  EXPECT_EQ(t, "MSTRU_9 AZ\xe4");
}

}  // namespace
