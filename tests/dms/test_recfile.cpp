// Record files: block transfer, address semantics, error codes and report.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dms/opnfil.h"
#include "dms/recfile.h"
#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace {

using keldar::testsupport::read_file;
using keldar::testsupport::ScratchTest;
namespace dms = keldar::dms;
namespace plat = keldar::plat;

// Tests below use units 33 (never connected) and 34 (opened on /dev/full), so kUnit must differ
// from both. ReportTexts also writes 32 out literally, although it transfers nothing.
constexpr int kUnit = 32;
constexpr int kLog = 17;

class RecFile : public ScratchTest {
 protected:
  // Each test starts with a fresh, empty rec.bin connected to kUnit. Some tests close the unit
  // themselves to look at the file, so the close in TearDown has to cope with a unit that is
  // already closed.
  void SetUp() override {
    std::int32_t ierr = 0;
    dms::OPNFIL(scratch.file("rec.bin"), kUnit, 1, 30, 0, 0, 0, 0, 0, ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override { plat::unit_close(kUnit); }
  // Gives n consecutive values, so a misplaced or swapped word shows up in a comparison: ramp(129,
  // 100) runs from 100 to 228.
  static std::vector<std::int32_t> ramp(std::int32_t n, std::int32_t from) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = from + i;
    return v;
  }
};

TEST_F(RecFile, BlockOfOneRecordAdvancesByOne) {
  auto a = ramp(128, 1);
  // ierr starts at a nonzero value so that the check below proves PUTREC sets it on success.
  std::int32_t iadr = 5, ierr = 7;
  dms::PUTREC(kUnit, iadr, plat::IVec::of(a), 128, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iadr, 6);
  plat::unit_close(kUnit);
  // A record is 128 words of 4 bytes, 512 bytes in all. Addresses count from 1, so record 5 ends
  // at byte 5 * 512 even though records 1 to 4 were never written.
  EXPECT_EQ(read_file(scratch.file("rec.bin")).size(), 5u * 512u);
}

TEST_F(RecFile, BlockWithTailTakesTwoRecordsAndReadsBack) {
  auto a = ramp(129, 100);
  std::int32_t iadr = 5, ierr = 0;
  // 129 words fill record 5 and put one word into record 6, so the next free address is 7.
  dms::PUTREC(kUnit, iadr, plat::IVec::of(a), 129, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(iadr, 7);

  // The ramp holds no -1, so a word that GETREC failed to fill would make the comparison with a
  // fail.
  std::vector<std::int32_t> b(129, -1);
  iadr = 5;
  dms::GETREC(kUnit, iadr, plat::IVec::of(b), 129, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(iadr, 7);
  EXPECT_EQ(a, b);

  // The tail record holds the last word and zeros behind it.
  plat::unit_close(kUnit);
  const std::string bytes = read_file(scratch.file("rec.bin"));
  ASSERT_EQ(bytes.size(), 6u * 512u);
  std::int32_t w = 0;
  // Record 6 starts at byte 5 * 512, and its one data word is the last of the ramp, 100 + 128 =
  // 228.
  std::memcpy(&w, bytes.data() + 5 * 512, 4);
  EXPECT_EQ(w, 228);
  EXPECT_EQ(bytes.find_first_not_of('\0', 5 * 512 + 4), std::string::npos);
}

TEST_F(RecFile, ZeroWordsDoNothingAndCheckNothing) {
  std::vector<std::int32_t> a(1, 0);
  std::int32_t iadr = -4, ierr = 9;
  // Unit 0 and address -4 would each be refused for a real transfer. A count of zero or less
  // returns before those checks, clears ierr and leaves the address alone.
  dms::PUTREC(0, iadr, plat::IVec::of(a), 0, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iadr, -4);
  dms::GETREC(0, iadr, plat::IVec::of(a), -3, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iadr, -4);
}

TEST_F(RecFile, IllegalUnitAndAddress) {
  auto a = ramp(10, 1);
  struct Case {
    std::int32_t lu, iadr, expect;
  };
  // Units give -991 and addresses give -992. The largest 32-bit address is refused although it is
  // positive: moving even one record would push the returned address out of range.
  for (const Case c :
       {Case{100, 1, -991}, Case{0, 1, -991}, Case{-1, 1, -991}, Case{kUnit, 0, -992},
        Case{kUnit, -5, -992}, Case{kUnit, 2147483647, -992}}) {
    // Direction 0 writes and 1 reads; both must refuse with the same code and hand the address
    // back unchanged.
    for (int dir = 0; dir < 2; ++dir) {
      std::int32_t iadr = c.iadr, ierr = 0;
      if (dir == 0)
        dms::PUTREC(c.lu, iadr, plat::IVec::of(a), 10, ierr);
      else
        dms::GETREC(c.lu, iadr, plat::IVec::of(a), 10, ierr);
      EXPECT_EQ(ierr, c.expect) << c.lu << " " << c.iadr;
      EXPECT_EQ(iadr, c.iadr);
    }
  }
  plat::unit_close(kUnit);
  // The size is still zero, so no refused write reached the file.
  EXPECT_EQ(read_file(scratch.file("rec.bin")).size(), 0u);
}

// The address grows by the word count divided by 128, rounded up: 256 words are two records, 257
// are three. A negative count adds nothing, and a result beyond the 32-bit maximum stays at that
// maximum instead of wrapping.
TEST_F(RecFile, RecadvCountsWholeRecords) {
  EXPECT_EQ(dms::RECADV(1, 0), 1);
  EXPECT_EQ(dms::RECADV(1, 1), 2);
  EXPECT_EQ(dms::RECADV(1, 128), 2);
  EXPECT_EQ(dms::RECADV(1, 256), 3);
  EXPECT_EQ(dms::RECADV(1, 257), 4);
  EXPECT_EQ(dms::RECADV(7, -5), 7);
  EXPECT_EQ(dms::RECADV(2147483647, 1000), 2147483647);
}

TEST_F(RecFile, ReadPastTheEndNamesTheMissingRecord) {
  auto a = ramp(3 * 128, 1);
  std::int32_t iadr = 1, ierr = 0;
  dms::PUTREC(kUnit, iadr, plat::IVec::of(a), 3 * 128, ierr);
  ASSERT_EQ(ierr, 0);
  std::vector<std::int32_t> b(5 * 128, 0);
  iadr = 1;
  // Records 1 to 3 exist and five are requested, so the address comes back as 4, the first record
  // that could not be read.
  dms::GETREC(kUnit, iadr, plat::IVec::of(b), 5 * 128, ierr);
  EXPECT_EQ(ierr, -plat::kErrNoRecord);
  EXPECT_EQ(iadr, 4);
}

TEST_F(RecFile, NotConnectedUnitIsASystemCode) {
  auto a = ramp(4, 1);
  std::int32_t iadr = 1, ierr = 0;
  // 33 lies in the legal range, so it passes the unit check that gives -991. The failure comes
  // from the platform layer, whose positive code PUTREC returns negated.
  dms::PUTREC(33, iadr, plat::IVec::of(a), 4, ierr);
  EXPECT_EQ(ierr, -plat::kErrNotOpen);
  EXPECT_EQ(iadr, 1);
}

TEST_F(RecFile, FullDiskIsReportedWithTheFailingRecord) {
  std::int32_t ierr = 0;
  // On Linux this device opens normally but refuses every write for lack of space, so the error
  // appears in PUTREC and not in OPNFIL.
  dms::OPNFIL("/dev/full", 34, 2, 30, 0, 0, 0, 0, 0, ierr);
  ASSERT_EQ(ierr, 0);
  auto a = ramp(300, 1);
  std::int32_t iadr = 3;
  dms::PUTREC(34, iadr, plat::IVec::of(a), 300, ierr);
  EXPECT_EQ(ierr, -28);  // ENOSPC
  // 300 words would take records 3 to 5. Nothing was written, so the address still names the first
  // of them.
  EXPECT_EQ(iadr, 3);
  plat::unit_close(34);
}

TEST_F(RecFile, FailedTransferInsideABlock) {
  plat::FailingEnv failing(plat::real_env());
  plat::Env* previous = plat::set_env(&failing);
  // A block with a tail is written as its whole records and then the tail:
  // failing the second write leaves the whole records on the file.
  failing.fail(plat::CallKind::Write, 2, false, 5);
  auto a = ramp(2 * 128 + 1, 1);
  std::int32_t iadr = 1, ierr = 0;
  // 257 words become one write for records 1 and 2 and a second for the tail in record 3. The
  // second fails with code 5, so ierr is -5 and the address stops at 3.
  dms::PUTREC(kUnit, iadr, plat::IVec::of(a), 2 * 128 + 1, ierr);
  // set_env was given a pointer to a local object, so the previous environment must be back before
  // this test returns and TearDown closes the unit.
  plat::set_env(previous);
  EXPECT_EQ(ierr, -5);
  EXPECT_EQ(iadr, 3);
}

TEST_F(RecFile, OneWriteCallPerBlockOfWholeRecords) {
  // No failure is set up here; the wrapper serves only to count the calls that pass through it.
  plat::FailingEnv counting(plat::real_env());
  plat::Env* previous = plat::set_env(&counting);
  auto a = ramp(64 * 128, 1);
  std::int32_t iadr = 1, ierr = 0;
  dms::PUTREC(kUnit, iadr, plat::IVec::of(a), 64 * 128, ierr);
  const auto writes = counting.calls(plat::CallKind::Write);
  std::vector<std::int32_t> b(64 * 128, 0);
  iadr = 1;
  dms::GETREC(kUnit, iadr, plat::IVec::of(b), 64 * 128, ierr);
  const auto reads = counting.calls(plat::CallKind::Read);
  plat::set_env(previous);
  EXPECT_EQ(ierr, 0);
  // All 64 records must go out in a single call. A loop that wrote record by record would give the
  // same file but a count of 64.
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(reads, 1);
  EXPECT_EQ(a, b);
}

TEST_F(RecFile, RecxfrMovesOneRecord) {
  auto a = ramp(5, 40);
  std::int32_t ios = -1;
  // The fifth argument picks the direction, 1 to write and 2 to read, and the record number is not
  // advanced. Unlike PUTREC and GETREC, RECXFR reports errors as positive codes.
  dms::RECXFR(kUnit, 2, plat::IVec::of(a), 5, 1, ios);
  EXPECT_EQ(ios, 0);
  std::vector<std::int32_t> b(5, 0);
  dms::RECXFR(kUnit, 2, plat::IVec::of(b), 5, 2, ios);
  EXPECT_EQ(ios, 0);
  EXPECT_EQ(a, b);
  dms::RECXFR(kUnit, 9, plat::IVec::of(b), 5, 2, ios);
  EXPECT_EQ(ios, plat::kErrNoRecord);
  dms::RECXFR(kUnit, 1, plat::IVec::of(b), -3, 1, ios);  // an empty record
  EXPECT_EQ(ios, 0);
  // 3 is neither direction and must give an error rather than count as one of them.
  dms::RECXFR(kUnit, 1, plat::IVec::of(b), 5, 3, ios);
  EXPECT_GT(ios, 0);
}

TEST_F(RecFile, ReportTexts) {
  keldar::testsupport::UnitCapture log(kLog);
  // -991 and -992 have texts of their own, while another code such as -28 is printed without its
  // sign. A zero code or a zero print unit suppresses the whole message, so five calls leave three
  // blocks.
  dms::RECERR(100, 1, kLog, -991);
  dms::RECERR(32, 0, kLog, -992);
  dms::RECERR(32, 11, kLog, -28);
  dms::RECERR(32, 11, kLog, 0);  // nothing
  dms::RECERR(32, 11, 0, -28);   // nothing
  EXPECT_EQ(log.text(),
            "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
            "     FILE UNIT  100  (AT ADDRESS     1  )\n"
            "     ILLEGAL FILE UNIT\n"
            "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
            "     FILE UNIT   32  (AT ADDRESS     0  )\n"
            "     ILLEGAL FILE ADDRESS\n"
            "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
            "     FILE UNIT   32  (AT ADDRESS    11  )\n"
            "     ERROR CODE =   28   (SYSTEM PARAMETER)\n");
}

}  // namespace
