/*
 * Exercises the numbered units end to end against real files in a scratch directory: calls such as
 * unit_open, unit_write and unit_write_rec are made, the unit is closed, and the bytes left on
 * disk are compared. Sequential text waits in a buffer, so its failures may show only at a flush
 * or close, while direct records reach the file at once. The later tests put a FailingEnv between
 * the units and the system, which counts file calls and makes a chosen one fail. That environment
 * has to stay installed until the units are closed. The last tests also follow output groups,
 * which keep the first failure as a note and decide which files are removed.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "open_settings.h"
#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace keldar::plat {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::ScratchTest;
using testsupport::write_file;

// The tests use bare relative names; they land in the fixture's scratch directory, which is why
// the inquiries below expect scratch.file("q.bin") for a unit opened as "q.bin".
class UnitsTest : public ScratchTest {};

// ---- sequential files ------------------------------------------------------

TEST_F(UnitsTest, WriteToUnconnectedUnitCreatesFortN) {
  // No unit_open comes first: the write itself connects the unit to a file named after its number,
  // 17 giving fort.17.
  ASSERT_EQ(unit_write(17, "first line"), 0);
  ASSERT_EQ(unit_write(17, "second"), 0);
  ASSERT_EQ(unit_write(40, "grid"), 0);
  EXPECT_TRUE(unit_is_open(17));
  ASSERT_EQ(unit_close(17), 0);
  ASSERT_EQ(unit_close(40), 0);
  EXPECT_EQ(read_file("fort.17"), "first line\nsecond\n");
  EXPECT_EQ(read_file("fort.40"), "grid\n");
}

// The first text is longer than the second on purpose: if the new connection only overwrote from
// the start, the tail of the old line would still be in the file.
TEST_F(UnitsTest, FortNIsStartedAfreshAfterClose) {
  ASSERT_EQ(unit_write(17, "old run, a long line"), 0);
  ASSERT_EQ(unit_close(17), 0);
  ASSERT_EQ(unit_write(17, "new"), 0);
  ASSERT_EQ(unit_close(17), 0);
  EXPECT_EQ(read_file("fort.17"), "new\n");
}

TEST_F(UnitsTest, OpenLineIsContinuedByTheNextWrite) {
  // The false leaves the line open, so no line end is written and the next write carries on in the
  // same line.
  ASSERT_EQ(unit_write(32, " Prompt: ", false), 0);
  ASSERT_EQ(unit_write(32, "answer"), 0);
  ASSERT_EQ(unit_write(32, "a\nb"), 0);  // a caller's own line break
  ASSERT_EQ(unit_close(32), 0);
  EXPECT_EQ(read_file("fort.32"), " Prompt: answer\na\nb\n");
}

TEST_F(UnitsTest, RawAndLongLinesArriveIntact) {
  const std::string big(200000, 'x');
  ASSERT_EQ(unit_open(32, "big.txt", sequential()), 0);
  ASSERT_EQ(unit_write(32, "head"), 0);
  ASSERT_EQ(unit_write(32, big), 0);
  // A raw write adds no line end of its own; the 6 bytes bring both of theirs. "head" and the long
  // line each get one from unit_write.
  ASSERT_EQ(unit_write_raw(32, "r1\nr2\n", 6), 0);
  ASSERT_EQ(unit_close(32), 0);
  EXPECT_EQ(read_file("big.txt"), "head\n" + big + "\nr1\nr2\n");
}

// Opening with the default status changes nothing on disk. Only the first write cuts the file, so
// a connection that just reads leaves it as it was, down to the missing last line end.
TEST_F(UnitsTest, UnknownKeepsAFileUntilItIsWritten) {
  write_file("in.txt", "one\ntwo\n  three");
  ASSERT_EQ(unit_open(33, "in.txt", sequential()), 0);
  std::string line;
  ASSERT_EQ(unit_read_line(33, line), 0);
  EXPECT_EQ(line, "one");
  ASSERT_EQ(unit_read_line(33, line), 0);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(unit_read_line(33, line), 0);
  EXPECT_EQ(line, "  three");  // a last line without its line end
  EXPECT_EQ(unit_read_line(33, line), kIoEnd);
  // The end is a lasting state: asking again gives kIoEnd again, not an error or an old line.
  EXPECT_EQ(unit_read_line(33, line), kIoEnd);
  ASSERT_EQ(unit_close(33), 0);
  EXPECT_EQ(read_file("in.txt"), "one\ntwo\n  three");

  // A new connection starts at the top of the file, so its first write cuts away all three old
  // lines.
  ASSERT_EQ(unit_open(33, "in.txt", sequential()), 0);
  ASSERT_EQ(unit_write(33, "new"), 0);
  ASSERT_EQ(unit_close(33), 0);
  EXPECT_EQ(read_file("in.txt"), "new\n");
}

// The cut falls behind the last line handed to the caller, not behind what may have been read
// ahead: after "one" and "two" the write of "2b" drops "three" and "four".
TEST_F(UnitsTest, WritingAfterReadingEndsTheFileBehindTheNewLines) {
  write_file("log.txt", "one\ntwo\nthree\nfour\n");
  ASSERT_EQ(unit_open(33, "log.txt", sequential(FileStatus::Old)), 0);
  std::string line;
  ASSERT_EQ(unit_read_line(33, line), 0);
  ASSERT_EQ(unit_read_line(33, line), 0);
  EXPECT_EQ(line, "two");
  ASSERT_EQ(unit_write(33, "2b"), 0);
  // A write leaves the unit at the end of the file, so there is nothing to read; the next write
  // then simply appends.
  EXPECT_EQ(unit_read_line(33, line), kIoEnd);
  ASSERT_EQ(unit_write(33, "2c"), 0);
  ASSERT_EQ(unit_close(33), 0);
  EXPECT_EQ(read_file("log.txt"), "one\ntwo\n2b\n2c\n");
}

// A file that may not be written is read; a write to it fails at once
// with the system's reason, and its close then has nothing to report.
TEST_F(UnitsTest, AReadOnlyFileIsReadButNotWritten) {
  write_file("ro.txt", "keep me\n");
  ASSERT_EQ(::chmod("ro.txt", 0444), 0);
  // Mode 0444 does not stop a privileged user, for whom the write would succeed and the
  // expectations below would not hold.
  if (::access("ro.txt", W_OK) == 0) GTEST_SKIP() << "running with rights to write anyway";
  for (const FileStatus status : {FileStatus::Old, FileStatus::Unknown}) {
    // Each status gets its own group, so that the note checked below comes from this round and not
    // from the one before.
    begin_output_group();
    ASSERT_EQ(unit_open(33, "ro.txt", sequential(status)), 0);
    std::string line;
    ASSERT_EQ(unit_read_line(33, line), 0);
    EXPECT_EQ(line, "keep me");
    EXPECT_EQ(unit_write(33, "lost?"), EACCES);
    EXPECT_EQ(failure_note(), "cannot write ro.txt: Permission denied");
    EXPECT_EQ(unit_close(33), 0);
    EXPECT_EQ(read_file("ro.txt"), "keep me\n");
    end_output_group();
  }
}

// Old demands an existing file, New demands that there is none, and the default creates the file
// but not a missing directory. A failed open leaves the unit unconnected, so unit 30 can be used
// again at once.
TEST_F(UnitsTest, StatusRules) {
  EXPECT_EQ(unit_open(30, "missing.txt", sequential(FileStatus::Old)), ENOENT);
  EXPECT_FALSE(unit_is_open(30));
  ASSERT_EQ(unit_open(30, "made.txt", sequential(FileStatus::New)), 0);
  ASSERT_EQ(unit_close(30), 0);
  EXPECT_EQ(unit_open(30, "made.txt", sequential(FileStatus::New)), EEXIST);
  EXPECT_EQ(unit_open(30, "made.txt", sequential(FileStatus::Old)), 0);
  EXPECT_EQ(unit_close(30), 0);
  EXPECT_EQ(unit_open(30, ".", sequential(FileStatus::Old)), EISDIR);
  EXPECT_EQ(unit_open(30, "nodir/x.txt", sequential()), ENOENT);
}

TEST_F(UnitsTest, CloseWithDeleteRemovesTheFile) {
  ASSERT_EQ(unit_open(30, "gone.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "x"), 0);
  ASSERT_EQ(unit_close(30, Disposition::Delete), 0);
  EXPECT_FALSE(file_exists("gone.txt"));
  EXPECT_EQ(unit_close(30), 0);  // not connected: nothing to do
}

TEST_F(UnitsTest, ConnectingAConnectedUnitClosesItFirst) {
  ASSERT_EQ(unit_open(30, "a.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "to a"), 0);
  // Opening over a live connection must first bring the buffered "to a" to a.txt; otherwise the
  // line would be lost or end up in b.txt.
  ASSERT_EQ(unit_open(30, "b.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "to b"), 0);
  ASSERT_EQ(unit_close(30), 0);
  EXPECT_EQ(read_file("a.txt"), "to a\n");
  EXPECT_EQ(read_file("b.txt"), "to b\n");
}

TEST_F(UnitsTest, AFileIsConnectedToOneUnitOnly) {
  ASSERT_EQ(unit_open(30, "one.txt", sequential()), 0);
  EXPECT_EQ(unit_open(31, "one.txt", sequential()), kErrInUse);
  // The check goes by the file and not by the spelling of its name, and it holds across access
  // modes: "./one.txt" opened for direct access is still the file unit 30 has.
  EXPECT_EQ(unit_open(31, "./one.txt", direct(8)), kErrInUse);
  // The unit's own connection does not count as a conflict, since it is closed before the new one
  // is made.
  EXPECT_EQ(unit_open(30, "one.txt", sequential()), 0);  // the same unit again
  EXPECT_EQ(unit_close(30), 0);
}

TEST_F(UnitsTest, BadUnitsNamesAndSpecs) {
  std::string line;
  Inquiry q;
  // The values lie on both sides of the allowed range, 0 and 100 being refused already. Every
  // transfer call gives kErrBadUnit, whereas an inquiry succeeds and answers that there is no such
  // unit.
  for (int unit : {0, -1, 100, 1000}) {
    EXPECT_EQ(unit_open(unit, "x.txt", sequential()), kErrBadUnit) << unit;
    EXPECT_EQ(unit_close(unit), kErrBadUnit) << unit;
    EXPECT_EQ(unit_write(unit, "x"), kErrBadUnit) << unit;
    EXPECT_EQ(unit_write_raw(unit, "x\n", 2), kErrBadUnit) << unit;
    EXPECT_EQ(unit_read_line(unit, line), kErrBadUnit) << unit;
    EXPECT_EQ(unit_write_rec(unit, 1, "x", 1), kErrBadUnit) << unit;
    EXPECT_EQ(unit_read_rec(unit, 1, &line, 0), kErrBadUnit) << unit;
    EXPECT_EQ(unit_flush(unit), kErrBadUnit) << unit;
    EXPECT_FALSE(unit_is_open(unit));
    EXPECT_EQ(inquire_unit(unit, q), 0);
    EXPECT_FALSE(q.exists);
  }
  EXPECT_EQ(unit_open(30, "", sequential()), kErrBadName);
  // The explicit length keeps the zero byte inside the name. Passed on as a C string, the name
  // would end there and mean another file, "abc" here and "a" below, so it is refused.
  EXPECT_EQ(unit_open(30, std::string_view("abc\0", 4), sequential()), kErrBadName);
  EXPECT_EQ(unit_open(30, std::string_view("a\0b", 3), direct(8)), kErrBadName);
  // The name passes the units' own checks and fails in the system, whose usual limit for one name
  // is 255 bytes; hence an errno code and not kErrBadName.
  EXPECT_EQ(unit_open(30, std::string(256, 'n'), sequential()), ENAMETOOLONG);
  EXPECT_EQ(unit_open(30, "d.bin", direct(0)), kErrBadSpec);
  EXPECT_EQ(unit_open(30, "d.bin", direct(-512)), kErrBadSpec);
  // Only two pairings are accepted: direct with unformatted and sequential with formatted. The
  // helpers set the right form, so the test has to spoil it by hand.
  OpenSpec formatted_direct = direct(512);
  formatted_direct.form = Form::Formatted;
  EXPECT_EQ(unit_open(30, "d.bin", formatted_direct), kErrBadSpec);
  OpenSpec unformatted_seq = sequential();
  unformatted_seq.form = Form::Unformatted;
  EXPECT_EQ(unit_open(30, "d.bin", unformatted_seq), kErrBadSpec);
  // The specs are checked before the system is asked, so none of the refused opens may have
  // created the file.
  EXPECT_FALSE(file_exists("d.bin"));
  EXPECT_EQ(inquire_file(std::string_view("abc\0", 4), q), kErrBadName);
  EXPECT_EQ(inquire_file("", q), kErrBadName);
}

TEST_F(UnitsTest, ReadingWhatIsNotThere) {
  std::string line;
  // Unlike unit_write, a read does not connect an unconnected unit to a fort file, and neither do
  // the record calls; unit 44 is still closed afterwards.
  EXPECT_EQ(unit_read_line(44, line), kErrNotOpen);
  char buf[8];
  EXPECT_EQ(unit_read_rec(44, 1, buf, 8), kErrNotOpen);
  EXPECT_EQ(unit_write_rec(44, 1, buf, 8), kErrNotOpen);
  EXPECT_FALSE(unit_is_open(44));
  // The console units work in one direction each: input cannot be written and output cannot be
  // read.
  EXPECT_EQ(unit_write(kConsoleIn, "x"), kErrWrongMode);
  EXPECT_EQ(unit_read_line(kConsoleOut, line), kErrWrongMode);
}

// /dev/full is a Linux device that can be opened but answers every write with ENOSPC, which gives
// a full disk without filling one.
TEST_F(UnitsTest, FullDiskIsReportedAtWriteOrClose) {
  // A short write waits in the buffer: the failure shows at close.
  ASSERT_EQ(unit_open(32, "/dev/full", sequential()), 0);
  EXPECT_EQ(unit_write(32, "a line"), 0);
  EXPECT_EQ(unit_close(32), ENOSPC);
  EXPECT_FALSE(unit_is_open(32));
  // More than a buffer: the write itself fails, and so does all that follows.
  ASSERT_EQ(unit_open(32, "/dev/full", sequential()), 0);
  const std::string line(1000, 'y');
  int first = 0, writes = 0;
  // The loop does not depend on the buffer's size: 1000 lines of 1001 bytes are about a megabyte,
  // and the failure must show before they are all written. The bound ends the loop if it never
  // does.
  while (first == 0 && writes < 1000) {
    first = unit_write(32, line);
    ++writes;
  }
  EXPECT_EQ(first, ENOSPC);
  EXPECT_LT(writes, 1000);
  // The first failure stays with the unit: later writes, the flush and the close all repeat it, so
  // a caller that checks only the close still learns of it.
  EXPECT_EQ(unit_write(32, "more"), ENOSPC);
  EXPECT_EQ(unit_flush(32), ENOSPC);
  EXPECT_EQ(unit_close(32), ENOSPC);
  // Direct records fail at once.
  ASSERT_EQ(unit_open(33, "/dev/full", direct(16)), 0);
  EXPECT_EQ(unit_write_rec(33, 1, "abc", 3), ENOSPC);
  // The failure was already returned by the record write and nothing is waiting, so the close has
  // nothing left to report.
  EXPECT_EQ(unit_close(33), 0);
}

// ---- direct access --------------------------------------------------------

TEST_F(UnitsTest, DirectRecordsAreZeroFilled) {
  ASSERT_EQ(unit_open(22, "d.bin", direct(16)), 0);
  ASSERT_EQ(unit_write_rec(22, 3, "hello", 5), 0);
  ASSERT_EQ(unit_close(22), 0);
  // Record n starts at byte (n - 1) * 16, so record 3 starts at 32. The two records before it were
  // never written and read as zeros, and "hello" is filled up from 5 to 16 bytes, 48 in all.
  std::string expect(48, '\0');
  expect.replace(32, 5, "hello");
  EXPECT_EQ(read_file("d.bin"), expect);

  ASSERT_EQ(unit_open(22, "d.bin", direct(16, FileStatus::Old)), 0);
  char buf[16];
  // The filler shows that the zeros behind "hello" are really delivered by the read and were not
  // in the buffer before.
  std::memset(buf, 'q', sizeof buf);
  ASSERT_EQ(unit_read_rec(22, 3, buf, 16), 0);
  EXPECT_EQ(std::string(buf, 16), std::string("hello") + std::string(11, '\0'));
  ASSERT_EQ(unit_read_rec(22, 1, buf, 4), 0);  // the start of a record
  EXPECT_EQ(std::string(buf, 4), std::string(4, '\0'));
  EXPECT_EQ(unit_read_rec(22, 4, buf, 16), kErrNoRecord);
  EXPECT_EQ(unit_read_rec(22, 0, buf, 16), kErrNoRecord);
  EXPECT_EQ(unit_read_rec(22, -5, buf, 16), kErrNoRecord);
  EXPECT_EQ(unit_write_rec(22, 0, buf, 16), kErrNoRecord);
  // The byte offset of this record, (INT64_MAX - 1) * 16, does not fit in 64 bits. It must come
  // back as a missing record, not wrap round to some valid place in the file.
  EXPECT_EQ(unit_read_rec(22, INT64_MAX, buf, 16), kErrNoRecord);
  EXPECT_EQ(unit_write_rec(22, INT64_MAX, buf, 16), kErrNoRecord);
  char big[17] = {};
  EXPECT_EQ(unit_read_rec(22, 1, big, 17), kErrRecTooLong);
  EXPECT_EQ(unit_write_rec(22, 1, big, 17), kErrRecTooLong);
  EXPECT_EQ(unit_write(22, "text"), kErrWrongMode);
  std::string line;
  EXPECT_EQ(unit_read_line(22, line), kErrWrongMode);
  ASSERT_EQ(unit_close(22), 0);
  // Still three records of 16 bytes: none of the refused writes above changed the file's length.
  EXPECT_EQ(read_file("d.bin").size(), 48u);

  ASSERT_EQ(unit_open(23, "s.txt", sequential()), 0);
  EXPECT_EQ(unit_write_rec(23, 1, buf, 4), kErrWrongMode);
  EXPECT_EQ(unit_read_rec(23, 1, buf, 4), kErrWrongMode);
}

TEST_F(UnitsTest, ARecordCutShortByTheEndOfTheFileReadsAsZeros) {
  write_file("short.bin", "abcdefghij");  // 1 record of 8 and 2 bytes
  ASSERT_EQ(unit_open(22, "short.bin", direct(8, FileStatus::Old)), 0);
  char buf[8];
  ASSERT_EQ(unit_read_rec(22, 2, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), std::string("ij") + std::string(6, '\0'));
  // Record 2 starts at byte 8, inside the 10 bytes, and so counts as existing; record 3 would
  // start at 16, past the end, and does not.
  EXPECT_EQ(unit_read_rec(22, 3, buf, 8), kErrNoRecord);
}

TEST_F(UnitsTest, BulkTransfersUseOneCallPerBlock) {
  // Wraps the current environment, so that calls still reach the real files but are counted by
  // kind.
  FailingEnv fe(env());
  Env* prev = set_env(&fe);
  ASSERT_EQ(unit_open(22, "bulk.bin", direct(8)), 0);
  std::vector<unsigned char> data(20);
  // The bytes run from 1 to 20 and are never zero, so any zero read back must come from the
  // filling.
  for (std::size_t k = 0; k < data.size(); ++k) data[k] = static_cast<unsigned char>(k + 1);
  std::int64_t failed = -1;
  fe.reset();
  // 16 bytes are two records of 8, and they go out in one call instead of one per record.
  ASSERT_EQ(unit_write_recs(22, 2, data.data(), 16, failed), 0);
  EXPECT_EQ(fe.calls(CallKind::Write), 1);
  EXPECT_EQ(failed, 0);
  ASSERT_EQ(unit_write_recs(22, 2, data.data(), 20, failed), 0);  // 2.5 records
  // The count runs on from the 1 above: 20 bytes are two whole records and half of a third, and
  // the part that needs filling up costs a second call, 1 + 2 = 3.
  EXPECT_EQ(fe.calls(CallKind::Write), 3);

  Inquiry q;
  ASSERT_EQ(inquire_unit(22, q), 0);
  // Records 2, 3 and 4 were written, the last one filled up with zeros, so the next is 5.
  EXPECT_EQ(q.next_rec, 5);

  std::vector<unsigned char> back(24, 0xEE);
  fe.reset();
  ASSERT_EQ(unit_read_recs(22, 2, back.data(), 24, failed), 0);
  EXPECT_EQ(fe.calls(CallKind::Read), 1);
  EXPECT_EQ(std::vector<unsigned char>(back.begin(), back.begin() + 20), data);
  EXPECT_EQ(std::vector<unsigned char>(back.begin() + 20, back.end()),
            std::vector<unsigned char>(4, 0));

  // Records 2..4 exist, 5 does not: the room meant for it is not touched.
  std::vector<unsigned char> more(32, 0xEE);
  // 32 bytes ask for records 2 to 5, but the file ends after record 4 at byte 32. The three that
  // exist are delivered, and failed names the first that does not.
  EXPECT_EQ(unit_read_recs(22, 2, more.data(), 32, failed), kErrNoRecord);
  EXPECT_EQ(failed, 5);
  EXPECT_EQ(std::vector<unsigned char>(more.begin() + 24, more.end()),
            std::vector<unsigned char>(8, 0xEE));
  EXPECT_EQ(unit_read_recs(22, 9, more.data(), 8, failed), kErrNoRecord);
  EXPECT_EQ(failed, 9);

  // A failing write names the first record not written.
  fe.fail(CallKind::Write, 2, false, EIO);
  // The first call writes records 1 and 2 and the second, for the half-filled record 3, fails.
  EXPECT_EQ(unit_write_recs(22, 1, data.data(), 20, failed), EIO);
  EXPECT_EQ(failed, 3);
  // The unit is closed while fe is still installed, and the former environment is put back before
  // fe goes out of scope; the order keeps the units from using a dead object.
  ASSERT_EQ(unit_close(22), 0);
  set_env(prev);
}

TEST_F(UnitsTest, ReadOnlyDirectFileIsReadButNeverWritten) {
  write_file("ro.bin", "abcdefghij");  // two records of 4 and a cut one
  OpenSpec ro = direct(4, FileStatus::Old);
  ro.read_only = true;
  ASSERT_EQ(unit_open(22, "ro.bin", ro), 0);
  std::int64_t size = 0;
  ASSERT_EQ(unit_size(22, size), 0);
  EXPECT_EQ(size, 10);
  // The cut record reads as zeros behind the file's end; the record after
  // it does not exist, and its room stays as it was.
  std::vector<unsigned char> buf(12, 0xEE);
  std::int64_t failed = 0;
  // Record 3 starts at byte 8 and finds only "ij"; record 4 would start at 12, past the 10 bytes.
  EXPECT_EQ(unit_read_recs(22, 3, buf.data(), 8, failed), kErrNoRecord);
  EXPECT_EQ(failed, 4);
  EXPECT_EQ(std::vector<unsigned char>(buf.begin(), buf.begin() + 8),
            (std::vector<unsigned char>{'i', 'j', 0, 0, 0xEE, 0xEE, 0xEE, 0xEE}));
  // Whoever runs the test, a write cannot reach the file.
  EXPECT_NE(unit_write_rec(22, 1, "ABCD", 4), 0);
  ASSERT_EQ(unit_close(22), 0);
  EXPECT_EQ(read_file("ro.bin"), "abcdefghij");
  // Reading only is accepted together with Old; combined with Unknown, which may create a file, it
  // is a bad spec. The refused open leaves unit 22 unconnected, as the size call shows.
  ro.status = FileStatus::Unknown;
  EXPECT_EQ(unit_open(22, "ro.bin", ro), kErrBadSpec);
  EXPECT_EQ(unit_size(22, size), kErrNotOpen);
}

// The first write to a direct file cuts nothing, unlike that to a sequential one: record 1 is
// replaced in place and record 2 keeps "efgh" from the earlier connection.
TEST_F(UnitsTest, UnknownDirectFileKeepsItsRecords) {
  ASSERT_EQ(unit_open(22, "keep.bin", direct(4)), 0);
  ASSERT_EQ(unit_write_rec(22, 1, "abcd", 4), 0);
  ASSERT_EQ(unit_write_rec(22, 2, "efgh", 4), 0);
  ASSERT_EQ(unit_close(22), 0);
  ASSERT_EQ(unit_open(22, "keep.bin", direct(4)), 0);
  ASSERT_EQ(unit_write_rec(22, 1, "ABCD", 4), 0);
  ASSERT_EQ(unit_close(22), 0);
  EXPECT_EQ(read_file("keep.bin"), "ABCDefgh");
}

TEST_F(UnitsTest, ScratchFilesHaveNoNameAndLeaveNothing) {
  ASSERT_EQ(unit_open(50, "ignored", direct(8, FileStatus::Scratch)), 0);
  ASSERT_EQ(unit_write_rec(50, 2, "12345678", 8), 0);
  char buf[8];
  ASSERT_EQ(unit_read_rec(50, 2, buf, 8), 0);
  EXPECT_EQ(std::string(buf, 8), "12345678");
  Inquiry q;
  ASSERT_EQ(inquire_unit(50, q), 0);
  EXPECT_TRUE(q.opened);
  EXPECT_EQ(q.name, "");
  EXPECT_EQ(unit_close(50), 0);
  EXPECT_FALSE(file_exists("ignored"));
  // An empty name is an error for other files, but a scratch file does not use its name, so none
  // is needed.
  ASSERT_EQ(unit_open(51, "", sequential(FileStatus::Scratch)), 0);
  EXPECT_EQ(unit_write(51, "text"), 0);
  EXPECT_EQ(unit_close(51), 0);
}

// ---- inquiries ----------------------------------------------------------------

TEST_F(UnitsTest, InquiryByUnitAndByName) {
  ASSERT_EQ(unit_open(22, "q.bin", direct(512)), 0);
  ASSERT_EQ(unit_write_rec(22, 7, "x", 1), 0);
  Inquiry q;
  ASSERT_EQ(inquire_unit(22, q), 0);
  EXPECT_TRUE(q.exists);
  EXPECT_TRUE(q.opened);
  EXPECT_EQ(q.unit, 22);
  EXPECT_EQ(q.access, Access::Direct);
  EXPECT_EQ(q.form, Form::Unformatted);
  EXPECT_EQ(q.recl, 512);
  // The position follows the last transfer: after record 7 the next is 8.
  EXPECT_EQ(q.next_rec, 8);
  EXPECT_EQ(q.name, scratch.file("q.bin"));

  ASSERT_EQ(inquire_file("q.bin", q), 0);
  EXPECT_TRUE(q.exists);
  EXPECT_TRUE(q.opened);
  EXPECT_EQ(q.unit, 22);
  EXPECT_EQ(q.recl, 512);
  EXPECT_EQ(q.name, scratch.file("q.bin"));

  // A valid unit exists even with nothing connected; its unit number is then given as -1 and its
  // name as empty.
  ASSERT_EQ(inquire_unit(23, q), 0);
  EXPECT_TRUE(q.exists);
  EXPECT_FALSE(q.opened);
  EXPECT_EQ(q.unit, -1);
  EXPECT_EQ(q.name, "");

  ASSERT_EQ(inquire_file("nothing.txt", q), 0);
  EXPECT_FALSE(q.exists);
  EXPECT_FALSE(q.opened);
  // The name is completed to a full path even when there is no such file.
  EXPECT_EQ(q.name, scratch.file("nothing.txt"));

  ASSERT_EQ(unit_open(24, "t.txt", sequential()), 0);
  // The file was opened by its relative name and is found by its full path, so both must lead to
  // the same connection.
  ASSERT_EQ(inquire_file(scratch.file("t.txt"), q), 0);
  EXPECT_TRUE(q.exists);
  EXPECT_EQ(q.unit, 24);
  EXPECT_EQ(q.access, Access::Sequential);
  EXPECT_EQ(q.form, Form::Formatted);
  EXPECT_EQ(q.recl, 0);

  ASSERT_EQ(inquire_unit(kConsoleOut, q), 0);
  EXPECT_TRUE(q.opened);
  EXPECT_EQ(q.unit, kConsoleOut);
}

// ---- console -----------------------------------------------------------------

TEST_F(UnitsTest, ConsoleReadsLinesAndShowsThePromptFirst) {
  testsupport::ConsoleScript console("first\n\n  third\nlast");
  ASSERT_EQ(unit_write(kConsoleOut, " Question: ", false), 0);
  std::string line;
  ASSERT_EQ(unit_read_line(kConsoleIn, line), 0);
  EXPECT_EQ(line, "first");
  // The prompt has no line end, yet it must be out by the time the answer has been read, or a user
  // would face a silent console.
  EXPECT_EQ(console.out(), " Question: ");
  ASSERT_EQ(unit_read_line(kConsoleIn, line), 0);
  EXPECT_EQ(line, "");
  ASSERT_EQ(unit_read_line(kConsoleIn, line), 0);
  EXPECT_EQ(line, "  third");
  ASSERT_EQ(unit_read_line(kConsoleIn, line), 0);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(unit_read_line(kConsoleIn, line), kIoEnd);
  ASSERT_EQ(unit_write(kConsoleOut, "after"), 0);
  // The read does not end the line the prompt left open, so "after" continues it.
  EXPECT_EQ(console.out(), " Question: after\n");
}

TEST_F(UnitsTest, ConsoleOutputCanBeCapturedInAFile) {
  {
    // The inner block matters: the capture must end, and give the unit back to the console, before
    // the script below starts listening there.
    testsupport::UnitCapture cap(kConsoleOut);
    ASSERT_EQ(cap.open_error(), 0);
    ASSERT_EQ(unit_write(kConsoleOut, "to the file"), 0);
    EXPECT_EQ(cap.text(), "to the file\n");
  }
  testsupport::ConsoleScript console;
  ASSERT_EQ(unit_write(kConsoleOut, "to the console"), 0);
  EXPECT_EQ(console.out(), "to the console\n");
}

// ---- ending the program ------------------------------------------------------

TEST_F(UnitsTest, StopProgramClosesEveryUnitThenLeavesThroughTheHook) {
  // With the trap in place the final exit becomes a ProgramExit exception, so the test can look at
  // the units after stop_program has closed them.
  testsupport::ExitTrap trap;
  ASSERT_EQ(unit_write(17, "logged before the end"), 0);
  try {
    stop_program(3);
    FAIL() << "stop_program returned";
  } catch (const testsupport::ProgramExit& e) {
    EXPECT_EQ(e.status, 3);
  }
  EXPECT_FALSE(unit_is_open(17));
  EXPECT_EQ(read_file("fort.17"), "logged before the end\n");
}

TEST_F(UnitsTest, StopProgramExitsWithTheStatus) {
  // The statement runs in a child process with no trap set, so this is the real exit; the parent
  // then reads the file the child left in the shared scratch directory.
  EXPECT_EXIT(
      {
        unit_write(17, "x");
        stop_program(1);
      },
      ::testing::ExitedWithCode(1), "");
  EXPECT_EQ(read_file("fort.17"), "x\n");
}

// The child neither closes nor flushes the unit. A short line waits in the buffer, so it must be
// brought out by what std::exit runs on the way, such as exit handlers and static destructors.
TEST_F(UnitsTest, PendingOutputReachesItsFileOnAnOrdinaryExit) {
  EXPECT_EXIT(
      {
        unit_write(17, "written before exit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(read_file("fort.17"), "written before exit\n");
}

// ---- failure injection ---------------------------------------------------------

class FailingEnvTest : public ScratchTest {
 protected:
  // The initializer of prev runs before this body, so the value returned by set_env is what stays
  // in it.
  FailingEnvTest() : fe(real_env()) { prev = set_env(&fe); }
  ~FailingEnvTest() override {
    // Several tests leave units connected. They are closed while fe is still in place, since fe is
    // destroyed right after this body.
    unit_close_all();
    set_env(prev);
  }
  FailingEnv fe;
  Env* prev = nullptr;
};

TEST_F(FailingEnvTest, KthCallOnce) {
  fe.fail(CallKind::Open, 2, false, EACCES);
  // New keeps the count plain: an existing file refused with EACCES would be tried again for
  // reading. As the failed open creates nothing, b.txt can still be opened as New afterwards.
  EXPECT_EQ(unit_open(30, "a.txt", sequential(FileStatus::New)), 0);
  EXPECT_EQ(unit_open(31, "b.txt", sequential(FileStatus::New)), EACCES);
  EXPECT_EQ(unit_open(31, "b.txt", sequential(FileStatus::New)), 0);
  // The call that was made to fail is counted too.
  EXPECT_EQ(fe.calls(CallKind::Open), 3);
}

TEST_F(FailingEnvTest, KthCallFromThenOn) {
  fe.fail(CallKind::Open, 2, true, EMFILE);
  EXPECT_EQ(unit_open(30, "a.txt", sequential(FileStatus::New)), 0);
  EXPECT_EQ(unit_open(31, "b.txt", sequential(FileStatus::New)), EMFILE);
  EXPECT_EQ(unit_open(31, "b.txt", sequential(FileStatus::New)), EMFILE);
  // Besides clearing the counts, the reset ends the lasting failure.
  fe.reset();
  EXPECT_EQ(unit_open(31, "b.txt", sequential(FileStatus::New)), 0);
}

TEST_F(FailingEnvTest, FailedFlushIsKeptAndReportedByClose) {
  ASSERT_EQ(unit_open(30, "a.txt", sequential()), 0);
  fe.fail(CallKind::Write, 1, false, EIO);
  EXPECT_EQ(unit_write(30, "line"), 0);
  EXPECT_EQ(unit_flush(30), EIO);
  EXPECT_EQ(unit_write(30, "next"), EIO);  // sticky although the env works again
  EXPECT_EQ(unit_close(30), EIO);
  EXPECT_FALSE(unit_is_open(30));
}

TEST_F(FailingEnvTest, FailedCutBeforeTheFirstWriteIsReported) {
  write_file("old.txt", "old contents\n");
  ASSERT_EQ(unit_open(30, "old.txt", sequential(FileStatus::Old)), 0);
  // Cutting an existing file is a call of kind Other, made at the first write. When it fails, the
  // write must stop there, or new text would be mixed with the old.
  fe.fail(CallKind::Other, 1, true, EIO);
  EXPECT_EQ(unit_write(30, "new"), EIO);
  EXPECT_EQ(unit_close(30), EIO);
  fe.reset();
  EXPECT_EQ(read_file("old.txt"), "old contents\n");
}

TEST_F(FailingEnvTest, FailedCloseIsReported) {
  ASSERT_EQ(unit_open(22, "d.bin", direct(8)), 0);
  fe.fail(CallKind::Close, 1, false, EIO);
  // The unit is given up even when its close fails, so it can be connected again.
  EXPECT_EQ(unit_close(22), EIO);
  EXPECT_FALSE(unit_is_open(22));
}

TEST_F(FailingEnvTest, FailedReadIsReported) {
  write_file("r.bin", std::string(16, 'r'));
  ASSERT_EQ(unit_open(22, "r.bin", direct(8, FileStatus::Old)), 0);
  fe.fail(CallKind::Read, 1, false, EIO);
  char buf[8];
  EXPECT_EQ(unit_read_rec(22, 1, buf, 8), EIO);
  // A failed read does not stick, unlike a failed sequential write: the same record can be read
  // once the system answers again.
  EXPECT_EQ(unit_read_rec(22, 1, buf, 8), 0);
}

TEST_F(FailingEnvTest, AnyKindAndTheOtherCalls) {
  fe.fail_any(1, true, ENOSPC);
  Inquiry q;
  EXPECT_EQ(inquire_file("x.txt", q), ENOSPC);  // exists() is an Other call
  // The inquiry stops at its first failed call instead of going on to others.
  EXPECT_EQ(fe.file_calls(), 1);
  fe.reset();
  EXPECT_EQ(inquire_file("x.txt", q), 0);
  EXPECT_GE(fe.calls(CallKind::Other), 1);
  // Console calls are never failed.
  fe.fail_any(1, true, EIO);
  testsupport::ConsoleScript console("in\n");
  std::string line;
  EXPECT_EQ(unit_write(kConsoleOut, "out"), 0);
  EXPECT_EQ(unit_read_line(kConsoleIn, line), 0);
}

// Every file call of a write-and-close sequence failing once: each failure
// is reported by some call, none is lost.
TEST_F(FailingEnvTest, EveryFailureOfAWriteSequenceIsReported) {
  fe.reset();
  ASSERT_EQ(unit_open(30, "probe.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "x"), 0);
  ASSERT_EQ(unit_close(30), 0);
  // An undisturbed run counts the file calls; the loop then repeats the sequence and fails the
  // first call, the second and so on up to this number.
  const std::int64_t n = fe.file_calls();
  ASSERT_GT(n, 2);
  for (std::int64_t k = 1; k <= n; ++k) {
    fe.fail_any(k, false, EIO);
    int rc = unit_open(30, "probe.txt", sequential());
    if (rc == 0) rc = unit_write(30, "x");
    const int rc_close = unit_close(30);
    // The earliest error is kept. After a failed open there is nothing to close, so rc_close alone
    // would say 0 and hide it.
    if (rc == 0) rc = rc_close;
    // The in-use check and the name lookup may fail harmlessly (the name is
    // then taken as given); every other failure must show.
    if (rc == 0) {
      EXPECT_EQ(read_file("probe.txt"), "x\n") << "call " << k;
    } else {
      EXPECT_EQ(rc, EIO) << "call " << k;
    }
  }
}

}  // namespace
}  // namespace keldar::plat

namespace keldar::plat {
namespace {

// Whoever runs the test: an existing file that cannot be opened for
// writing (the system says EACCES or EROFS) is read, and every write to it
// fails at the write with that reason.
TEST_F(FailingEnvTest, AFileThatCannotBeWrittenFailsAtTheWrite) {
  write_file("ro.txt", "keep me\n");
  for (const int code : {EACCES, EROFS}) {
    begin_output_group();
    // Only the first open fails, so the second attempt, for reading, gets through. Setting a
    // failure also starts its count anew, which is why "the first open" works again in the second
    // round.
    fe.fail(CallKind::Open, 1, false, code);
    ASSERT_EQ(unit_open(33, "ro.txt", sequential()), 0);
    std::string line;
    ASSERT_EQ(unit_read_line(33, line), 0);
    EXPECT_EQ(unit_write(33, "lost?"), code);
    EXPECT_EQ(unit_write_raw(33, "x\n", 2), code);
    EXPECT_EQ(failure_note(), "cannot write ro.txt: " + std::string(std::strerror(code)));
    EXPECT_EQ(unit_close(33), 0);
    EXPECT_EQ(read_file("ro.txt"), "keep me\n");
    end_output_group();
  }
  // Opened for reading only on purpose: the same at once, with EBADF.
  OpenSpec ro = sequential(FileStatus::Old);
  // Here no open fails, so there is no reason from the system to hand on, and the write gives
  // EBADF instead.
  ro.read_only = true;
  ASSERT_EQ(unit_open(33, "ro.txt", ro), 0);
  EXPECT_EQ(unit_write(33, "lost?"), EBADF);
  EXPECT_EQ(unit_close(33), 0);
  EXPECT_EQ(read_file("ro.txt"), "keep me\n");
}

// An output whose write or close fails is removed at its close; one that
// was closed complete, an existing file not yet written and fort.N stay.
// The first failure of the group is its note; a failed open is noted too.
TEST_F(FailingEnvTest, AnOutputThatLostBytesIsRemovedAtItsClose) {
  write_file("old.txt", "old bytes\n");
  begin_output_group();
  ASSERT_EQ(unit_open(30, "done.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "complete"), 0);
  ASSERT_EQ(unit_close(30), 0);
  ASSERT_EQ(unit_open(31, "cut.txt", sequential()), 0);
  ASSERT_EQ(unit_open(32, "old.txt", sequential()), 0);
  ASSERT_EQ(unit_write(40, "diagnostics"), 0);
  // This line only enters the buffer; its loss shows at the close, once writes fail.
  ASSERT_EQ(unit_write(31, "lost"), 0);
  fe.fail(CallKind::Write, 1, true, ENOSPC);
  EXPECT_EQ(unit_close(31), ENOSPC);
  // Nothing was written to old.txt, so its close needs no write call and succeeds even while all
  // of them fail.
  EXPECT_EQ(unit_close(32), 0);
  EXPECT_EQ(unit_close(40), ENOSPC);
  fe.reset();
  EXPECT_EQ(read_file("done.txt"), "complete\n");
  EXPECT_FALSE(file_exists("cut.txt"));
  EXPECT_EQ(read_file("old.txt"), "old bytes\n");
  EXPECT_TRUE(file_exists("fort.40"));
  // The close of fort.40 failed as well, but later and in the same group, so the note still names
  // cut.txt.
  EXPECT_EQ(failure_note(), "cannot write cut.txt: No space left on device");
  // A failed close of the descriptor itself.
  begin_output_group();
  ASSERT_EQ(unit_open(31, "closed.txt", sequential()), 0);
  ASSERT_EQ(unit_write(31, "all there?"), 0);
  fe.fail(CallKind::Close, 1, false, EIO);
  EXPECT_EQ(unit_close(31), EIO);
  EXPECT_FALSE(file_exists("closed.txt"));
  EXPECT_EQ(failure_note(), "cannot write closed.txt: Input/output error");
  begin_output_group();
  EXPECT_EQ(unit_open(31, "nodir/x.txt", sequential()), ENOENT);
  EXPECT_EQ(failure_note(), "cannot open nodir/x.txt: No such file or directory");
  end_output_group();
}

// After a failed write, the outputs still connected that were written or
// created go, the log names them; without a failed write nothing goes.
TEST_F(FailingEnvTest, AFailedOperationRemovesItsUnfinishedOutputs) {
  testsupport::ConsoleScript console;
  write_file("old.txt", "old bytes\n");
  set_log_unit(17);
  // The round without a failure comes first and must remove and log nothing; the single line
  // expected in fort.17 afterwards therefore belongs to the second round.
  for (const bool write_fails : {false, true}) {
    begin_output_group();
    ASSERT_EQ(unit_open(30, "a.txt", sequential()), 0);
    ASSERT_EQ(unit_open(31, "b.bin", direct(8)), 0);
    ASSERT_EQ(unit_open(32, "old.txt", sequential()), 0);
    ASSERT_EQ(unit_write(30, "part"), 0);
    // "part" is still in its buffer, so the first write call from here on is the one for the
    // record in b.bin. It fails only once, which lets the log take its line later.
    if (write_fails) fe.fail(CallKind::Write, 1, false, ENOSPC);
    EXPECT_EQ(unit_write_rec(31, 1, "record", 6), write_fails ? ENOSPC : 0);
    remove_unfinished_outputs();
    // The whole group suffers for one failure: a.txt had no error of its own, but it is
    // disconnected and removed too.
    EXPECT_EQ(unit_is_open(30), !write_fails);
    EXPECT_EQ(file_exists("a.txt"), !write_fails);
    EXPECT_EQ(file_exists("b.bin"), !write_fails);
    EXPECT_EQ(read_file("old.txt"), "old bytes\n");
    end_output_group();
    unit_close(30);
    unit_close(31);
    unit_close(32);
  }
  ASSERT_EQ(unit_close(17), 0);
  EXPECT_EQ(read_file("fort.17"), "  *** Removed the unfinished a.txt, b.bin\n");
  EXPECT_EQ(console.err(), "");
  // A log that cannot take the line: standard error gets it, after the
  // reason.
  begin_output_group();
  ASSERT_EQ(unit_open(30, "a.txt", sequential()), 0);
  fe.fail(CallKind::Write, 1, true, ENOSPC);
  // The text is too long to wait in the buffer, so the write itself fails. The failure lasts, so
  // the log on unit 17 cannot be written either.
  EXPECT_EQ(unit_write(30, std::string(100000, 'x')), ENOSPC);
  remove_unfinished_outputs();
  fe.reset();
  EXPECT_FALSE(file_exists("a.txt"));
  EXPECT_EQ(console.err(),
            "keldar: cannot write a.txt: No space left on device\n"
            "keldar: removed the unfinished a.txt\n");
  end_output_group();
  // The log setting outlives the test, so it is put back to 0, which is no valid unit.
  set_log_unit(0);
  unit_close(17);
}

}  // namespace
}  // namespace keldar::plat
