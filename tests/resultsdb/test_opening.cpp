// Opening a results database: the PERLOX file, the set-up with the merge of
// the file's key records, and the recall instructions.
#include <gtest/gtest.h>

#include <functional>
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
using keldar::dynbuild::ArrayData;
using keldar::dynbuild::Bookkeeping;
using keldar::dynbuild::int_array;
using keldar::testsupport::UnitCapture;
using keldar::testsupport::Work;

constexpr int kLog = 17;
constexpr int kRafLog = 18;
constexpr int kDb = 22;

bool ends_with(const std::string& t, const std::string& tail) {
  return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
}

// A database with what opening needs, a global array that the three
// opening instructions leave alone, real and double arrays, and 3 steps.
struct Database : ::testing::Test {
  keldar::testsupport::ScratchDir dir;
  std::vector<ArrayData> arrays;
  keldar::dynbuild::Damage damage;
  keldar::dynbuild::Summary written;
  Work wk{400000};
  std::string path;

  void SetUp() override {
    path = dir.file("run7.dyn");
    arrays.push_back(int_array("MSTRU", "STRU", {11, 22, 33, 44}));
    arrays.push_back(int_array("MPKELD", "STRU", {1, 2}));
    arrays.push_back(int_array("MKELD", "CTRL", {5}));
    arrays.push_back(int_array("ICKELD", "STRU", {65, 66, 67, 68}));
    arrays.push_back(int_array("MELEX", "GLOB", {9, 9, 9}));
    arrays.push_back(ArrayData{"TCOORD", "STRU", "RE", {}, {{1.5f, 2.5f, 3.5f}}, {}});
    arrays.push_back(ArrayData{"ZLOC", "STRU", "DP", {}, {}, {{0.125, -4.0}}});
    ArrayData k{"KELDAR", "POST", "SP", {}, {}, {}};
    for (int s = 1; s <= 3; ++s) k.reals.push_back({0.1f * s, 1.0f * s, 2.0f * s});
    arrays.push_back(k);
  }
  void build() {
    std::string error;
    EXPECT_TRUE(keldar::dynbuild::write_arrays(path, arrays, damage, error, &written)) << error;
  }
  void TearDown() override {
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
  // The dispatcher's sequence; returns the flag.
  std::int32_t open_all(int lu) {
    std::int32_t ierr = 0;
    build();
    INIRAF("OLD", path, 1, kDb, lu, kRafLog, ierr);
    if (ierr != 0) return ierr;
    INIDMS(wk.w, kArrayNames, 50, 8, kDb, lu, ierr);
    if (ierr != 0) return ierr;
    ARRECL(wk.w, kRecallControl, 1, kDb, lu, ierr);
    ARRECL(wk.w, kRecallStructure, 1, kDb, lu, ierr);
    ARRECL(wk.w, kRecallResult, 1, kDb, lu, ierr);
    return ierr;
  }
  std::int32_t open_books(int lu) {
    std::int32_t ierr = 0;
    build();
    INIRAF("OLD", path, 1, kDb, lu, kRafLog, ierr);
    EXPECT_EQ(ierr, 0);
    INIDMS(wk.w, kArrayNames, 50, 8, kDb, lu, ierr);
    return ierr;
  }
  plat::IVec record(int num) {
    return wk.w.iwa().sub(dms::DMSPTR(wk.w, "KEYRAF", 0) + 10 * (num - 1), 10);
  }
  plat::IVec numraf() { return wk.w.iwa().sub(dms::DMSPTR(wk.w, "NUMRAF", 0), 20); }
  // Changes word k of the file's key record of array `name`.
  void tamper_key(std::string name, int k, std::int32_t value) {
    damage.tables = [=](Bookkeeping& b) { b.key(name, k) = value; };
  }
};

TEST_F(Database, OpensMergesAndRecallsThreeCategories) {
  UnitCapture cap(kLog);
  ASSERT_EQ(open_all(kLog), 0);
  plat::WorkArray& w = wk.w;
  std::int32_t ierr = 0;
  const std::int32_t pm = ARGTIP(w, "MSTRU ", kLog, ierr);
  ARGTIP(w, "MPKELD", kLog, ierr);
  ARGTIP(w, "MKELD ", kLog, ierr);
  const std::int32_t pi = ARGTIP(w, "ICKELD", kLog, ierr);
  const std::int32_t pk = ARGTIP(w, "KELDAR", kLog, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(w.iwa()(pm + 3), 44);
  EXPECT_EQ(w.iwa()(pi), 65);
  EXPECT_EQ(w.rwa()(pk + 2), 2.0f);  // step 1
  EXPECT_EQ(ARSIZE(w, "ICKELD", kLog, ierr), 4);
  // "RE" comes back widened, "DP" as it was.
  const std::int32_t pt = ARGTIP(w, "TCOORD", kLog, ierr);
  const std::int32_t pz = ARGTIP(w, "ZLOC", kLog, ierr);
  EXPECT_EQ(w.dwa()(pt + 2), 3.5);
  EXPECT_EQ(w.dwa()(pz), 0.125);
  EXPECT_EQ(w.dwa()(pz + 1), -4.0);
  EXPECT_EQ(ierr, 0);
  // The header took the file's A, B, C; the in-core part is its own.
  EXPECT_EQ(numraf()(4), written.a);
  EXPECT_EQ(numraf()(5), 1);
  EXPECT_EQ(numraf()(6), 0);
  EXPECT_EQ(numraf()(8), 53);
  // MSCRA was released and lost its record.
  EXPECT_EQ(dms::DMSINF(w, "MSCRA", 3), 0);
  EXPECT_EQ(record(16)(1), 0);
  // A global array stays a placeholder with the file's record.
  EXPECT_EQ(ARSIZE(w, "MELEX", kLog, ierr), 3);
  EXPECT_EQ(record(25)(4), 13);
  EXPECT_EQ(cap.text(), "");
  ARGTIP(w, "MELEX", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  // The other steps stay reachable.
  std::int32_t ip = 0;
  ierr = 0;
  ARREC1(w, "KELDAR", ip, 3, kDb, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(ip, pk);
  EXPECT_EQ(w.rwa()(pk + 1), 3.0f);
}

TEST_F(Database, GlobalInstructionRecallsWhatTheOthersLeave) {
  ASSERT_EQ(open_books(kLog), 0);
  std::int32_t ierr = 0;
  ARRECL(wk.w, kRecallGlobal, 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  const std::int32_t p = ARGTIP(wk.w, "MELEX", kLog, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(wk.w.iwa()(p + 2), 9);
  ARGTIP(wk.w, "MSTRU", kLog, ierr);
  EXPECT_EQ(ierr, -1);
}

// The sizing rule of the recalls books what they book: every selected
// array once (MKELD is control data, ICKELD structure, KELDAR result
// data), with no more than one word of alignment each; an array that
// claims more than the file holds counts no more than the file.
TEST_F(Database, RecallWordsAreWhatTheRecallsBook) {
  ASSERT_EQ(open_books(kLog), 0);
  plat::WorkArray& w = wk.w;
  const std::int64_t words = recall_words(w, kOpeningRecalls, 1, kDb);
  const std::int32_t before = dms::DMSSTA(w, 4);
  std::int32_t ierr = 0;
  for (std::string_view instr : kOpeningRecalls) ARRECL(w, instr, 1, kDb, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  const std::int64_t booked = dms::DMSSTA(w, 4) - before;
  EXPECT_GE(words, booked);
  EXPECT_LE(words, booked + 2 * static_cast<std::int64_t>(arrays.size()));
  // Per instruction: the elements in words and one element's words more.
  const struct {
    std::string_view instr;
    std::int64_t words;
  } cases[] = {
      {kRecallControl, 1 + 1},                                              // MKELD
      {kRecallStructure, (4 + 1) + (2 + 1) + (4 + 1) + (6 + 2) + (4 + 2)},  // RE and DP twice
      {kRecallResult, 3 + 1},                                               // KELDAR of step 1
      {kRecallGlobal, 3 + 1},                                               // MELEX
      {kRecallRestart, 0},
  };
  for (const auto& c : cases) {
    const std::string_view one[] = {c.instr};
    EXPECT_EQ(recall_words(w, one, 1, kDb), c.words) << c.instr;
  }
  // Neither an instruction that selects nothing nor a set-up without
  // book-keeping counts anything.
  const std::string_view unknown[] = {"**Recall nothing       **"};
  EXPECT_EQ(recall_words(w, unknown, 1, kDb), 0);
  Work empty{1000};
  EXPECT_EQ(recall_words(empty.w, kOpeningRecalls, 1, kDb), 0);
}

TEST_F(Database, RecallWordsOfAClaimBeyondTheFile) {
  tamper_key("ICKELD", 3, 2'000'000'000);
  ASSERT_EQ(open_books(kLog), 0);
  const std::int64_t words = recall_words(wk.w, kOpeningRecalls, 1, kDb);
  EXPECT_LE(words, raf::file_bytes(kDb)) << "bounded by the file, not the claim";
}

TEST_F(Database, FileWithoutMpkeld) {
  arrays.erase(arrays.begin() + 1);  // MPKELD
  ASSERT_EQ(open_all(kLog), 0);
  UnitCapture cap(kLog);
  std::int32_t ierr = 0;
  ARGTIP(wk.w, "MSTRU ", kLog, ierr);
  ARGTIP(wk.w, "MPKELD", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(), "\n  *** ERROR IN ARGTIP ***\n\n  *** Array not allocated : MPKELD\n\n\n");
}

TEST_F(Database, KeyRecordsOtherThanTenApartOnTheFile) {
  // In core the records stay 10 words apart; a file record gives at most
  // its first 10 words.
  for (std::int32_t nw : {12, 8}) {
    damage.key_words = nw;
    ASSERT_EQ(open_all(kLog), 0) << nw;
    std::int32_t ierr = 0;
    const std::int32_t pm = ARGTIP(wk.w, "MSTRU", kLog, ierr);
    const std::int32_t pt = ARGTIP(wk.w, "TCOORD", kLog, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(wk.w.iwa()(pm), 11);
    EXPECT_EQ(wk.w.dwa()(pt + 1), 2.5);
    EXPECT_EQ(record(14)(4), 3);  // KELDAR is POST
    EXPECT_EQ(record(14)(6), 1);
    EXPECT_EQ(record(14)(3), 3);
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
}

TEST_F(Database, UnknownInstruction) {
  ASSERT_EQ(open_books(kLog), 0);
  UnitCapture cap(kLog);
  std::int32_t ierr = 0;
  ARRECL(wk.w, "**Recall nothing data   **", 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  ARRECL(wk.w, "**Recall structure data*", 1, kDb, kLog, ierr);  // 24 characters
  EXPECT_EQ(ierr, -2);
  EXPECT_EQ(cap.text(),
            "*** ERROR IN ARRECL ***\nUnknown Instruction      : **Recall nothing data   *\n"
            "*** ERROR IN ARRECL ***\nUnknown Instruction      : **Recall structure data*\n");
  ierr = 0;
  ARGTIP(wk.w, "MSTRU", 0, ierr);
  EXPECT_EQ(ierr, -1);  // nothing was recalled
}

TEST_F(Database, HeaderWordTenNotHundred) {
  damage.tables = [](Bookkeeping& b) { b.header[9] = 99; };
  UnitCapture cap(kLog);
  EXPECT_EQ(open_books(kLog), -1);
  EXPECT_EQ(cap.text(), "*** ERROR IN ARINI1 ***\n*** ERROR IN INIDMS ***\n");
}

// Book-keeping arrays on the file that the set-up cannot read: the
// reader's message names the fault, the set-up fails.
TEST_F(Database, BookKeepingTheSetUpCannotReadFailsIt) {
  struct Case {
    const char* what;
    std::function<void(keldar::dynbuild::Damage&)> damage;
    const char* reader_text;
  };
  const Case cases[] = {
      {"no header array", [](keldar::dynbuild::Damage& d) { d.skip = {101}; }, "non-allocated"},
      // M one below the file's entries: array 102 holds more than asked for.
      {"key record count shorter than the file's arrays",
       [](keldar::dynbuild::Damage& d) { d.tables = [](Bookkeeping& b) { b.header[7] -= 1; }; },
       "too few elements"},
  };
  for (const Case& c : cases) {
    damage = {};
    c.damage(damage);
    UnitCapture cap(kLog);
    UnitCapture raflog(kRafLog);
    EXPECT_EQ(open_books(kLog), -1) << c.what;
    EXPECT_EQ(cap.text(),
              "*** ERROR IN GTARAF ***\n*** ERROR IN ARINI1 ***\n*** ERROR IN INIDMS ***\n")
        << c.what;
    EXPECT_NE(raflog.text().find(c.reader_text), std::string::npos) << c.what;
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
}

TEST_F(Database, BadKeyRecordHeaders) {
  struct Case {
    std::int32_t nw, m;
    std::string detail;
  };
  const Case cases[] = {
      {0, 11, "Illegal key-record header on file: NW = 0, entries = 11\n"},
      {-3, 11, "Illegal key-record header on file: NW = -3, entries = 11\n"},
      {10, -1, "Illegal key-record header on file: NW = 10, entries = -1\n"},
      {1 << 30, 4, "Illegal key-record header on file: NW = 1073741824, entries = 4\n"},
      {2147483647, 2147483647,
       "Illegal key-record header on file: NW = 2147483647, entries = 2147483647\n"},
      // Fits 32 bits but not the file: refused as the read would be, before
      // the scratch array is booked, whatever the work array's size.
      {10, 100000000, "*** ERROR IN GTARAF ***\n"},
  };
  for (const Case& c : cases) {
    damage.tables = [&](Bookkeeping& b) {
      b.header[6] = c.nw;
      b.header[7] = c.m;
    };
    UnitCapture cap(kLog);
    EXPECT_EQ(open_books(kLog), -1) << c.nw << " " << c.m;
    std::string expect = c.detail;
    if (expect.rfind("***", 0) != 0)
      expect = "*** ERROR IN ARINI1 ***\n" + expect;
    else
      expect += "*** ERROR IN ARINI1 ***\n";
    EXPECT_EQ(cap.text(), expect + "*** ERROR IN INIDMS ***\n");
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
}

TEST_F(Database, UnknownTypeCodeInFileRecord) {
  tamper_key("MSTRU", 1, 9);  // type code 9
  UnitCapture cap(kLog);
  EXPECT_EQ(open_books(kLog), 0);
  std::int32_t ierr = 0;
  ARRECL(wk.w, kRecallStructure, 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(),
            "\n  *** ERROR IN ARUPDA ***\n      UNKNOWN ARRAY-TYPE:??\n      LEAVING ARUPDA\n\n\n\n"
            "*** ERROR IN ARBOOK ***\n*** ERROR IN ARRECL ***\n");
}

TEST_F(Database, UnknownStoreCodeIsNeverRecalled) {
  tamper_key("MSTRU", 4, 77);
  ASSERT_EQ(open_all(kLog), 0);
  std::int32_t ierr = 0;
  for (std::string_view instr : {kRecallExclusive, kRecallGlobal, kRecallRestart})
    ARRECL(wk.w, instr, 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  UnitCapture cap(kLog);
  ARGTIP(wk.w, "MSTRU", kLog, ierr);
  EXPECT_EQ(ierr, -1);
  std::int32_t iraf, it, nw, ne, ic, a, b, c, ir;
  char store[4], type[2];
  ierr = 0;
  ARKEYS(wk.w, "MSTRU", 1, iraf, it, nw, ne, ic, a, b, c, ir, store, type, kLog, ierr);
  EXPECT_EQ(std::string(store, 4), "????");
  EXPECT_EQ(iraf, 0);
}

TEST_F(Database, SerialsOutsideTheFileAreRefusedByTheReader) {
  // A serial past the file's arrays (PERLOX array 5100); 100 + serial
  // beyond 32 bits, and a negative number: none is 0 ("not on the file"),
  // so the recall tries them and the reader refuses them.
  for (std::int32_t serial : {5000, 2147483600, -150}) {
    tamper_key("MSTRU", 5, serial);
    UnitCapture cap(kLog);
    UnitCapture raflog(kRafLog);
    ASSERT_EQ(open_books(kLog), 0);
    std::int32_t ierr = 0;
    ARRECL(wk.w, kRecallStructure, 1, kDb, kLog, ierr);
    EXPECT_EQ(ierr, -1) << serial;
    EXPECT_EQ(cap.text(), "*** ERROR IN ARRECL ***\nOccured during recall  of: MSTRU\n") << serial;
    EXPECT_NE(raflog.text().find("outside allocated MFP range"), std::string::npos) << serial;
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
}

TEST_F(Database, HugeAndNegativeLengthsInFileRecord) {
  // A length the file's array cannot give is refused by the reader's
  // checks before anything is booked, and the DMS is left sound: the next
  // instruction recalls its arrays.
  struct Case {
    std::int32_t nelem;
    const char* reader_text;
  };
  for (const Case c : {Case{2000000000, "too many elements"}, Case{-5, "too few elements"}}) {
    tamper_key("MSTRU", 3, c.nelem);
    UnitCapture cap(kLog);
    UnitCapture raflog(kRafLog);
    ASSERT_EQ(open_books(kLog), 0);
    std::int32_t ierr = 0;
    ARRECL(wk.w, kRecallStructure, 1, kDb, kLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(cap.text(), "*** ERROR IN ARRECL ***\nOccured during recall  of: MSTRU\n");
    EXPECT_NE(raflog.text().find(c.reader_text), std::string::npos) << raflog.text();
    EXPECT_EQ(dms::DMSINF(wk.w, "MSTRU", 3), 0) << c.nelem;  // no storage
    ARRECL(wk.w, kRecallResult, 1, kDb, kLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_GT(dms::DMSINF(wk.w, "KELDAR", 3), 0);
    std::int32_t st = 0;
    raf::RAFCLS(kDb, st);
  }
}

TEST_F(Database, RecallAfterAFailureInsideTheDmsFailsAtItsFirstStep) {
  UnitCapture cap(kLog);
  ASSERT_EQ(open_books(kLog), 0);
  dms::DMSPTR(wk.w, "NOSUCH", 0);  // the DMS reports it; its error count stays negative
  ASSERT_LT(dms::DMSIER(wk.w), 0);
  std::int32_t ierr = 0;
  ARRECL(wk.w, kRecallResult, 1, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  const std::string t = cap.text();
  EXPECT_TRUE(ends_with(t,
                        "\n  *** ERROR IN ARPOIN ***\n\n  *** ERROR IN ARPOIN ***\n"
                        "*** ERROR IN ARRECL ***\nOccured during recall  of:\n"))
      << t;
}

TEST(Iniraf, BlankNameAndMissingFile) {
  {
    UnitCapture cap(kLog);
    std::int32_t ierr = 0;
    INIRAF("OLD", "    ", 1, kDb, kLog, kRafLog, ierr);
    EXPECT_EQ(ierr, -1);
    EXPECT_EQ(cap.text(), "*** ERROR IN INIRAF ***\nNo File name Specified\n");
  }
  keldar::testsupport::ScratchDir dir;
  const std::string name = dir.file("absent.dyn");
  UnitCapture cap(kLog);
  UnitCapture raflog(kRafLog);
  std::int32_t ierr = 0;
  INIRAF("OLD", name + "   ", 1, kDb, kLog, kRafLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_EQ(cap.text(), "*** ERROR IN INIRAF ***\nError Opening raf_file   : " + name + "\n");
  EXPECT_NE(raflog.text().find("Cannot open file"), std::string::npos);
}

TEST(Iniraf, ReopeningClosesThePreviousFile) {
  keldar::testsupport::ScratchDir dir;
  const std::vector<ArrayData> arrays = {int_array("MSTRU", "STRU", {1})};
  const std::string a = dir.file("a.dyn"), b = dir.file("b.dyn");
  std::string error;
  ASSERT_TRUE(keldar::dynbuild::write_arrays(a, arrays, {}, error)) << error;
  ASSERT_TRUE(keldar::dynbuild::write_arrays(b, arrays, {}, error)) << error;
  std::int32_t ierr = 0;
  INIRAF("OLD", a, 1, kDb, kLog, kRafLog, ierr);
  INIRAF("OLD", b, 1, kDb, kLog, kRafLog, ierr);
  EXPECT_EQ(ierr, 0);
  std::int32_t st = 0;
  raf::RAFCLS(kDb, st);
  EXPECT_EQ(st, 0);
}

TEST(Inidms, WorkArrayTooSmallForTheTables) {
  Work wk(150);  // 53 slots need 160 words
  UnitCapture cap(kLog);
  std::int32_t ierr = 0;
  INIDMS(wk.w, kArrayNames, 50, 8, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  const std::string t = cap.text();
  EXPECT_NE(t.find("DMSOPN"), std::string::npos) << t;
  EXPECT_TRUE(ends_with(t, "\n*** ERROR IN INIDMS ***\n")) << t;
}

TEST(Inidms, ShortNameListCountsAsBlankAndAbsurdCountsAreRefused) {
  Work wk(20000);
  std::int32_t ierr = 0;
  // Only 12 entries given for 50 positions: the rest are blank. Without a
  // file the set-up itself succeeds and the file read fails.
  std::vector<std::string_view> names(12, "      ");
  names[10] = "MSTRU ";
  names[11] = "MPKELD";
  dms::DMSOPN(wk.w, wk.w.nwiwa, -53, 0, 0, ierr);
  ARINIT(wk.w, names, 8, 50, 0, kLog, ierr);
  EXPECT_EQ(ierr, 0);
  std::int32_t num = 0;
  ARNUMB(wk.w, "MPKELD", num, kLog, ierr);
  EXPECT_EQ(num, 12);
  EXPECT_EQ(dms::DMSSTA(wk.w, 1), 53);
  UnitCapture cap(kLog);
  INIDMS(wk.w, names, 2147483647, 8, kDb, kLog, ierr);
  EXPECT_EQ(ierr, -1);
  EXPECT_TRUE(ends_with(cap.text(), "*** ERROR IN INIDMS ***\n"));
}

}  // namespace
