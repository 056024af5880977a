// Opening, checking, creating, updating and closing; FFILE.
#include <functional>
#include <sys/stat.h>

#include "platform/units.h"
#include "raf_fixture.h"

namespace keldar::raftest {
namespace {

// Drives opening, creating, updating and closing through the library calls and checks status
// codes, message text, slots and file bytes. A typical test builds a valid file with the fixture,
// patches fixed columns of its key in a memory image, writes the image back and opens it on
// another unit. The message log, the counting environment fenv and the clock belong to the
// fixture. The log and the counters grow during a test, so several checks compare with a position
// or count taken just before.
class Open : public RafTest {
 protected:
  // A valid file of 100 array numbers with arrays 1 and 65.
  std::string good() {
    // A limit of 100 gives two pages of 64 entries, so arrays 1 and 65 are on different pages. The
    // pages fill records 3 to 6 and data begins at record 7. The image is read after closing,
    // because closing still writes to the file.
    create(31, "good.raf", 100);
    put_ints(31, 1, {1, 2, 3});
    put_ints(31, 65, {4});
    close(31);
    return read_file(path("good.raf"));
  }
  // find_slot gives an index from 0, so a negative result means no slot. The slot table, under
  // both signs of the number, and the platform's units are checked, since a failed open could
  // clear one and leave the other.
  bool slot_free(int unit) {
    return raf::find_slot(unit) < 0 && raf::find_slot(-unit) < 0 && !plat::unit_is_open(unit);
  }
};

// Every case edits a new copy of the valid image and opens it on the same unit 22. If a failing
// open kept the unit, the next case would meet the leftover and get the code for a unit in use,
// -1037, instead of its own.
TEST_F(Open, BadKeysGiveTheirCodesAndLeaveNothingOpen) {
  const std::string base = good();
  struct Case {
    const char* what;
    std::function<void(std::string&)> edit;
    std::int32_t code;
    const char* text;  // expected in the message text
  };
  // Columns count from 1 and fields are 4 or 8 wide, so a longer text would spill into the next
  // field. The limits come from good(): MFPCUR 120 is above MFPMAX 100, and MFPNXT 3 points into
  // the pages, while data begins at record 7.
  const Case cases[] = {
      {"signature", [](std::string& s) { set_key(s, 1, "PERLOY  "); }, -1020,
       "File is not a PERLOX file"},
      {"version 3", [](std::string& s) { set_key(s, 9, "   3"); }, -1029,
       "Too new PERLOX file (version 3) - update program"},
      {"version letters", [](std::string& s) { set_key(s, 9, "  2x"); }, -1064,
       "Inconsistent CHKEY: Decode error - Computer's error flag=9102"},
      {"lock garbage", [](std::string& s) { set_key(s, 113, "????"); }, -1064, "flag=9102"},
      {"field garbage", [](std::string& s) { set_key(s, 161, "   abc  "); }, -1064, "flag=9102"},
      {"MFPADR", [](std::string& s) { set_key(s, 117, "       1"); }, -1060,
       "Inconsistent CHKEY: MFPADR = 1 is illegal"},
      {"MFPMAX", [](std::string& s) { set_key(s, 125, "       0"); }, -1061,
       "Inconsistent CHKEY: MFPMAX = 0 is illegal"},
      {"MFPCUR", [](std::string& s) { set_key(s, 133, "     120"); }, -1062,
       "Inconsistent CHKEY: MFPCUR = 120 is illegal"},
      {"MFPCUR negative", [](std::string& s) { set_key(s, 133, "      -1"); }, -1062,
       "MFPCUR = -1 is illegal"},
      {"MFPNXT", [](std::string& s) { set_key(s, 141, "       3"); }, -1063,
       "Inconsistent CHKEY: MFPNXT = 3 is illegal"},
      {"type garbage", [](std::string& s) { set_key(s, 57, "  1x"); }, -1064, "flag=9102"},
      {"type 10", [](std::string& s) { set_key(s, 57, "  10"); }, -1070,
       "Cannot read files generated on IBM Powerstation / AIX"},
      {"type 99", [](std::string& s) { set_key(s, 57, "  99"); }, -1070,
       "Cannot read files generated on"},
      {"one record", [](std::string& s) { s.resize(512); }, -1036,
       "Cannot read from file - Computer's error flag = 9004"},
      {"empty", [](std::string& s) { s.clear(); }, -1036, "flag = 9004"},
      {"garbage",
       [](std::string& s) {
         // Byte 0 becomes 11, which cannot begin the signature. The later fields are garbage too,
         // yet the signature code is expected, so the signature has to be judged first.
         for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i * 37 + 11);
       },
       -1020, "File is not a PERLOX file"},
  };
  for (const Case& c : cases) {
    std::string img = base;
    c.edit(img);
    write_file(path("bad.raf"), img);
    // The log still holds the messages of earlier cases. Without this mark, the text of one -1064
    // case could satisfy the search of the next.
    const std::size_t before = messages().size();
    open(22, "bad.raf", c.code);
    EXPECT_NE(messages().substr(before).find(c.text), std::string::npos)
        << c.what << "\n"
        << messages().substr(before);
    EXPECT_TRUE(slot_free(22)) << c.what;
  }
  // The slots were all given back: a good file still opens.
  open(22, "good.raf");
}

TEST_F(Open, ReadLockedFileRefusesReads) {
  std::string img = good();
  set_key(img, 109, "   1   0");
  write_file(path("lock.raf"), img);
  open(22, "lock.raf");
  std::vector<std::int32_t> v(3);
  std::int32_t ierr = 0;
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 22, ierr);
  EXPECT_EQ(ierr, -1023);
  EXPECT_NE(messages().find(" *** File is read locked"), std::string::npos);
  EXPECT_NE(messages().find(" *** File 22 / Msg_no 1023:"), std::string::npos);
  close(22);
  // Both flags set: access value 0 reads, but writing is refused.
  set_key(img, 109, "   1   1");
  write_file(path("lock.raf"), img);
  open(22, "lock.raf");
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 22, ierr);
  EXPECT_EQ(ierr, 0);
  raf::RAFPIN(plat::IVec::of(v), 3, 1, 22, ierr);
  EXPECT_EQ(ierr, -1024);
}

// Forwards every call and records the mode of every open.
class OpenModes : public plat::FailingEnv {
 public:
  using plat::FailingEnv::FailingEnv;
  // The mode is stored before the call is passed on, so an open that fails is recorded as well.
  int open(const std::string& p, plat::OpenMode mode, int& fd) override {
    modes.push_back(mode);
    return plat::FailingEnv::open(p, mode, fd);
  }
  std::vector<plat::OpenMode> modes;
};

TEST_F(Open, OldFileIsConnectedForReadingOnlyAndNeverWritten) {
  const std::string img = good();
  // Installed after good() has finished, so the two modes expected below belong to good.raf and
  // new.raf.
  OpenModes log(fenv);
  plat::set_env(&log);
  open(22, "good.raf");
  std::string f = field(path("new.raf"));
  std::int32_t ierr = 0;
  raf::RAFNEW(23, f, "NEW", 10, ierr);
  // Put back before the first ASSERT: a failing ASSERT leaves the function and destroys log, and
  // the installed pointer would then refer to a dead object.
  plat::set_env(&fenv);
  ASSERT_EQ(log.modes.size(), 2u);
  EXPECT_EQ(log.modes[0], plat::OpenMode::Read);
  EXPECT_NE(log.modes[1], plat::OpenMode::Read);
  // Every writer refuses before anything changes, as for a write lock.
  std::vector<std::int32_t> v{9};
  raf::RAFPIN(plat::IVec::of(v), 1, 2, 22, ierr);
  EXPECT_EQ(ierr, -1024);
  raf::RAFALC(22, 3, 1, 5, ierr);
  EXPECT_EQ(ierr, -1024);
  raf::KeyInfo k;
  raf::key_info(22, k);
  EXPECT_EQ(k.mfpcur, 65);
  EXPECT_EQ(k.access_state, 0);
  EXPECT_EQ(entry(22, 2).address, 0);
  close(22);
  EXPECT_EQ(read_file(path("good.raf")), img);
}

TEST_F(Open, BlankNameUsesTheUnitNumber) {
  std::string f(40, ' ');
  std::int32_t ierr = 0;
  raf::RAFNEW(22, f, "new", 5, ierr);
  ASSERT_EQ(ierr, 0);
  // The unit is padded to three digits and the name goes back into the caller's string, which
  // keeps its length: 10 characters and 30 blanks make 40.
  EXPECT_EQ(f, "raf022.raf" + std::string(30, ' '));
  close(22);
  EXPECT_TRUE(testsupport::file_exists(path("raf022.raf")));
  std::string g(40, ' ');
  raf::RAFOLD(22, g, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(g, f);
}

TEST_F(Open, LeadingBlanksOfTheNameAreDropped) {
  good();
  std::string f = "   " + path("good.raf");
  f.resize(300, ' ');
  std::int32_t ierr = 0;
  raf::RAFOLD(22, f, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(f.substr(0, path("good.raf").size()), path("good.raf"));
}

// The order of calls matters. RAFOLD comes after three refused RAFNEW calls on the same name, and
// its error flag 2 shows that none of them left a file behind.
TEST_F(Open, StatusAndCountAreChecked) {
  std::string f = field(path("s.raf"));
  std::int32_t ierr = 0;
  raf::RAFNEW(31, f, "SCRATCH", 5, ierr);
  EXPECT_EQ(ierr, -1040);
  raf::RAFNEW(31, f, "", 5, ierr);
  EXPECT_EQ(ierr, -1040);
  raf::RAFNEW(31, f, "NEW", 0, ierr);
  EXPECT_EQ(ierr, -1046);
  EXPECT_NE(messages().find("Attempt to define max no of arrays in file as zero or negative"),
            std::string::npos);
  EXPECT_TRUE(slot_free(31));
  raf::RAFOLD(31, f, ierr);  // does not exist
  EXPECT_EQ(ierr, -1034);
  EXPECT_NE(messages().find("Cannot open file - Computer's error flag = 2"), std::string::npos);
  raf::RAFOLD(0, f, ierr);
  EXPECT_EQ(ierr, -1034);
  raf::RAFNEW(31, f, "u", 5, ierr);
  EXPECT_EQ(ierr, 0);
  raf::RAFNEW(31, f, "u", 5, ierr);
  EXPECT_EQ(ierr, -1037);
  raf::RAFOLD(31, f, ierr);
  EXPECT_EQ(ierr, -1037);
  EXPECT_EQ(raf::find_slot(31), 0);  // still the one file
}

TEST_F(Open, CloseOfAnUnknownUnitDoesNothing) {
  std::int32_t ierr = 5;
  raf::RAFCLS(44, ierr);
  EXPECT_EQ(ierr, 0);
  raf::RAFCLS(-3, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(messages(), "");
}

TEST_F(Open, OnlyReadFileIsClosedWithoutTouchingItsKey) {
  const std::string img = good();
  // Sets the write count back to 0. The writes of good() would otherwise still be in it at the
  // last check.
  raf::rafini(kMsgUnit);
  open(22, "good.raf");
  std::vector<std::int32_t> v(3);
  std::int32_t ierr = 0;
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 22, ierr);
  ASSERT_EQ(ierr, 0);
  const std::int64_t writes = fenv.calls(plat::CallKind::Write);
  close(22);
  EXPECT_EQ(fenv.calls(plat::CallKind::Write), writes);
  EXPECT_EQ(read_file(path("good.raf")), img);
  EXPECT_EQ(raf::write_count(), 0);
}

TEST_F(Open, FileOnlyReadIsNeverWrittenWhateverTheRunWroteBefore) {
  const std::string img = good();  // written in this run: the write count is not zero
  ASSERT_GT(raf::write_count(), 0);
  clock.set_now(plat::DateTime{2012, 1, 2, 3, 4, 5});
  open(22, "good.raf");
  std::vector<std::int32_t> v(3);
  std::int32_t ierr = 0;
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 22, ierr);
  ASSERT_EQ(ierr, 0);
  // An explicit update of a file that was only read must also write nothing. The write counter is
  // sampled after it, so it is the byte comparison with img that covers this call.
  raf::RAFUPD(22, ierr);
  EXPECT_EQ(ierr, 0) << messages();
  const std::int64_t writes = fenv.calls(plat::CallKind::Write);
  close(22);
  EXPECT_EQ(fenv.calls(plat::CallKind::Write), writes);
  EXPECT_EQ(read_file(path("good.raf")), img);  // no last-read stamp either

  // A file of the other byte order likewise.
  std::string be = img;
  to_big_endian(be, 8);
  write_file(path("be.raf"), be);
  open(23, "be.raf");
  raf::RAFGIN(plat::IVec::of(v), 3, 1, 23, ierr);
  ASSERT_EQ(ierr, 0);
  EXPECT_EQ(v, (std::vector<std::int32_t>{1, 2, 3}));
  close(23);
  EXPECT_TRUE(slot_free(23));
  EXPECT_EQ(read_file(path("be.raf")), be);
}

TEST_F(Open, StampsFollowTheAccessState) {
  create(31, "s.raf", 10);  // opened at 2011-05-26 14:30:00
  std::vector<std::int32_t> v(1);
  std::int32_t ierr = 0;
  raf::KeyInfo k;
  // Takes 48 columns from column 61: three stamps of 16 columns, each a date, two blanks and a
  // time. They are read from disk each time, so they show what an update or close has really
  // written.
  auto stamps = [&] { return key_at(read_file(path("s.raf")), 61, 48); };
  put_ints(31, 1, {7});
  raf::key_info(31, k);
  // Writing to the new file gives state 5. RAFUPD brings the key up to date and lowers it to 2,
  // and the read after that raises it to 6.
  EXPECT_EQ(k.access_state, 5);
  clock.set_now(plat::DateTime{2013, 6, 7, 8, 9, 10});  // the rewrite moment is not used
  raf::RAFUPD(31, ierr);
  ASSERT_EQ(ierr, 0);
  raf::key_info(31, k);
  EXPECT_EQ(k.access_state, 2);
  // The third stamp is still zero because nothing has been read yet. After the read and the close
  // it holds the opening time 143000, not 080910 from the clock.
  EXPECT_EQ(stamps(), "20110526  14300020110526  143000  000000  000000");
  raf::RAFGIN(plat::IVec::of(v), 1, 1, 31, ierr);
  raf::key_info(31, k);
  EXPECT_EQ(k.access_state, 6);
  close(31);
  EXPECT_EQ(stamps(), "20110526  14300020110526  14300020110526  143000");

  // Opened again and only read: state 4, and the key stays as it is.
  const std::string before = read_file(path("s.raf"));
  open(22, "s.raf");
  raf::RAFGIN(plat::IVec::of(v), 1, 1, 22, ierr);
  raf::key_info(22, k);
  EXPECT_EQ(k.access_state, 4);
  raf::RAFUPD(22, ierr);
  ASSERT_EQ(ierr, 0);
  raf::key_info(22, k);
  EXPECT_EQ(k.access_state, 4);
  close(22);
  EXPECT_EQ(read_file(path("s.raf")), before);
}

TEST_F(Open, AccessStateTransitions) {
  create(22, "t.raf", 10);
  put_ints(22, 1, {1, 2, 3});
  raf::FileSlot& slot = raf::state().slots[raf::find_slot(22)];
  std::vector<std::int32_t> v(3);
  std::int32_t ierr = 0;
  // read: 0,1,4 -> 4; 2,3,5,6 -> 6. write: 0,2,5 -> 5; 1,3,4,6 -> 6.
  const int after_read[7] = {4, 4, 6, 6, 4, 6, 6};
  const int after_write[7] = {5, 6, 5, 6, 6, 5, 6};
  for (int st = 0; st <= 6; ++st) {
    slot.access_state = st;
    raf::RAFGIN(plat::IVec::of(v), 3, 1, 22, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(slot.access_state, after_read[st]) << st;
    // The read has just changed the state. Without this line the write would start from
    // after_read[st] instead of st.
    slot.access_state = st;
    raf::RAFPIN(plat::IVec::of(v), 3, 1, 22, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(slot.access_state, after_write[st]) << st;
  }
}

TEST_F(Open, VersionZeroPagesAreShiftedInTheCacheAndTheFileStaysAsItIs) {
  create(31, "v0.raf", 200);  // 4 pages: 1..2 take the last entry of the next
  // Each array stores its own number, so a value read back names the array whose data was fetched.
  // 64, 128 and 192 are the last entries of pages 1 to 3, and 193 is the first of page 4.
  for (int i : {64, 128, 192, 193}) put_ints(31, i, {i});
  close(31);
  std::string img = read_file(path("v0.raf"));
  set_key(img, 9, "   0   0");
  set_key(img, 169, "     000");
  write_file(path("v0.raf"), img);
  ASSERT_EQ(::chmod(path("v0.raf").c_str(), 0444), 0);
  raf::rafini(kMsgUnit);
  open(22, "v0.raf");
  // Entry 64 of page p is entry 64 of page p+1 as stored (p = 1, 2).
  // Data from record 11: arrays 64, 128, 192, 193 at 11, 12, 13, 14.
  EXPECT_EQ(entry(22, 64).address, 12);
  EXPECT_EQ(entry(22, 128).address, 13);
  EXPECT_EQ(entry(22, 192).address, 13);
  EXPECT_EQ(entry(22, 193).count, 1);
  std::vector<std::int32_t> v(1);
  std::int32_t ierr = 0;
  // Entry 64 now has address 12, where 128 was stored, so reading array 64 returns 128. In the
  // same way array 128 returns 192.
  raf::RAFGIN(plat::IVec::of(v), 1, 64, 22, ierr);
  EXPECT_EQ(v[0], 128);
  raf::RAFGIN(plat::IVec::of(v), 1, 128, 22, ierr);
  EXPECT_EQ(v[0], 192);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(raf::write_count(), 0);
  close(22);
  EXPECT_EQ(read_file(path("v0.raf")), img);

  // The pages the conversion moves entries from must be in the file, as
  // when they were read at opening: here page 3 is cut.
  write_file(path("cut.raf"), img.substr(0, static_cast<std::size_t>(rec(8))));
  const std::size_t before = messages().size();
  open(22, "cut.raf", -1036);
  const std::string t = messages().substr(before);
  EXPECT_NE(t.find("Cannot read from file - Computer's error flag = 9004"), std::string::npos);
  EXPECT_NE(t.find("\n *** Error return from RFCVER\n\n *** Error return from RFIOLD\n\n"
                   " *** Error return from RAFOLD\n"),
            std::string::npos)
      << t;
  write_file(path("cut.raf"), img.substr(0, static_cast<std::size_t>(rec(8) + 1)));
  open(22, "cut.raf");  // a record cut short is there
}

TEST_F(Open, VersionOneAndSmallVersionZeroAreReadUnchanged) {
  good();
  for (const char* v : {"   1   0", "   0   0"}) {
    std::string img = read_file(path("good.raf"));
    set_key(img, 9, v);
    write_file(path("old.raf"), img);
    raf::rafini(kMsgUnit);
    open(22, "old.raf");
    std::vector<std::int32_t> d(3);
    std::int32_t ierr = 0;
    raf::RAFGIN(plat::IVec::of(d), 3, 1, 22, ierr);
    EXPECT_EQ(ierr, 0);
    EXPECT_EQ(d, (std::vector<std::int32_t>{1, 2, 3}));
    close(22);
    EXPECT_EQ(read_file(path("old.raf")), img) << v;
  }
}

TEST_F(Open, FailedCloseWriteKeepsTheFileOpen) {
  create(31, "w.raf", 10);
  put_ints(31, 1, {5});
  // The failure is armed after put_ints, so that it strikes a write made by RAFCLS. Its error
  // number 28 comes back in the message.
  fenv.fail(plat::CallKind::Write, 1, false, 28);
  std::int32_t ierr = 0;
  raf::RAFCLS(31, ierr);
  EXPECT_EQ(ierr, -1035);
  EXPECT_NE(messages().find("Cannot write to file - Computer's error flag = 28"),
            std::string::npos);
  EXPECT_NE(messages().find(" *** Error return from RAFCLS"), std::string::npos);
  // The slot has to survive a failed close, or the caller could not try again. After reset() the
  // second close succeeds, and the reopened file has the entry of array 1.
  EXPECT_GE(raf::find_slot(31), 0);
  fenv.reset();
  close(31);
  open(31, "w.raf");
  EXPECT_EQ(entry(31, 1).count, 1);
}

TEST_F(Open, FfileCodesAndAddresses) {
  std::array<unsigned char, 2048> buf{};
  std::int64_t iadr = 1;
  std::int32_t ierr = 0;
  // FFILE counts 4-byte words and addresses 512-byte records, so 128 words make a record.
  // Operation 0 only moves the address: 256 words take it from 1 to 3, and 129 words round up to
  // two records, from 3 to 5.
  raf::FFILE(40, 0, iadr, buf, 256, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iadr, 3);
  raf::FFILE(400, 0, iadr, buf, 129, ierr);  // skip needs no unit
  EXPECT_EQ(iadr, 5);
  struct Case {
    std::int32_t lu, iop;
    std::int64_t iadr, nw;
    std::int32_t code;
  };
  // One argument is wrong in each case but the last. There the unit, operation and address are all
  // bad, yet zero words gives 0, so the count is looked at first. IADR must stay as it was in each
  // case.
  const Case cases[] = {{40, 2, 1, -1, -995}, {0, 2, 1, 5, -991},  {100, 1, 1, 5, -991},
                        {40, 3, 1, 5, -992},  {40, 2, 0, 5, -993}, {40, 0, -2, 5, -993},
                        {0, 7, -2, 0, 0}};
  for (const Case& c : cases) {
    iadr = c.iadr;
    raf::FFILE(c.lu, c.iop, iadr, buf, c.nw, ierr);
    EXPECT_EQ(ierr, c.code) << c.lu << " " << c.iop;
    EXPECT_EQ(iadr, c.iadr);
  }
  // A read past the end fails at the first missing record; IADR is after it.
  create(31, "f.raf", 10);  // records 1..4
  // 512 words are four records, 3 to 6, but the file ends at 4. Record 5 is the first one missing,
  // so IADR becomes 6. With 256 words records 3 and 4 are enough and IADR becomes 5.
  iadr = 3;
  raf::FFILE(31, 2, iadr, buf, 512, ierr);
  EXPECT_EQ(ierr, -plat::kErrNoRecord);
  EXPECT_EQ(iadr, 6);
  iadr = 3;
  raf::FFILE(31, 2, iadr, buf, 256, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(iadr, 5);
  // One system call for the block.
  const std::int64_t reads = fenv.calls(plat::CallKind::Read);
  iadr = 1;
  raf::FFILE(31, 2, iadr, buf, 512, ierr);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(fenv.calls(plat::CallKind::Read) - reads, 1);
}

TEST_F(Open, FfileCodesBecomeStatusCodes) {
  for (std::int32_t f : {-991, -992, -993, -995}) {
    std::int32_t ierr = 0;
    // The distance below -990 is added to 1040: -991 becomes -1041 and -995 becomes -1045.
    raf::RFERRM(f, false, ierr);
    EXPECT_EQ(ierr, -(1040 + (-f - 990)));
  }
  std::int32_t ierr = 0;
  raf::RFERRM(-5, false, ierr);
  EXPECT_EQ(ierr, -1036);
  // For other codes the flag chooses the general failure: false stands for reading, -1036, and
  // true for writing, -1035.
  raf::RFERRM(-5, true, ierr);
  EXPECT_EQ(ierr, -1035);
  EXPECT_NE(messages().find("Illegal file no in FFILE"), std::string::npos);
  EXPECT_NE(messages().find("Negative word count in FFILE"), std::string::npos);
}

TEST_F(Open, ForeignVersionZeroFileOpensAndIsShiftedInTheCache) {
  create(31, "v0.raf", 200);
  put_ints(31, 64, {1});
  put_ints(31, 128, {2});
  close(31);
  std::string img = read_file(path("v0.raf"));
  // The stored entries are now in the other byte order. They have to be reversed as well as
  // shifted in the cache; without the reversal, address 12 would come out as a huge number.
  to_big_endian(img, 12);
  set_key(img, 9, "   0   0");
  write_file(path("v0.raf"), img);
  open(22, "v0.raf");
  EXPECT_EQ(entry(22, 64).address, 12);  // the entry of 128 as stored
  std::vector<std::int32_t> v(1);
  std::int32_t ierr = 0;
  raf::RAFGIN(plat::IVec::of(v), 1, 64, 22, ierr);
  EXPECT_EQ(ierr, 0) << messages();
  EXPECT_EQ(v[0], 2);
  close(22);
  EXPECT_EQ(read_file(path("v0.raf")), img);
}

TEST_F(Open, ReinitialisingAReadyFileIsRefused) {
  create(31, "r.raf", 10);
  std::int32_t ierr = 0;
  raf::RFIOLD(31, ierr);
  EXPECT_EQ(ierr, -1039);
  raf::RFINEW(31, 10, ierr);
  EXPECT_EQ(ierr, -1039);
  EXPECT_NE(messages().find("Attempt to reinitialize the file without close and reopen"),
            std::string::npos);
}

}  // namespace
}  // namespace keldar::raftest
