// The TS-file library: record layout, rewrite in place and append, error
// codes and messages, and files that are not what they claim to be.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dms/recfile.h"
#include "platform/fmt.h"
#include "tsf_test_util.h"
#include "tsfile/tsfile.h"

namespace {

using namespace keldar::tsftest;
namespace tsf = keldar::tsf;
using keldar::testsupport::write_file;

// The name field of the messages is 64 characters wide: 11 here and 53 blanks. TSFINI resets the
// name that OPNTSF kept, so tests that call init() expect this text, and tests that only open a
// file expect its own name.
const std::string kUnknown = " <unknown> " + std::string(53, ' ');

// Drives one file on unit kTs: open, then init for a new file, then write; a reopened file skips
// init. Each helper presets its status to 99, so a routine that leaves the status unset cannot
// pass as a success.
class TsFile : public TsfTest {
 protected:
  // Opens `name` in the scratch directory on unit 32; returns ierr.
  std::int32_t open(const std::string& name, std::int32_t status = 1) {
    // OPNTSF puts the bare name back into this string, so the full path is built again on each
    // call.
    fname = scratch.file(name);
    fname.resize(256, ' ');
    std::int32_t ierr = 99;
    tsf::OPNTSF(kTs, fname, status, kLog, ierr);
    return ierr;
  }
  std::int32_t init(std::int32_t ntxt = 10) {
    // A count of zero or less still gets a buffer of one word, while the count itself goes to the
    // routine unchanged. The label and value buffers of write() follow the same rule.
    text.assign(static_cast<std::size_t>(ntxt > 0 ? ntxt : 1), text_word("TXT "));
    std::int32_t ierr = 99;
    tsf::TSFINI(kTs, ntxt, plat::IVec::of(text), kLog, ierr);
    return ierr;
  }
  std::int32_t write(std::int32_t s, std::int32_t v, std::int32_t npts, float dt = 0.01f,
                     std::int32_t nlab = 10) {
    label.assign(static_cast<std::size_t>(nlab > 0 ? nlab : 1), text_word("LAB "));
    values.resize(static_cast<std::size_t>(npts > 0 ? npts : 1));
    // Each value tells where it belongs: series 2, version 1 starts 2001.0, 2001.5, 2002.0. Halves
    // of this size are exact in a float, so the tests can compare with EXPECT_EQ.
    for (std::size_t i = 0; i < values.size(); ++i)
      values[i] = static_cast<float>(s * 1000 + v) + 0.5f * static_cast<float>(i);
    std::int32_t ierr = 99;
    tsf::WTS(kTs, s, v, nlab, npts, dt, plat::IVec::of(label), plat::RVec::of(values), kLog, ierr);
    return ierr;
  }
  std::string fname;
  std::vector<std::int32_t> text, label;
  std::vector<float> values;
};

TEST_F(TsFile, NewFileHeaderAndDirectory) {
  ASSERT_EQ(open("a.ts"), 0);
  ASSERT_EQ(init(10), 0);
  const std::string b = file_bytes("a.ts");
  // Six records of 128 words: the header in 1, the 512 directory words in 2 to 5 and the file text
  // in 6.
  ASSERT_EQ(b.size(), 6u * 512u);
  // Word 1 is the record where the directory starts. A value that cannot be a directory address
  // makes the library refuse the file, see BadAddressesAreRefused.
  EXPECT_EQ(record_word(b, 1, 1), 2);
  EXPECT_EQ(record_text(b, 1, 2, 2), "TSF  2.1");
  // TSFINI fills words 4 and 5. Words 6 and 7 stay 0 until the first WTS puts the same two values
  // there, as the clock is fixed.
  EXPECT_EQ(record_word(b, 1, 4), 240307);
  EXPECT_EQ(record_word(b, 1, 5), 90502);
  EXPECT_EQ(record_word(b, 1, 6), 0);
  EXPECT_EQ(record_word(b, 1, 7), 0);
  for (int k = 8; k <= 20; ++k) EXPECT_EQ(record_word(b, 1, k), 0) << k;
  // Words 21 and 22 are the record and the word count of the file text; word 25 below is the next
  // free record, from which WTS takes new space.
  EXPECT_EQ(record_word(b, 1, 21), 6);
  EXPECT_EQ(record_word(b, 1, 22), 10);
  EXPECT_EQ(record_word(b, 1, 23), 0);
  EXPECT_EQ(record_word(b, 1, 24), 0);
  EXPECT_EQ(record_word(b, 1, 25), 7);
  // Directory word k runs on through the records: k = 129 gives 2 + 128 / 128 = 3 and word 1. A
  // zero word means that the series has no block yet.
  for (int k = 1; k <= 512; ++k) ASSERT_EQ(record_word(b, 2 + (k - 1) / 128, (k - 1) % 128 + 1), 0);
  EXPECT_EQ(record_text(b, 6, 1, 10), "TXT TXT TXT TXT TXT TXT TXT TXT TXT TXT ");
  EXPECT_EQ(log_text(), "");
}

TEST_F(TsFile, NoFileTextStartsBlocksAtRecordSix) {
  ASSERT_EQ(open("n.ts"), 0);
  ASSERT_EQ(init(0), 0);
  ASSERT_EQ(write(1, 1, 3), 0);
  const std::string b = file_bytes("n.ts");
  EXPECT_EQ(record_word(b, 1, 21), 0);
  EXPECT_EQ(record_word(b, 1, 22), 0);
  EXPECT_EQ(record_word(b, 2, 1), 6);
  EXPECT_EQ(record_word(b, 6, 1), 10);
  // The block of series 1 takes 6 to 9, then come 10 for the time step, 11 for the labels and 12
  // for the values, so 13 is free.
  EXPECT_EQ(record_word(b, 1, 25), 13);
}

TEST_F(TsFile, WriteRewriteInPlaceAndAppend) {
  ASSERT_EQ(open("e.ts"), 0);
  ASSERT_EQ(init(10), 0);
  ASSERT_EQ(write(1, 1, 1000, 0.25f), 0);
  std::string b = file_bytes("e.ts");
  // The block takes 7 to 10, the time step 11 and the labels 12. 1000 values at 128 a record need
  // 8 records, 13 to 20, which leaves 21 as the next free one.
  EXPECT_EQ(record_word(b, 1, 25), 21);
  EXPECT_EQ(record_word(b, 1, 6), 240307);
  EXPECT_EQ(record_word(b, 1, 7), 90502);
  EXPECT_EQ(record_word(b, 2, 1), 7);  // version block of series 1
  // A version entry has five words: the first is the record where its data starts, the fourth the
  // label count and the fifth the value count.
  const int entry[5] = {11, 0, 2, 10, 1000};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(record_word(b, 7, k + 1), entry[k]);
  EXPECT_EQ(record_real(b, 11, 1), 0.25f);
  EXPECT_EQ(record_word(b, 11, 2), 0);
  EXPECT_EQ(record_text(b, 12, 1, 1), "LAB ");
  EXPECT_EQ(record_real(b, 13, 1), 1001.0f);
  // Seven full records hold 896 values, so value 1000 is word 104 of the eighth, record 20.
  EXPECT_EQ(record_real(b, 20, 1000 - 7 * 128), 1001.0f + 0.5f * 999);
  EXPECT_EQ(b.size(), 20u * 512u);

  // 900 points fit the 10 records of the old area: same records.
  ASSERT_EQ(write(1, 1, 900, 0.5f), 0);
  b = file_bytes("e.ts");
  // The next free record has not moved, which shows that nothing was appended; only the entry and
  // the data changed.
  EXPECT_EQ(record_word(b, 1, 25), 21);
  EXPECT_EQ(record_word(b, 7, 1), 11);
  EXPECT_EQ(record_word(b, 7, 5), 900);
  EXPECT_EQ(record_real(b, 11, 1), 0.5f);
  // 900 - 6 * 128 is 132, counted on from the start of record 19: word 4 of record 20, as 7 * 128
  // + 4 = 900.
  EXPECT_EQ(record_real(b, 19, 900 - 6 * 128), 1001.0f + 0.5f * 899);
  EXPECT_EQ(b.size(), 20u * 512u);

  // 1100 points do not: appended at 21, values in 23..31.
  ASSERT_EQ(write(1, 1, 1100, 0.75f), 0);
  b = file_bytes("e.ts");
  // 1100 values need 9 records, with time step and labels 11, one more than the old area has. The
  // new area is 21 to 31, so 32 is free.
  EXPECT_EQ(record_word(b, 1, 25), 32);
  // The entry now points to the new area. Records 11 to 20 stay in the file without an entry, so
  // it grows from 20 to 31 records.
  EXPECT_EQ(record_word(b, 7, 1), 21);
  EXPECT_EQ(record_word(b, 7, 5), 1100);
  EXPECT_EQ(record_real(b, 21, 1), 0.75f);
  EXPECT_EQ(record_text(b, 22, 1, 10), "LAB LAB LAB LAB LAB LAB LAB LAB LAB LAB ");
  EXPECT_EQ(record_real(b, 23, 1), 1001.0f);
  EXPECT_EQ(record_real(b, 31, 1100 - 8 * 128), 1001.0f + 0.5f * 1099);
  EXPECT_EQ(b.size(), 31u * 512u);
  EXPECT_EQ(log_text(), "");
}

TEST_F(TsFile, TwoSeriesEachGetABlockAndTheDirectoryIsRewritten) {
  ASSERT_EQ(open("two.ts"), 0);
  ASSERT_EQ(init(10), 0);
  ASSERT_EQ(write(1, 1, 10), 0);
  ASSERT_EQ(write(2, 1, 10), 0);
  ASSERT_EQ(write(1, 2, 10), 0);  // back to series 1: its block is read again
  const std::string b = file_bytes("two.ts");
  EXPECT_EQ(record_word(b, 2, 1), 7);
  // Series 1 used 7 to 10 for its block and 11 to 13 for data, so the block of series 2 starts at
  // 14 and its data at 18. Version 2 of series 1 then goes to 21, behind both.
  EXPECT_EQ(record_word(b, 2, 2), 14);
  EXPECT_EQ(record_word(b, 7, 1), 11);
  EXPECT_EQ(record_word(b, 7, 6), 21);   // version 2 of series 1
  EXPECT_EQ(record_word(b, 14, 1), 18);  // version 1 of series 2
  EXPECT_EQ(record_word(b, 1, 25), 24);
  EXPECT_EQ(record_real(b, 20, 1), 2001.0f);
}

TEST_F(TsFile, ExistingFileIsUpdatedAfterReopening) {
  ASSERT_EQ(open("re.ts"), 0);
  ASSERT_EQ(init(10), 0);
  ASSERT_EQ(write(1, 1, 100), 0);
  std::int32_t ierr = 0;
  // The close drops the unit, so the writes below must find the directory and the block from the
  // file itself.
  tsf::CLSTSF(kTs, 1, kLog, ierr);
  ASSERT_EQ(ierr, 0);
  ASSERT_EQ(open("re.ts", 2), 0);
  ASSERT_EQ(write(1, 1, 50), 0);   // in place
  // The new block takes 14 to 17, time step and labels 18 and 19, and 200 values the two records
  // 20 and 21. That leaves 22 as the next free record.
  ASSERT_EQ(write(3, 5, 200), 0);  // new series
  const std::string b = file_bytes("re.ts");
  EXPECT_EQ(record_word(b, 7, 1), 11);
  EXPECT_EQ(record_word(b, 7, 5), 50);
  EXPECT_EQ(record_word(b, 2, 3), 14);
  // Four entries of five words come before version 5, so its entry starts at word 21 of the block
  // and its value count is word 25.
  EXPECT_EQ(record_word(b, 14, 5 * 4 + 1), 18);
  EXPECT_EQ(record_word(b, 14, 5 * 4 + 5), 200);
  EXPECT_EQ(record_word(b, 1, 25), 22);
  EXPECT_EQ(log_text(), "");
}

TEST_F(TsFile, IllegalSeriesAndVersionNumbers) {
  ASSERT_EQ(open("ill.ts"), 0);
  ASSERT_EQ(init(10), 0);
  const std::string before = file_bytes("ill.ts");
  EXPECT_EQ(write(0, 1, 10), -3);
  EXPECT_EQ(write(513, 1, 10), -3);
  // A block of four records has 512 words, room for 102 entries of five words, so 103 is the first
  // version number that is too high.
  EXPECT_EQ(write(1, 103, 10), -4);
  EXPECT_EQ(write(1, 0, 10), -4);
  // The numbers are checked before any record is written, so a refused call leaves each byte as it
  // was.
  EXPECT_EQ(file_bytes("ill.ts"), before);
  EXPECT_EQ(log_text(),
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n"
            " File name..............: " +
                kUnknown +
                "\n"
                " File number............:    32\n"
                " Illegal series number..:     0\n\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n"
                " File name..............: " +
                kUnknown +
                "\n"
                " File number............:    32\n"
                " Illegal series number..:   513\n\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n"
                " File name..............: " +
                kUnknown +
                "\n"
                " File number............:    32\n"
                " Series number..........:     1\n"
                " Illegal version number.:   103\n\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n"
                " File name..............: " +
                kUnknown +
                "\n"
                " File number............:    32\n"
                " Series number..........:     1\n"
                " Illegal version number.:     0\n\n");
}

TEST_F(TsFile, NegativeCountsAreEmptyParts) {
  ASSERT_EQ(open("neg.ts"), 0);
  ASSERT_EQ(init(10), 0);
  // Both counts are stored as 0 and take no records: after the block in 7 to 10 only record 11
  // with the time step is used, and 12 is free.
  ASSERT_EQ(write(1, 1, -5, 0.1f, -2), 0);
  const std::string b = file_bytes("neg.ts");
  EXPECT_EQ(record_word(b, 7, 4), 0);
  EXPECT_EQ(record_word(b, 7, 5), 0);
  EXPECT_EQ(record_word(b, 1, 25), 12);
}

TEST_F(TsFile, OpenReturnsTheNameWithoutDirectory) {
  ASSERT_EQ(open("dir_less.ts"), 0);
  EXPECT_EQ(fname.substr(0, 12), "dir_less.ts ");
  // The name has 11 characters, so from offset 11 on the string must be blank; no rest of the
  // longer path may remain.
  EXPECT_EQ(fname.find_first_not_of(' ', 11), std::string::npos);
  // The name shows in the messages until TSFINI resets the library.
  EXPECT_EQ(write(0, 1, 1), -3);
  EXPECT_NE(log_text().find(" File name..............: dir_less.ts" + std::string(53, ' ') + "\n"),
            std::string::npos);
}

TEST_F(TsFile, LongNamesAreOpenedWhole) {
  // The name is longer than the 64 characters the messages show, so the check on disk proves that
  // the open itself did not cut it.
  const std::string name(120, 'q');
  ASSERT_EQ(open(name), 0);
  EXPECT_TRUE(keldar::testsupport::file_exists(scratch.file(name)));
}

TEST_F(TsFile, OpenFailures) {
  fname = scratch.file("no/such/dir/x.ts");
  // This message shows the name in 80 characters. The scratch path must not be longer than that,
  // or the unsigned difference would wrap round.
  const std::string shown = fname + std::string(80 - fname.size(), ' ');
  std::int32_t ierr = 0;
  tsf::OPNTSF(kTs, fname, 1, kLog, ierr);
  EXPECT_EQ(ierr, -2);
  std::string f2 = "x.ts";
  tsf::OPNTSF(0, f2, 1, kLog, ierr);
  // Unit 0 is refused with -901 and no computer error flag line follows, while the missing
  // directory above gives system code 2 and has that line.
  EXPECT_EQ(ierr, -901);
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE =    2  (SYSTEM PARAMETER)\n"
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-\n"
            " File name..........:" +
                shown +
                "\n"
                " Logical file unit..:   32\n"
                " Error flag value...:   -2\n"
                "\n *** Computer error flag =    2\n"
                "\n\n"
                "\n\n\n *** ERROR DURING OPENING OF FILE UNIT    0\n"
                "     ILLEGAL FILE UNIT\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-\n"
                " File name..........:x.ts" +
                std::string(76, ' ') +
                "\n"
                " Logical file unit..:    0\n"
                " Error flag value...: -901\n"
                "\n\n");
}

TEST_F(TsFile, OpenFailureBelowTheOpenCodesHasNoComputerFlag) {
  // A blank name is refused by the file layer with a code beyond 901: the
  // computer error flag line is written only for codes above -901.
  fname.assign(80, ' ');
  std::int32_t ierr = 0;
  tsf::OPNTSF(kTs, fname, 1, kLog, ierr);
  ASSERT_LT(ierr, -902);
  std::string code;
  // The test does not fix the exact code, so the expected text is built from the returned one:
  // negative for the error flag, positive for the system parameter.
  plat::format(code, "I5", {ierr});
  std::string system;
  plat::format(system, "I5", {-ierr});
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING OPENING OF FILE UNIT   32\n"
            "     ERROR CODE =" +
                system +
                "  (SYSTEM PARAMETER)\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-\n"
                " File name..........:" +
                std::string(80, ' ') +
                "\n"
                " Logical file unit..:   32\n"
                " Error flag value...:" +
                code +
                "\n"
                "\n\n");
}

TEST_F(TsFile, OpenSucceedsButInquiryFails) {
  // The inquiry by name after a failed open: its system status is reported.
  fname = scratch.file("inq.ts");
  // Both steps fail here: the open because of the unit number, and the inquiry after it because of
  // the status 5 set on this line.
  clock.fail(plat::CallKind::Other, 1, true, 5);
  std::int32_t ierr = 0;
  tsf::OPNTSF(200, fname, 1, kLog, ierr);  // unit 200 cannot be opened
  clock.reset();
  // The caller gets the code of the open. The status of the inquiry shows as -5 in the log, ahead
  // of the message for the open.
  EXPECT_EQ(ierr, -901);
  const std::string log = log_text();
  EXPECT_NE(log.find("*** ERROR RETURN FROM ROUTINE -GETFIF-, IERR =  -3 ***"), std::string::npos);
  EXPECT_NE(log.find(" Error flag value...:   -5\n\n *** Computer error flag =    5\n\n\n"
                     "\n *** ERROR *** GLIMTRA.LIBRARY routine: -OPNTSF-"),
            std::string::npos);
  EXPECT_NE(log.find(" Error flag value...: -901\n\n\n"), std::string::npos);
}

TEST_F(TsFile, ErrflgText) {
  tsf::ERRFLG(kLog, 28);
  // With unit 0 nothing is added to the log, so two calls leave one message.
  tsf::ERRFLG(0, 28);
  EXPECT_EQ(log_text(), "\n *** Computer error flag =   28\n");
}

TEST_F(TsFile, TransferFailuresCarryTheLabel) {
  ASSERT_EQ(open("f.ts"), 0);
  clock.fail(plat::CallKind::Write, 1, false, 5);
  // TSFINI returns the system code with its sign changed, while WTS below also multiplies it by
  // ten: 28 becomes -280. Callers cannot read the two results alike.
  EXPECT_EQ(init(10), -5);
  clock.reset();
  ASSERT_EQ(init(10), 0);
  clock.fail(plat::CallKind::Write, 1, false, 28);
  EXPECT_EQ(write(1, 1, 10), -280);  // the directory, label 71
  clock.reset();
  EXPECT_EQ(log_text(),
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFINI-(/-INITSF-)\n"
            " Error return from KYB-DMS routine......: -PUTREC-  at label  10\n"
            " File name: " +
                kUnknown +
                "\n"
                " File unit:  32\n\n"
                "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
                "     FILE UNIT   32  (AT ADDRESS     2  )\n"
                "     ERROR CODE =    5   (SYSTEM PARAMETER)\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n"
                " Error return from KYB-DMS routine......: -PUTREC-/-GETREC-  at label  71\n"
                " File name: " +
                kUnknown +
                "\n"
                " File unit:  32\n\n"
                "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
                "     FILE UNIT   32  (AT ADDRESS     2  )\n"
                "     ERROR CODE =   28   (SYSTEM PARAMETER)\n");
  // After the failure the file is read again; the series is then written.
  EXPECT_EQ(write(1, 1, 10), 0);
  const std::string b = file_bytes("f.ts");
  // The failed call did not move the next free record on, so the retry puts the block at 7 again.
  // The data follows in 11 to 13 and 14 is free.
  EXPECT_EQ(record_word(b, 2, 1), 7);
  EXPECT_EQ(record_word(b, 1, 25), 14);
}

TEST_F(TsFile, EveryFailedWriteOfWtsIsReported) {
  // Fail each write call of a WTS of a new series in turn: the directory,
  // parts 2 and 3, the values (whole records, then the tail), the version
  // block (whole records, then the tail) and the header.
  for (int k = 1; k <= 8; ++k) {
    ASSERT_EQ(open("k.ts"), 0);
    ASSERT_EQ(init(10), 0);
    clock.fail(plat::CallKind::Write, k, false, 5);
    // Eight calls: one for the directory, one each for parts 2 and 3, two for the values (300 is
    // two whole records and a tail of 44), two for the block and one for the header. A change to
    // how WTS groups its writes moves these numbers.
    EXPECT_EQ(write(1, 1, 300), -50) << k;
    clock.reset();
    std::int32_t ierr = 0;
    tsf::CLSTSF(kTs, 2, kLog, ierr);
    ASSERT_EQ(ierr, 0);
  }
  const std::string log = log_text();
  // Six labels cover the eight calls, because whole records and tail of the same part share a
  // label.
  for (const char* label : {"  71", " 121", " 122", " 123", " 124", " 125"})
    EXPECT_NE(log.find(std::string("at label") + label + "\n"), std::string::npos) << label;
}

TEST_F(TsFile, FailedHeaderRewriteIsReported) {
  ASSERT_EQ(open("h.ts"), 0);
  ASSERT_EQ(init(10), 0);
  ASSERT_EQ(write(1, 1, 10), 0);
  // Rewrite in place: one write per part, two for the version block (its
  // whole records and its tail), then the header.
  clock.fail(plat::CallKind::Write, 6, false, 5);
  // The series already has a block, so the directory is not written. Three parts and two writes
  // for the block make five, and the sixth is the header.
  EXPECT_EQ(write(1, 1, 10), -50);
  clock.reset();
  EXPECT_NE(log_text().find("at label 125"), std::string::npos);
}

TEST_F(TsFile, CloseFailureIsReported) {
  ASSERT_EQ(open("c.ts"), 0);
  ASSERT_EQ(init(10), 0);
  clock.fail(plat::CallKind::Close, 1, false, 5);
  std::int32_t ierr = 0;
  tsf::CLSTSF(kTs, 1, kLog, ierr);
  clock.reset();
  // As in TSFINI, the system code comes back without the factor of ten.
  EXPECT_EQ(ierr, -5);
  EXPECT_EQ(log_text(),
            "\n\n\n *** ERROR DURING CLOSING OF FILE UNIT   32\n"
            "     ERROR CODE =    5  (SYSTEM PARAMETER)\n"
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -CLSTSF-\n\n"
            " File name: " +
                kUnknown +
                "\n"
                " File unit:  32\n"
                "\n *** Computer error flag =    5\n");
}

// A file made by the library, then broken on purpose.
class BrokenTsFile : public TsFile {
 protected:
  // Writes a two-series file, lets `breaker` change its bytes and reopens it.
  template <class F>
  void prepare(F breaker) {
    // A failed ASSERT leaves only this function, not the test that called it, so the first failure
    // reported is the one to look at.
    ASSERT_EQ(open("b.ts"), 0);
    ASSERT_EQ(init(10), 0);
    ASSERT_EQ(write(1, 1, 10), 0);
    ASSERT_EQ(write(2, 1, 10), 0);
    std::int32_t ierr = 0;
    // The unit is closed before the bytes are changed, so that the whole file is on disk and the
    // reopened unit reads the changed bytes.
    tsf::CLSTSF(kTs, 1, kLog, ierr);
    ASSERT_EQ(ierr, 0);
    std::string b = keldar::testsupport::read_file(scratch.file("b.ts"));
    breaker(b);
    write_file(scratch.file("b.ts"), b);
    // No init() follows, as it would write a new header over the damage. The name from OPNTSF
    // therefore stays known and shows in the messages.
    ASSERT_EQ(open("b.ts", 2), 0);
    // Empties the log, so that the tests compare only what comes after the reopening.
    log_text();
  }
};

const std::string kNotInitialised =
    "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-\n"
    " The current file is probably not initialized as a GLIMTRA.TSFile\n"
    " File name: b.ts" +
    std::string(60, ' ') +
    "\n"
    " File unit:   32\n\n";
// WTS adds this short message behind that of the routine which found the fault, so the expected
// logs are the two joined in this order.
const std::string kWtsFailed = "\n *** ERROR *** GLIMTRA.LIBRARY routine: -WTS-\n\n";

TEST_F(BrokenTsFile, ForeignFile) {
  // Word 2 holds the letters of the file mark and word 3 its version. A wrong word 2 means a
  // foreign file, a wrong word 3 a version conflict with its own code.
  prepare([](std::string& b) { set_record_word(b, 1, 2, text_word("XYZ ")); });
  EXPECT_EQ(write(1, 1, 10), -1);
  EXPECT_EQ(log_text(),
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFVER-\n"
            " The current file is not initialized as a GLIMTRA.TSFile\n"
            " File name: b.ts" +
                std::string(60, ' ') +
                "\n"
                " File unit:   32\n\n" +
                kWtsFailed);
}

TEST_F(BrokenTsFile, VersionConflict) {
  prepare([](std::string& b) { set_record_word(b, 1, 3, text_word(" 1.9")); });
  std::int32_t st = 0;
  // Called directly, so the -2 is seen as it is and no message of WTS follows.
  tsf::TSFKEY(kTs, 1, kLog, st);
  EXPECT_EQ(st, -2);
  EXPECT_EQ(log_text(),
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFVER-\n"
            " File version conflict\n"
            " File name: b.ts" +
                std::string(60, ' ') +
                "\n"
                " File unit:   32\n"
                " File created as version:TSF  1.9\n"
                " Current file version is:TSF  2.1\n\n");
}

TEST_F(BrokenTsFile, BadAddressesAreRefused) {
  struct Case {
    int rec, word, value;
  };
  // Directory address 0, negative or overlapping the header; next free
  // record inside the directory or at the end of the address range; a
  // series block inside the header or beyond the end; an entry with a
  // negative or huge size, or an address inside the directory.
  const Case cases[] = {{1, 1, 0},           {1, 1, -3},         {1, 1, 1}, {1, 25, 3},
                        {1, 25, 2147483647}, {2, 1, 1},          {2, 1, 3}, {2, 1, 5000},
                        {7, 5, -1},          {7, 5, 2147483647}, {7, 1, 4}, {7, 1, 8}};
  // In the prepared file the blocks are at 7 and 14 and the next free record is 21, so 5000 lies
  // beyond the end and data address 8 inside the block itself. 2147483647 is the largest 32-bit
  // value: adding a record count to it would overflow.
  for (const Case& c : cases) {
    prepare([&](std::string& b) { set_record_word(b, c.rec, c.word, c.value); });
    const std::string before = keldar::testsupport::read_file(scratch.file("b.ts"));
    EXPECT_EQ(write(1, 1, 10), -1) << c.rec << "/" << c.word << "=" << c.value;
    EXPECT_EQ(log_text(), kNotInitialised + kWtsFailed) << c.rec << "/" << c.word;
    // Writes out anything still held for the unit, so that a stray change would show in the
    // comparison.
    plat::unit_flush(kTs);
    EXPECT_EQ(keldar::testsupport::read_file(scratch.file("b.ts")), before);
    std::int32_t ierr = 0;
    // The next round opens the same file on the same unit again, so it must be closed here.
    tsf::CLSTSF(kTs, 1, kLog, ierr);
  }
}

TEST_F(BrokenTsFile, NoDirectoryAddressIsNotATsFileEvenWhenTheFileReads) {
  prepare([](std::string& b) { set_record_word(b, 1, 1, 0); });
  std::int32_t st = 0;
  tsf::TSFKEY(kTs, 1, kLog, st);
  EXPECT_EQ(st, -1);
  EXPECT_EQ(log_text(), kNotInitialised);
  // Nothing is taken as loaded: the next call reads the file again.
  tsf::TSFKEY(kTs, 1, kLog, st);
  // A series taken as loaded would give 0 here, as the second call in
  // SeriesOutsideTheRangeLoadsNothing does.
  EXPECT_EQ(st, -1);
}

TEST_F(BrokenTsFile, AnAbsentVersionWithStraySizesIsAppended) {
  prepare([](std::string& b) {
    set_record_word(b, 7, 1, 0);
    set_record_word(b, 7, 5, 2147483647);
  });
  // Address 0 marks the version as absent, so the size beside it is not looked at. The same size
  // with a real address is refused in BadAddressesAreRefused.
  EXPECT_EQ(write(1, 1, 10), 0);
  const std::string b = file_bytes("b.ts");
  EXPECT_EQ(record_word(b, 7, 1), 21);
  EXPECT_EQ(record_word(b, 7, 5), 10);
  EXPECT_EQ(record_word(b, 1, 25), 24);
}

TEST_F(BrokenTsFile, UntouchedSeriesOfAFileWithOneBadBlockStillWork) {
  prepare([](std::string& b) { set_record_word(b, 2, 2, 99999); });
  // A block address is checked when its series is asked for, so the bad one of series 2 does not
  // stop series 1.
  EXPECT_EQ(write(1, 2, 10), 0);
  EXPECT_EQ(write(2, 1, 10), -1);
  // The refusal just before must not leave series 2 as the current one; series 1 is found again.
  EXPECT_EQ(write(1, 3, 10), 0);
}

TEST_F(TsFile, EmptyFileIsNotInitialised) {
  write_file(scratch.file("empty.ts"), "");
  ASSERT_EQ(open("empty.ts", 2), 0);
  std::int32_t st = 0;
  tsf::TSFKEY(kTs, 1, kLog, st);
  // The log shows the code as 9004, and the result is that code times -10.
  EXPECT_EQ(st, -10 * plat::kErrNoRecord);
  EXPECT_EQ(log_text(),
            "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-\n"
            " The current file is probably not initialized as a GLIMTRA.TSFile\n"
            " File name: empty.ts" +
                std::string(56, ' ') +
                "\n"
                " File unit:   32\n\n"
                "\n *** ERROR *** GLIMTRA.LIBRARY routine: -TSFKEY-\n"
                " Error return from KYB-DMS routine......: -GETREC-  at label 920\n"
                " File name: empty.ts" +
                std::string(56, ' ') +
                "\n"
                " File unit:  32\n\n"
                "\n\n\n *** ERROR DURING DATA TRANSFER TO/FROM :\n"
                "     FILE UNIT   32  (AT ADDRESS     1  )\n"
                "     ERROR CODE = 9004   (SYSTEM PARAMETER)\n");
  // WTS does not pass on the transfer code of TSFKEY here but returns -1, as for a file that is
  // not initialised.
  EXPECT_EQ(write(1, 1, 10), -1);
}

TEST_F(TsFile, SeriesOutsideTheRangeLoadsNothing) {
  ASSERT_EQ(open("o.ts"), 0);
  ASSERT_EQ(init(10), 0);
  // Starts at 7, so the 0 below must come from the call.
  std::int32_t st = 7;
  tsf::TSFKEY(kTs, 0, kLog, st);
  EXPECT_EQ(st, 0);
  tsf::TSFKEY(kTs, 1, kLog, st);
  // The 1 shows that the call with series 0 left no series current; the same call repeated then
  // gives 0.
  EXPECT_EQ(st, 1);
  tsf::TSFKEY(kTs, 1, kLog, st);
  EXPECT_EQ(st, 0);  // already current
}

}  // namespace
