// Booking, recall, clearing, release and copy of named arrays.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dms/dms.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/array_names.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "support/capture.h"
#include "support/scratch.h"
#include "support/work.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

using namespace keldar;
using namespace keldar::rdb;
using keldar::testsupport::BookedWork;
using keldar::testsupport::set_up_books;
using keldar::testsupport::UnitCapture;
using keldar::testsupport::Work;

constexpr int kLog = 17;
constexpr int kDb = 22;

// Views are 1-based. Words 1 to 3 are the running counts of structure, post and restart serials.
// The pointer is asked for on each call, so the view follows the array if it has been reserved
// anew.
plat::IVec numraf(plat::WorkArray& w) { return w.iwa().sub(dms::DMSPTR(w, "NUMRAF", 0), 20); }
// num is the 1-based position of the declared name, with 10 words per record: record 24 starts 230
// words after the KEYRAF pointer. The view writes through to the books, which one of the release
// tests uses to alter a serial.
plat::IVec record(plat::WorkArray& w, int num) {
  return w.iwa().sub(dms::DMSPTR(w, "KEYRAF", 0) + 10 * (num - 1), 10);
}

// Booking a live array again is accepted only with the same length and type, and then must not
// disturb its contents; the 2.5 stored between the two calls shows this. The flag is not reset
// between the calls, so the two refusals count it down to -1 and then -2.
TEST(Arbook, SameLengthTwiceKeepsPointerOtherLengthFails) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, ip1 = 0, ip2 = 0;
  ARBOOK(w, "ALL_TS", ip1, 30, "SCRA", "SP", kLog, ierr);
  w.rwa().set(ip1, 2.5f);
  ARBOOK(w, "ALL_TS", ip2, 30, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ip1, ip2);
  EXPECT_EQ(w.rwa()(ip1), 2.5f);
  ARBOOK(w, "ALL_TS", ip2, 31, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  ARBOOK(w, "ALL_TS", ip2, 30, "SCRA", "DP", kLog, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(cap.text(),
            "*** ERROR IN ARBOOK ***\nRe-allocatng with new lengthfor array: ALL_TS\n"
            "*** ERROR IN ARBOOK ***\nRe-allocatng with new data-type for array: ALL_TS\n");
}

// A scratch array has its type, words per element and length recorded, but gets store code 0 and
// no serial. The counters therefore stay at 3, 0, 0, the 3 being the book-keeping arrays.
TEST(Arbook, ScratchOfDeclaredNameCountsNoSerial) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA2", ip, 7, "SCRA", "SP", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  const plat::IVec r = record(w, 24);
  const std::int32_t expect[10] = {2, 1, 7, 0, 0, 0, 0, 0, 0, 0};
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(r(k), expect[k - 1]) << k;
  EXPECT_EQ(numraf(w)(1), 3);
  EXPECT_EQ(numraf(w)(2), 0);
  EXPECT_EQ(numraf(w)(3), 0);
  EXPECT_EQ(dms::DMSINF(w, "TSCRA2", 1), 7);
  EXPECT_EQ(dms::DMSINF(w, "TSCRA2", 2), 1);
}

// Serials follow the order of booking, and a combined store text draws from two counters.
// Structure goes 3 to 6 with MSTRU, MPKELD and MKELD; post reaches 2 with MPKELD and KELDAR;
// restart reaches 2 with MKELD and ICKELD. "SKIP" draws from none.
TEST(Arbook, SerialCountersByStoreInfo) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "MSTRU", ip, 4, "STRU", "IN", kLog, ierr);
  ARBOOK(w, "MPKELD", ip, 4, "PO+S", "IN", kLog, ierr);
  ARBOOK(w, "MKELD", ip, 4, "RS+S", "IN", kLog, ierr);
  ARBOOK(w, "KELDAR", ip, 4, "POST", "SP", kLog, ierr);
  ARBOOK(w, "ICKELD", ip, 4, "REST", "IN", kLog, ierr);
  ARBOOK(w, "WR", ip, 4, "SKIP", "DP", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(numraf(w)(1), 6);
  EXPECT_EQ(numraf(w)(2), 2);
  EXPECT_EQ(numraf(w)(3), 2);
  EXPECT_EQ(record(w, 12)(5), 5);  // MPKELD: structure serial 5, post serial 1
  EXPECT_EQ(record(w, 12)(6), 1);
  EXPECT_EQ(record(w, 13)(7), 1);
  EXPECT_EQ(record(w, 14)(6), 2);
  EXPECT_EQ(record(w, 15)(7), 2);
  EXPECT_EQ(record(w, 19)(10), ip);  // SKIP records the pointer
  EXPECT_EQ(record(w, 19)(2), 2);
  // An 8-byte array is aligned for the 8-byte view.
  EXPECT_EQ((dms::DMSINF(w, "WR", 3) - 1) % 2, 0);
  // The pointer of an 8-byte array counts 8-byte elements, while the DMS gives the position in
  // 4-byte words. Element 101, for example, starts at word 201, so the word position has to be
  // odd.
  EXPECT_EQ(2 * ip - 1, dms::DMSINF(w, "WR", 3));
}

// Two layers report here, but the flag drops by one only. Just the end of the text is compared
// exactly, as the DMS's own report comes before it.
TEST(Arbook, UndeclaredNameFailsInTheDms) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "NOTDECL", ip, 5, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  const std::string t = cap.text();
  EXPECT_NE(t.find("K Y B"), std::string::npos) << t;  // the DMS's own report first
  const std::string tail = "*** ERROR IN ARBOOK ***\n";
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
}

TEST(Arbook, FreeSpaceBoundary) {
  BookedWork wk(3000, kLog);
  plat::WorkArray& w = wk.w;
  // Both ends of the free range belong to it, hence the + 1.
  const std::int32_t free_words = dms::DMSSTA(w, 5) - dms::DMSSTA(w, 4) + 1;
  {
    UnitCapture cap(kLog);
    std::int32_t ierr = 0, ip = 0;
    ARBOOK(w, "TSCRA", ip, free_words + 1, "SCRA", "IN", kLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(cap.text(), "*** ERROR IN ARBOOK ***\nInsufficient space for array TSCRA\n");
  }
  // The books are set up afresh, so that free_words, measured before the refused booking, holds
  // for this one too.
  set_up_books(w, kLog);
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA", ip, free_words, "SCRA", "IN", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  // The largest booking that fits ends exactly on the last word of the work array.
  EXPECT_EQ(ip + free_words - 1, w.nwiwa);
}

// At two words per element this count needs 4294967294 words, which a 32-bit product would
// typically wrap to -2, and a plain size check would let that pass. The request has to end in the
// ordinary message about space.
TEST(Arbook, HugeCountsAreRefusedWithoutOverflow) {
  BookedWork wk(3000, kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA", ip, 2147483647, "SCRA", "DP", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(), "*** ERROR IN ARBOOK ***\nInsufficient space for array TSCRA\n");
}

// Once released, a scratch array may come back with another length, here 25 after 10, and its
// record then shows the new one. The type stays bound to the name even after the release, so "DP"
// is refused.
TEST(Arbook, ReleasedScratchBookedAgain) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA", ip, 10, "SCRA", "SP", kLog, ierr);
  ARFREE(w, "TSCRA", "NOCLEAN", kLog, ierr);
  ARBOOK(w, "TSCRA", ip, 25, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(record(w, 18)(3), 25);
  ARFREE(w, "TSCRA", "NOCLEAN", kLog, ierr);
  UnitCapture cap(kLog);
  ARBOOK(w, "TSCRA", ip, 25, "SCRA", "DP", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(),
            "*** ERROR IN ARBOOK ***\nRe-allocatng with new data-type for array: TSCRA\n");
}

// A flag that is already negative does not stop the booking: a pointer is returned, the flag keeps
// its -3 and one empty line is written.
TEST(Arbook, NegativeFlagOnEntryWritesEmptyLine) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = -3, ip = 0;
  ARBOOK(w, "TSCRA", ip, 10, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, -3);
  EXPECT_GT(ip, 0);
  EXPECT_EQ(cap.text(), "\n");
}

// ARINFO reports the unknown type first and ARBOOK adds its own banner, yet the flag goes down by
// one for both together.
TEST(Arbook, UnknownTypeReportedWithTheRecord) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "TSCRA", ip, 10, "SCRA", "XX", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(),
            "\n  *** ERROR IN ARINFO ***\n      UNKNOWN ARRAY-TYPE:XX\n      LEAVING ARINFO\n\n\n\n"
            "*** ERROR IN ARBOOK ***\n");
}

TEST(Arbook, NamesNotActive) {
  Work wk(20000);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  // The DMS is opened directly instead of through BookedWork, which leaves it without active
  // names.
  dms::DMSOPN(w, w.nwiwa, -53, 0, 0, ierr);
  UnitCapture cap(kLog);
  ARBOOK(w, "TSCRA", ip, 10, "SCRA", "SP", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(),
            "*** ERROR IN ARBOOK ***\nDMS not prepared for Name Option  \n"
            "Occured during booking of: TSCRA\n");
}

TEST(Arfree, CleanNocleanAndIllegalOption) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  // Three 8-byte elements take 6 words, but 8 are filled. The two behind the array show whether
  // cleaning stops at its end.
  auto fill = [&] {
    ARBOOK(w, "FMX", ip, 3, "SCRA", "DP", kLog, ierr);
    for (int k = 0; k < 8; ++k) w.iwa().set(2 * ip - 1 + k, 1000 + k);
  };
  fill();
  ARFREE(w, "FMX", "CLEAN", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(w.iwa()(2 * ip - 1 + k), 0) << k;
  EXPECT_EQ(w.iwa()(2 * ip - 1 + 6), 1006);                      // the word after the array
  for (int k = 1; k <= 10; ++k) EXPECT_EQ(record(w, 20)(k), 0);  // scratch record cleared
  EXPECT_EQ(dms::DMSINF(w, "FMX", 3), 0);
  fill();
  // Trailing blanks in the option do not matter. The words are read through the old pointer after
  // the release, to show that "NOCLEAN" leaves them as they were.
  ARFREE(w, "FMX", "NOCLEAN   ", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(w.iwa()(2 * ip - 1 + k), 1000 + k);
  fill();
  {
    UnitCapture cap(kLog);
    ARFREE(w, "FMX", "CLEAR", kLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(cap.text(),
              "\n  *** ERROR IN ARFREE ***\n      Illegal release message for array :FMX\n\n");
  }
  EXPECT_GT(dms::DMSINF(w, "FMX", 3), 0);  // not released
  // The flag still counts down, from -1 to -2, so a caller learns of the failure even when nothing
  // is written.
  UnitCapture cap(3);
  ARFREE(w, "FMX", "CLEAR", 3, ierr);  // message unit 5 or less: silent
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(cap.text(), "");
}

// Releasing a structure array gives up its storage but keeps its record, so length 6 and store
// code 1 can still be read. An array booked with "SKIP" has no serial of its own; one found in its
// record makes ARFREE refuse, and the storage stays reserved.
TEST(Arfree, StoredArrayKeepsRecordAndScratchWithSerialIsRefused) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "MSTRU", ip, 6, "STRU", "IN", kLog, ierr);
  ARFREE(w, "MSTRU", "NOCLEAN", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(record(w, 11)(3), 6);
  EXPECT_EQ(record(w, 11)(4), 1);
  ARBOOK(w, "CON", ip, 6, "SKIP", "IN", kLog, ierr);
  // Word 6 is the post serial. It is set by hand, as booking with "SKIP" leaves it 0.
  record(w, 22).set(6, 3);
  UnitCapture cap(kLog);
  // The name is matched without its trailing blanks, but the message prints it as it was passed.
  ARFREE(w, "CON  ", "NOCLEAN", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_GT(dms::DMSINF(w, "CON", 3), 0);
  ARFREE(w, "NOSUCH", "CLEAN", kLog, ierr);
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(cap.text(),
            "\n  *** ERROR IN ARFREE ***\n      Illegal raf - number for array :CON  \n\n"
            "\n  *** ERROR IN ARFREE ***\n");
}

TEST(Arzero, ClearsStorageAndRejectsUnknown) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARBOOK(w, "WC", ip, 4, "SCRA", "IN", kLog, ierr);
  // Five words are set for an array of four; the fifth must survive the clearing.
  for (int k = 0; k < 5; ++k) w.iwa().set(ip + k, 7);
  ARZERO(w, "WC", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(w.iwa()(ip + k), 0);
  EXPECT_EQ(w.iwa()(ip + 4), 7);
  ARZERO(w, "SMX", kLog, ierr);  // placeholder: no storage, nothing happens
  EXPECT_EQ(ierr, 0);
  UnitCapture cap(kLog);
  ARZERO(w, "NOSUCH", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN ARZERO ***\n");
}

// The copy takes the smaller of the two lengths, in either direction, and accepts names in lower
// case. Arrays with different element sizes, and a declared name without storage, are refused with
// one count of the flag each.
TEST(Arcopy, ShorterLengthCountsAndSizesMustAgree) {
  BookedWork wk(20000, kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, pf = 0, pt = 0, pd = 0;
  ARBOOK(w, "TSCRA", pf, 10, "SCRA", "SP", kLog, ierr);
  ARBOOK(w, "WR", pt, 6, "SCRA", "SP", kLog, ierr);
  ARBOOK(w, "TSCRA2", pd, 6, "SCRA", "DP", kLog, ierr);
  for (int k = 0; k < 10; ++k) w.rwa().set(pf + k, 1.0f + k);
  for (int k = 0; k < 7; ++k) w.rwa().set(pt + k, -1.0f);
  arcopy_2(w, "tscra", "wr", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(w.rwa()(pt + k), 1.0f + k);
  EXPECT_EQ(w.rwa()(pt + 6), -1.0f);  // beyond "WR"
  for (int k = 0; k < 6; ++k) w.rwa().set(pt + k, 5.0f);
  arcopy_2(w, "WR", "TSCRA", kLog, ierr);  // 6 elements into the longer one
  EXPECT_EQ(w.rwa()(pf + 5), 5.0f);
  // The seventh element still has its first value, 1 + 6, because only six were copied.
  EXPECT_EQ(w.rwa()(pf + 6), 7.0f);
  UnitCapture cap(kLog);
  arcopy_2(w, "TSCRA2", "TSCRA", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  arcopy_2(w, "SMX", "TSCRA", kLog, ierr);  // placeholder without storage
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN arcopy_2 ***\n\n  *** ERROR IN arcopy_2 ***\n");
}

// A results file with one structure array and a post array on 4 steps
// (A = 4 with the book-keeping, B = 1, C = 1 with a restart array).
struct RecallFile : ::testing::Test {
  keldar::testsupport::ScratchDir dir;
  std::vector<keldar::dynbuild::ArrayData> arrays;
  // Has to be set before open(), which writes the file; a change made later has no effect on it.
  keldar::dynbuild::Damage damage;
  // Filled by open() with the counts A, B and C of the file.
  keldar::dynbuild::Summary written;
  Work wk{200000};
  std::string path;
  // Only describes the arrays. The file is written in open(), so that a test can first ask for
  // damage.
  void SetUp() override {
    path = dir.file("rec.dyn");
    arrays.push_back(keldar::dynbuild::int_array("MSTRU", "STRU", {1, 2, 3}));
    keldar::dynbuild::ArrayData k{"KELDAR", "POST", "SP", {}, {}, {}};
    // Step s holds s, 10s and 100s, so a single value read back shows both the step and the
    // element it came from.
    for (int s = 1; s <= 4; ++s) k.reals.push_back({float(s), 10.0f * s, 100.0f * s});
    arrays.push_back(k);
    arrays.push_back(keldar::dynbuild::ArrayData{"MKELD", "REST", "IN", {{7, 7}, {8, 8}}, {}, {}});
  }
  // The order matters: the file must exist before INIRAF opens it as "OLD", and INIDMS then sets
  // up the books from that open unit. A failed ASSERT leaves only this function, not the test that
  // called it.
  void open(int lu) {
    std::string error;
    ASSERT_TRUE(keldar::dynbuild::write_arrays(path, arrays, damage, error, &written)) << error;
    std::int32_t ierr = 0;
    INIRAF("OLD", path, 1, kDb, lu, lu, ierr);
    ASSERT_EQ(ierr, 0);
    INIDMS(wk.w, kArrayNames, 50, 8, kDb, lu, ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    // The status is dropped, so a test that stopped before the file was open gets no second
    // failure here.
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
};

// Recalling another step reuses the storage of the array: the pointer stays the same and the
// values of step 2 are replaced. A caller who needs both steps has to copy the first one away.
TEST_F(RecallFile, PostArrayStepThreeIntoTheSameStorage) {
  open(kLog);
  plat::WorkArray& w = wk.w;
  EXPECT_EQ(written.a, 4);
  EXPECT_EQ(written.b, 1);
  EXPECT_EQ(written.c, 1);
  std::int32_t ierr = 0, ip2 = 0, ip3 = 0;
  ARREC1(w, "KELDAR", ip2, 2, kDb, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(w.rwa()(ip2 + 1), 20.0f);
  ARREC1(w, "KELDAR", ip3, 3, kDb, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(ip3, ip2);
  // Step 3 lies at 100 + A + 2·(B + C) + 1 = 109.
  std::int32_t iraf, it, nw, ne, ic, a, b, c, ir;
  char store[4], type[2];
  ARKEYS(w, "KELDAR", 3, iraf, it, nw, ne, ic, a, b, c, ir, store, type, kLog, ierr);
  EXPECT_EQ(iraf, 109);
  EXPECT_EQ(w.rwa()(ip3), 3.0f);
  EXPECT_EQ(w.rwa()(ip3 + 2), 300.0f);
  ARREC1(w, "MKELD", ip2, 2, kDb, kLog, ierr);
  EXPECT_EQ(w.iwa()(ip2), 8);
  EXPECT_EQ(ierr, 0);
}

// An undeclared name is no error for ARREC1: flag and pointer stay as they were and nothing is
// written. A declared name without a record, or a step absent from the file, does count the flag
// down.
TEST_F(RecallFile, UnknownNameIsSilentAndMissingStepFails) {
  damage.skip = {100 + 4 + 2 * 2 + 1};  // KELDAR of step 3
  open(kLog);
  plat::WorkArray& w = wk.w;
  UnitCapture cap(kLog);
  std::int32_t ierr = 0, ip = -4;
  ARREC1(w, "NOSUCH", ip, 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ip, -4);
  ARREC1(w, "TSCRA", ip, 1, kDb, kLog, ierr);  // declared, no record: number 0
  EXPECT_EQ(ierr, -1);
  const std::string first = cap.text();
  // The exact comparison also shows that the recall of NOSUCH before it wrote nothing.
  EXPECT_EQ(first, "*** ERROR IN ARREC1 ***\nError During Recallin Array: TSCRA\n");
  {
    // A blank name: the DMS matches an unnamed number, which has no record.
    UnitCapture blank(kLog);
    std::int32_t flag = 0;
    ARREC1(w, "      ", ip, 1, kDb, kLog, flag);
    EXPECT_EQ(flag, -1);
    EXPECT_EQ(blank.text(), "*** ERROR IN ARREC1 ***\nError During Recallin Array:\n");
  }
  UnitCapture cap2(kLog);
  ierr = 0;
  ARREC1(w, "KELDAR", ip, 3, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  const std::string t = cap2.text();
  const std::string tail = "*** ERROR IN ARREC1 ***\nError During Recallin Array: KELDAR\n";
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
}

// Covers two states of the books: a released name array, which a recall brings back by itself, and
// an earlier DMS failure, which makes later recalls fail even for a good name and step.
TEST_F(RecallFile, RecallRestoresReleasedBookKeepingAndFailsAfterADmsFailure) {
  open(kLog);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0, ip = 0;
  ARREC1(w, "KELDAR", ip, 1, kDb, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  // The name pairs released: booking asks for their pointer, which
  // reserves their storage again.
  ARFREE(w, "IARRNM", "NOCLEAN", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(dms::DMSINF(w, "IARRNM", 3), 0);
  ARREC1(w, "KELDAR", ip, 2, kDb, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_GT(dms::DMSINF(w, "IARRNM", 3), 0);
  EXPECT_EQ(w.rwa()(ip + 1), 20.0f);
  {
    UnitCapture dms_fault(kLog);
    std::int32_t ignored = 0, iq = 0;
    // The flag of this booking is kept apart, so the -1 checked further down comes from the recall
    // alone.
    ARBOOK(w, "NOSUCH", iq, 3, "SCRA", "IN", kLog, ignored);  // counted by the DMS
    ASSERT_LT(dms::DMSIER(w), 0);
  }
  UnitCapture cap(kLog);
  ARREC1(w, "KELDAR", ip, 3, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(),
            "\n  *** ERROR IN ARNUMB ***\n\n  *** ERROR IN ARKEYS ***\n*** ERROR IN ARREC1 ***\n");
  // The value is still that of step 2, so the failed recall of step 3 did not touch the storage.
  EXPECT_EQ(w.rwa()(ip + 1), 20.0f);  // nothing read
}

TEST_F(RecallFile, GtarafFailureSetsFlag) {
  open(kLog);
  std::vector<std::int32_t> buf(5, 0);
  const plat::IVec v = plat::IVec::of(buf);
  UnitCapture cap(kLog);
  // The flag enters as -7 and leaves as -1: a failure here sets it, where the booking routines
  // count down from the value they are given.
  std::int32_t ierr = -7;
  // The same five words are passed both as the integer and as the real buffer.
  GTARAF(v, v.as<float>(), 5, 101, 1, 0, kDb, kLog, ierr);  // 101 holds 20 words
  EXPECT_EQ(ierr, -1);
  const std::string t = cap.text();
  const std::string tail = "*** ERROR IN GTARAF ***\n";
  ASSERT_GE(t.size(), tail.size());
  EXPECT_EQ(t.substr(t.size() - tail.size()), tail);
  std::int32_t ok = 0;
  GTARAF(v, v.as<float>(), 5, 101, 9, 0, kDb, kLog, ok);  // other type code: nothing
  EXPECT_EQ(ok, 0);
}

}  // namespace
