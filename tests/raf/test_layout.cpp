// The file as stored: key layout, MFP placement, data records.
#include "raf_fixture.h"

namespace keldar::raftest {
namespace {

class Layout : public RafTest {};

TEST_F(Layout, NewFileKeyHoldsEveryFieldAtItsPosition) {
  create(31, "k.raf", 100);
  close(31);
  const std::string img = read_file(path("k.raf"));
  // A page holds 64 entries of 16 bytes, which is two records. 100 arrays need two pages, so 2 + 2
  // * 2 = 6 records.
  ASSERT_EQ(img.size(), 6u * 512);  // key + two MFP pages
  EXPECT_EQ(key_at(img, 1, 8), "PERLOX  ");
  EXPECT_EQ(key_at(img, 9, 8), "   2   1");
  EXPECT_EQ(key_at(img, 17, 40), std::string(raf::kOwnComputerLabel) + std::string(13, ' '));
  EXPECT_EQ(key_at(img, 57, 4), "  14");
  EXPECT_EQ(key_at(img, 61, 16), "20110526  143000");
  EXPECT_EQ(key_at(img, 77, 16), "  000000  000000");
  EXPECT_EQ(key_at(img, 93, 16), "  000000  000000");
  EXPECT_EQ(key_at(img, 109, 8), "   0   0");
  // The fourth number, 7, is the next free record, as the key and the MFP fill 1 to 6.
  EXPECT_EQ(key_at(img, 117, 60), "       3     100       0       7       0   0       4     512");
  EXPECT_EQ(img.substr(176, 1024 - 176), std::string(1024 - 176, ' '));
  // An address of zero marks an array without space, so an empty MFP is all zeros.
  for (std::size_t b = 1024; b < img.size(); ++b) ASSERT_EQ(img[b], '\0') << b;
}

TEST_F(Layout, OwnLabelNamesThePcPlatformInTwentySevenCharacters) {
  EXPECT_EQ(raf::kOwnComputerLabel.size(), 27u);
  EXPECT_EQ(raf::computer_label(14), raf::kOwnComputerLabel);
  EXPECT_EQ(raf::computer_label(10), "IBM Powerstation / AIX");
  EXPECT_EQ(raf::computer_label(1), "");
  EXPECT_EQ(raf::computer_label(21), "");
  EXPECT_EQ(raf::computer_label(-4), "");
}

TEST_F(Layout, TenArraysStillReserveAWholePage) {
  create(31, "t.raf", 10);
  put_ints(31, 1, {7});
  // The single page takes records 3 and 4, so data start at 5.
  EXPECT_EQ(entry(31, 1).address, 5);
  close(31);
  EXPECT_EQ(read_file(path("t.raf")).size(), 5u * 512);
}

TEST_F(Layout, ArraysStartOnTheirOwnRecords) {
  create(31, "d.raf", 100);
  std::vector<double> d(200, 1.25);
  std::int32_t ierr = 0;
  raf::RAFPDP(plat::DVec::of(d), 200, 1, 31, ierr);
  ASSERT_EQ(ierr, 0);
  put_ints(31, 2, {1, 2, 3});
  put_ints(31, 65, {4});
  const raf::Entry a = entry(31, 1), b = entry(31, 2), c = entry(31, 65);
  // 200 doubles are 1600 bytes, or 3.125 records, rounded up to 7 through 10. The three integers
  // at 11 also use up a whole record.
  EXPECT_EQ(a.address, 7);
  EXPECT_EQ(a.type, 3);
  EXPECT_EQ(a.capacity, 200);
  EXPECT_EQ(a.count, 200);
  EXPECT_EQ(b.address, 11);  // 400 words = 4 records
  EXPECT_EQ(c.address, 12);
  raf::KeyInfo k;
  ASSERT_TRUE(raf::key_info(31, k));
  // mfpcur is 65 although only three arrays exist.
  EXPECT_EQ(k.mfpcur, 65);
  EXPECT_EQ(k.mfpnxt, 13);
  close(31);
  const std::string img = read_file(path("d.raf"));
  EXPECT_EQ(key_at(img, 117, 40), "       3     100      65      13       0");
  // Array 65 is the first entry of the second page (record 5, words 1-4).
  EXPECT_EQ(word_at(img, rec(5)), 12);
  // An entry's words are address, type, capacity and count.
  EXPECT_EQ(word_at(img, rec(5) + 4), 1);
  EXPECT_EQ(word_at(img, rec(5) + 8), 1);
  EXPECT_EQ(word_at(img, rec(5) + 12), 1);
  EXPECT_EQ(word_at(img, rec(12)), 4);
  EXPECT_EQ(img.size(), 12u * 512);
}

TEST_F(Layout, StampOfTheOpenMomentHasTheFixedLayout) {
  std::string s;
  // Form 1 is the one stored in the key, form 2 the one in message headers.
  raf::RFDATE(s, 1);
  EXPECT_EQ(s, "20110526  143000");
  raf::RFDATE(s, 2);
  EXPECT_EQ(s, "11-05-26 14:30:00");
}

}  // namespace
}  // namespace keldar::raftest
