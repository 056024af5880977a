// The array writer: allocation, data, MFP write-back, refusals.
#include "raf_fixture.h"

namespace keldar::raftest {
namespace {

// Drives the array writer through its public calls and checks the flag ierr, the text in
// messages() and the entry or data read back. RAFALC reserves whole 512-byte records for an array,
// and RAFPIN and RAFPRE fill it, reserving space first if the array has none. Tests of what
// reaches the disk close unit 31 and reopen the file on unit 22, so they read the file and not
// pages still in memory.
class Writer : public RafTest {};

TEST_F(Writer, AllocationChecks) {
  create(31, "a.raf", 100);
  std::int32_t ierr = 0;
  raf::RAFALC(31, 5, 2, 10, ierr);
  ASSERT_EQ(ierr, 0);
  raf::Entry e = entry(31, 5);
  EXPECT_EQ(e.address, 7);
  EXPECT_EQ(e.type, 2);
  EXPECT_EQ(e.capacity, 10);
  EXPECT_EQ(e.count, 0);
  struct Case {
    std::int32_t ifile, iarr, type, ncap, code;
  };
  // Each case must fail on its own check: number 5 is taken, types 6 and 0 lie outside 1 to 5, the
  // capacity is negative, numbers 0 and 101 lie outside 1 to 100, and unit 32 has no file open.
  for (const Case& c :
       {Case{31, 5, 2, 10, -1047}, Case{31, 6, 6, 10, -1032}, Case{31, 6, 0, 10, -1032},
        Case{31, 6, 1, -1, -1033}, Case{31, 0, 1, 1, -1069}, Case{31, 101, 1, 1, -1069},
        Case{32, 6, 1, 1, -1022}}) {
    raf::RAFALC(c.ifile, c.iarr, c.type, c.ncap, ierr);
    EXPECT_EQ(ierr, c.code) << c.iarr << " " << c.type;
  }
  EXPECT_NE(messages().find(" *** Attempt to allocate an already allocated array"),
            std::string::npos);
  EXPECT_NE(messages().find(" *** File 31 / Array 5 / Address 7 / Elements 0 / Msg_no 1047:"),
            std::string::npos);
  EXPECT_NE(messages().find("Corrupt MFP: Unknown datatype no (6)"), std::string::npos);
  // The next free record must be 8, because array 5 took only record 7 and neither the refusals
  // nor this empty array moved it. The highest array number in use still rises to 6.
  raf::RAFALC(31, 6, 5, 0, ierr);  // an empty array takes no record
  EXPECT_EQ(ierr, 0);
  raf::KeyInfo k;
  raf::key_info(31, k);
  EXPECT_EQ(k.mfpnxt, 8);
  EXPECT_EQ(k.mfpcur, 6);
  EXPECT_EQ(k.access_state, 5);
}

TEST_F(Writer, WriteChecksAndCounts) {
  create(31, "w.raf", 100);
  std::int32_t ierr = 0;
  raf::RAFALC(31, 1, 1, 5, ierr);
  std::vector<std::int32_t> v = {1, 2, 3, 4, 5, 6};
  std::vector<float> r(6, 1.0f);
  // The three refused writes must leave the array usable: six values exceed the capacity of 5,
  // reals do not match an integer array, and a count may not be negative.
  raf::RAFPIN(plat::IVec::of(v), 6, 1, 31, ierr);
  EXPECT_EQ(ierr, -1027);
  raf::RAFPRE(plat::RVec::of(r), 2, 1, 31, ierr);
  EXPECT_EQ(ierr, -1025);
  raf::RAFPIN(plat::IVec::of(v), -1, 1, 31, ierr);
  EXPECT_EQ(ierr, -1033);
  raf::RAFPIN(plat::IVec::of(v), 5, 1, 31, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(entry(31, 1).count, 5);
  raf::RAFPIN(plat::IVec::of(v), 2, 1, 31, ierr);  // fewer: count drops, rest zero
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(entry(31, 1).count, 2);
  std::vector<std::int32_t> got(5, -1);
  // Reading is bounded by the capacity, not by the count, so asking for 5 values succeeds although
  // only 2 are current.
  raf::RAFGIN(plat::IVec::of(got), 5, 1, 31, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(got, (std::vector<std::int32_t>{1, 2, 0, 0, 0}));
}

TEST_F(Writer, AllocatedButUnwrittenSpaceIsZeroedOnClose) {
  // A file left over from before, full of stale bytes, is re-created.
  write_file(path("z.raf"), std::string(40 * 512, '\x7f'));
  std::string f = field(path("z.raf"));
  std::int32_t ierr = 0;
  raf::RAFNEW(31, f, "UNKNOWN", 10, ierr);
  ASSERT_EQ(ierr, 0);
  // 300 reals of 4 bytes make 1200 bytes, which need 3 records of 512. Array 2 therefore starts
  // three records later, at 8.
  raf::RAFALC(31, 1, 2, 300, ierr);  // 3 records, never written
  put_ints(31, 2, {9});
  close(31);
  open(22, "z.raf");
  std::vector<float> r(300, -1.0f);
  raf::RAFGRE(plat::RVec::of(r), 300, 1, 22, ierr);
  ASSERT_EQ(ierr, 0);
  for (float x : r) ASSERT_EQ(x, 0.0f);
  EXPECT_EQ(entry(22, 2).address, 8);
}

TEST_F(Writer, DirtyPagesSurviveEvictionAndReopening) {
  const int n = 64 * 15;
  create(31, "e.raf", n);
  // A step of 7 touches each of the 15 pages of 64 entries and leaves gaps that must read back as
  // unallocated. The last number is 1 + 137 * 7 = 960, which is n itself.
  for (int i = 1; i <= n; i += 7) put_ints(31, i, {i, -i});
  const std::int64_t wc = raf::write_count();
  EXPECT_GE(wc, 2 + 5);  // creation plus evicted pages
  close(31);
  open(22, "e.raf");
  std::vector<std::int32_t> v(2);
  for (int i = 1; i <= n; ++i) {
    std::int32_t ierr = 0;
    raf::RAFGIN(plat::IVec::of(v), 2, i, 22, ierr);
    if ((i - 1) % 7 == 0) {
      ASSERT_EQ(ierr, 0) << i;
      ASSERT_EQ(v[0], i);
      ASSERT_EQ(v[1], -i);
    } else {
      ASSERT_EQ(ierr, -1048) << i;
    }
  }
  raf::KeyInfo k;
  raf::key_info(22, k);
  EXPECT_EQ(k.mfpcur, 1 + (n - 1) / 7 * 7);
}

TEST_F(Writer, ForeignFilesAreNotWritten) {
  create(31, "r.raf", 10);
  put_ints(31, 1, {1});
  close(31);
  std::string img = read_file(path("r.raf"));
  to_big_endian(img, 8);
  write_file(path("be.raf"), img);
  create(33, "other.raf", 10);
  put_ints(33, 1, {1});
  open(22, "be.raf");
  std::vector<std::int32_t> v = {5};
  std::int32_t ierr = 0;
  raf::RAFPIN(plat::IVec::of(v), 1, 2, 22, ierr);
  EXPECT_EQ(ierr, -1071);
  EXPECT_NE(messages().find(" *** Cannot generate files for HP PA-Risc / HP-UX"),
            std::string::npos);
  raf::RAFALC(22, 2, 1, 1, ierr);
  EXPECT_EQ(ierr, -1071);
  // The other file is still writable, and the foreign file closes cleanly.
  put_ints(33, 2, {2});
  close(22);
  close(33);
  EXPECT_EQ(read_file(path("be.raf")), img);
}

TEST_F(Writer, WriteFailureIsReported) {
  create(31, "f.raf", 10);
  // Only the first write call fails, with error 28, so the second RAFPIN below can succeed on the
  // space the first one reserved.
  fenv.fail(plat::CallKind::Write, 1, false, 28);
  std::vector<std::int32_t> v = {1, 2};
  std::int32_t ierr = 0;
  raf::RAFPIN(plat::IVec::of(v), 2, 1, 31, ierr);
  EXPECT_EQ(ierr, -1035);
  EXPECT_NE(messages().find("Cannot write to file - Computer's error flag = 28"),
            std::string::npos);
  EXPECT_EQ(entry(31, 1).count, 0);  // allocated, count unchanged
  raf::RAFPIN(plat::IVec::of(v), 2, 1, 31, ierr);
  EXPECT_EQ(ierr, 0);
}

TEST_F(Writer, DataAreaIsBoundedByTheKeyField) {
  create(31, "big.raf", 10);
  std::int32_t ierr = 0;
  // Type 3 takes 8 bytes an element, so (2^31 - 1) * 8 / 512 rounds up to 2^25 records. Two such
  // arrays fit the address range, a third does not.
  raf::RAFALC(31, 1, 3, INT32_MAX, ierr);  // 33554432 records each
  EXPECT_EQ(ierr, 0);
  raf::RAFALC(31, 2, 3, INT32_MAX, ierr);
  EXPECT_EQ(ierr, 0);
  raf::RAFALC(31, 3, 3, INT32_MAX, ierr);
  EXPECT_EQ(ierr, -1035);
  EXPECT_NE(messages().find("Computer's error flag = 27"), std::string::npos);
  // The file is not closed here: that would zero 34 GB.
}

TEST_F(Writer, ManySmallArraysCostOnePageReadPer64) {
  const int n = 64 * 20;
  create(31, "s.raf", n);
  for (int i = 1; i <= n; ++i) put_ints(31, i, {i});
  close(31);
  open(22, "s.raf");
  const std::int64_t reads = fenv.calls(plat::CallKind::Read);
  std::vector<std::int32_t> v(1);
  for (int i = 1; i <= n; ++i) {
    std::int32_t ierr = 0;
    raf::RAFGIN(plat::IVec::of(v), 1, i, 22, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(v[0], i);
  }
  // One read per array for its data plus one per page of 64 entries: 1280 + 20. This holds because
  // the numbers ascend, so a page is finished before the next is needed.
  EXPECT_EQ(fenv.calls(plat::CallKind::Read) - reads, n + 20);
}

}  // namespace
}  // namespace keldar::raftest
