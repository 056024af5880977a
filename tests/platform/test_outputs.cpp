// Output files that are files of this run, their locks, and the end after
// an interruption: what the units refuse, remove and keep.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "open_settings.h"
#include "platform/failing_env.h"
#include "platform/interrupt.h"
#include "platform/outputs.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace keldar::plat {
namespace {

namespace fs = std::filesystem;
using testsupport::file_exists;
using testsupport::read_file;
using testsupport::write_file;

// Units written without a name go to fort.17 and fort.40 here, which is why the tests read those
// files for kLog and kGrid.
constexpr int kDb = 22, kOut = 32, kLog = 17, kGrid = 40;

// The program's arrangement: a database open on unit 22, the log on 17 and
// the diagnostics on 40 written without a name, refusals named in the log.
class Outputs : public testsupport::ScratchTest {
 protected:
  // Reserving a unit makes its fort file one of the run's own before anything is written to it,
  // and the refusal cases depend on that. The database holds real bytes, so a test can see whether
  // a refused open changed them.
  Outputs() {
    reserve_implicit_unit(kLog);
    reserve_implicit_unit(kGrid);
    set_log_unit(kLog);
    write_file("db.dyn", "the database");
    EXPECT_EQ(unit_open(kDb, "db.dyn", direct(4, FileStatus::Old)), 0);
  }
  // Units and the recorded signal outlive the fixture object. A signal left on record would stop
  // the first transfer of the next test.
  ~Outputs() override {
    unit_close_all();
    clear_interrupt();
  }
  // The flush brings buffered lines into the file before it is read. The file appears with the
  // first message, so an empty result stands for a log with no messages.
  std::string log() {
    unit_flush(kLog);
    return file_exists("fort.17") ? read_file("fort.17") : std::string();
  }
  testsupport::ConsoleScript console_;
  testsupport::ExitTrap trap_;
};

// Standard input is a regular file for the length of a test.
class StdinFrom {
 public:
  // The old descriptor 0 is duplicated before dup2 replaces it, so the destructor can put it back.
  explicit StdinFrom(const std::string& path)
      : saved_(::dup(0)), fd_(::open(path.c_str(), O_RDONLY)) {
    ::dup2(fd_, 0);
  }
  ~StdinFrom() {
    ::dup2(saved_, 0);
    ::close(saved_);
    ::close(fd_);
  }

 private:
  int saved_, fd_;
};

// Each name is tried with sequential and with direct access. An open file gives kErrInUse;
// standard input and the reserved fort files that are not open give kErrSameFile. The path as
// spelled does not matter, since hard links, symbolic links and "./" are all recognised.
TEST_F(Outputs, AFileOfTheRunIsRefusedAndLeftAsItWas) {
  write_file("answers.txt", "db\n0\n");
  write_file("fort.40", "diagnostics\n");
  fs::create_hard_link("db.dyn", "hard.txt");
  fs::create_symlink("db.dyn", "soft.txt");
  fs::create_hard_link("answers.txt", "ans_link.txt");
  fs::create_hard_link("fort.40", "grid_link.txt");
  struct Case {
    const char* name;
    const char* target;  // the file that must stay as it was
    int code;
    const char* why;
  };
  const Case cases[] = {
      {"hard.txt", "db.dyn", kErrInUse, "is the same file as db.dyn, which this run has open"},
      {"soft.txt", "db.dyn", kErrInUse, "is the same file as db.dyn, which this run has open"},
      {"db.dyn", "db.dyn", kErrInUse, "is a file which this run has open"},
      {"ans_link.txt", "answers.txt", kErrSameFile,
       "is the same file as the standard input of this run"},
      {"grid_link.txt", "fort.40", kErrSameFile,
       "is the same file as fort.40, which this run writes by itself"},
      {"fort.40", "fort.40", kErrSameFile, "is a file which this run writes by itself"},
      {"./fort.17", nullptr, kErrSameFile,
       "is the same file as fort.17, which this run writes by itself"},
  };
  // This makes answers.txt the standard input, so its hard link ans_link.txt is refused under
  // another name.
  StdinFrom answers("answers.txt");
  for (const OpenSpec& how : {sequential(), direct(4)}) {
    for (const Case& c : cases) {
      const std::string label =
          std::string(c.name) + (how.access == Access::Direct ? ", direct" : "");
      const std::string before = c.target != nullptr ? read_file(c.target) : std::string();
      // Starting without a log lets the whole file be compared with a single line. It also means
      // "./fort.17" is refused while no such file exists, hence its null target.
      fs::remove("fort.17");
      EXPECT_EQ(unit_open(kOut, c.name, how), c.code) << label;
      EXPECT_FALSE(unit_is_open(kOut)) << label;
      if (c.target != nullptr) {
        EXPECT_EQ(read_file(c.target), before) << label;
      }
      EXPECT_EQ(log(), std::string("  *** Output file refused: ") + c.name + " " + c.why + "\n")
          << label;
      // The refusal line opened the log implicitly. Closing it lets the next case create a new
      // fort.17 instead of writing on to the removed one, and keeps the unit reserved but not
      // open.
      unit_close(kLog);
    }
  }
}

TEST_F(Outputs, TheOtherFilesOfAnOperationAreFilesOfTheRun) {
  ASSERT_EQ(unit_open(kOut, "series.ts", direct(8)), 0);
  fs::create_symlink("series.ts", "series.key");
  EXPECT_EQ(unit_open(73, "series.key", sequential()), kErrInUse);
  // The write opens the log, so a link to fort.17 now gives kErrInUse, not the kErrSameFile of a
  // reserved unit that is not open.
  ASSERT_EQ(unit_write(kLog, "a message"), 0);
  fs::create_hard_link("fort.17", "log_link.txt");
  EXPECT_EQ(unit_open(73, "log_link.txt", sequential()), kErrInUse);
  EXPECT_EQ(log(),
            "  *** Output file refused: series.key is the same file as series.ts, which this run "
            "has open\n"
            "a message\n"
            "  *** Output file refused: log_link.txt is the same file as fort.17, which this run "
            "has open\n");
}

// A refused log cannot take its own line: it goes to standard error, once.
// The messages meant for it are lost, so its close reports the refusal.
TEST_F(Outputs, ARefusedLogIsReportedOnStandardErrorAndByItsClose) {
  // With this link, writing the log would write into the database.
  fs::create_hard_link("db.dyn", "fort.17");
  EXPECT_EQ(unit_write(kLog, "first"), kErrInUse);
  EXPECT_EQ(unit_write(kLog, "second"), kErrInUse);
  EXPECT_EQ(console_.err(),
            "keldar: output file refused: fort.17 is the same file as db.dyn, which this run has "
            "open\n");
  EXPECT_EQ(unit_close(kLog), kErrInUse);
  // The first close has delivered the refusal, so nothing is left to report.
  EXPECT_EQ(unit_close(kLog), 0);
  EXPECT_EQ(read_file("db.dyn"), "the database");
}

TEST_F(Outputs, AFileLockedByAnotherRunIsRefusedUntilReleased) {
  write_file("busy.txt", "the other run's bytes");
  // A flock lock belongs to the open file description, so a second open within this same process
  // conflicts just as another process would.
  const int other = ::open("busy.txt", O_RDWR);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  for (const OpenSpec& how : {sequential(), direct(4)}) {
    EXPECT_EQ(unit_open(kOut, "busy.txt", how), kErrLocked);
    EXPECT_FALSE(unit_is_open(kOut));
  }
  EXPECT_EQ(read_file("busy.txt"), "the other run's bytes");
  EXPECT_EQ(log(),
            "  *** Output file refused: busy.txt is locked by another run\n"
            "  *** Output file refused: busy.txt is locked by another run\n");
  ::close(other);

  // Once written by this run, the file is locked until the unit is closed.
  ASSERT_EQ(unit_open(kOut, "busy.txt", sequential()), 0);
  ASSERT_EQ(unit_write(kOut, "ours"), 0);
  // The probe has its own description and therefore competes with the unit's lock; flock works on
  // a read-only descriptor too.
  const int probe = ::open("busy.txt", O_RDONLY);
  ASSERT_GE(probe, 0);
  EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ASSERT_EQ(unit_close(kOut), 0);
  EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
  ::close(probe);
  EXPECT_EQ(read_file("busy.txt"), "ours\n");
}

// The three codes in the loop say that locking is not available, and the open goes on without it.
// EIO from the lock or from the identity check is a real failure, and unit_open returns it
// unchanged.
TEST_F(Outputs, WithoutLocksAnOutputGoesOnAndAFailedLockFails) {
  FailingEnv fe(env());
  Env* prev = set_env(&fe);
  for (int code : {ENOLCK, ENOTSUP, EOPNOTSUPP}) {
    fe.fail(CallKind::Lock, 1, false, code);
    EXPECT_EQ(unit_open(kOut, "out.txt", sequential()), 0) << code;
    // The count is 1 in every round: the open tries the lock once, and arming a failure starts the
    // count again.
    EXPECT_EQ(fe.calls(CallKind::Lock), 1);
    EXPECT_EQ(unit_write(kOut, "written"), 0);
    EXPECT_EQ(unit_close(kOut), 0);
  }
  fe.fail(CallKind::Lock, 1, false, EIO);
  EXPECT_EQ(unit_open(kOut, "out.txt", sequential()), EIO);
  fe.fail(CallKind::Identify, 1, false, EIO);
  EXPECT_EQ(unit_open(kOut, "out.txt", sequential()), EIO);
  fe.reset();
  // The FailingEnv lives on this stack frame, so the previous Env must be back in place before the
  // test returns.
  set_env(prev);
  // The contents survive both failed opens, so a failing open must not cut the file.
  EXPECT_EQ(read_file("out.txt"), "written\n");
  EXPECT_EQ(log(), "");
}

TEST_F(Outputs, UnitEmptyCutsADirectFileOnceItIsOpen) {
  write_file("old.ts", std::string(12, 'x'));
  ASSERT_EQ(unit_open(kOut, "old.ts", direct(4)), 0);
  EXPECT_EQ(read_file("old.ts"), std::string(12, 'x'));  // kept until cut
  ASSERT_EQ(unit_empty(kOut), 0);
  // Without the cut, the record would replace only the first 4 of the 12 old bytes and leave
  // "abcdxxxxxxxx".
  ASSERT_EQ(unit_write_rec(kOut, 1, "abcd", 4), 0);
  ASSERT_EQ(unit_close(kOut), 0);
  EXPECT_EQ(read_file("old.ts"), "abcd");
  ASSERT_EQ(unit_open(kOut, "s.txt", sequential()), 0);
  EXPECT_EQ(unit_empty(kOut), kErrWrongMode);
  EXPECT_EQ(unit_empty(kOut + 1), kErrNotOpen);
}

// ---- interruptions -------------------------------------------------------

std::int64_t failed_rec = 0;

TEST_F(Outputs, AnInterruptionRemovesTheUnfinishedOutputsOnly) {
  write_file("old.txt", "an earlier file\n");
  ASSERT_EQ(unit_open(30, "done.txt", sequential()), 0);
  ASSERT_EQ(unit_write(30, "complete"), 0);
  ASSERT_EQ(unit_close(30), 0);
  ASSERT_EQ(unit_open(31, "partial.txt", sequential()), 0);
  ASSERT_EQ(unit_write(31, "half of it"), 0);
  ASSERT_EQ(unit_open(33, "old.txt", sequential()), 0);  // never written: as it was
  ASSERT_EQ(unit_open(34, "part.bin", direct(4)), 0);
  ASSERT_EQ(unit_write_rec(34, 1, "abcd", 4), 0);
  ASSERT_EQ(unit_open(35, "empty.txt", sequential()), 0);  // created, so unfinished
  ASSERT_EQ(unit_open(36, "moved.txt", sequential()), 0);
  ASSERT_EQ(unit_write(36, "moved away"), 0);
  ASSERT_EQ(unit_flush(36), 0);
  // The name now leads to a file that the unit did not open. Removing by name alone would delete
  // that other file, so the end has to notice the exchange and report moved.txt as not removed.
  fs::rename("moved.txt", "moved2.txt");
  write_file("moved.txt", "another file by that name");
  ASSERT_EQ(unit_write(kLog, "logged before"), 0);
  ASSERT_EQ(unit_write(kGrid, "grid block"), 0);

  // This only records the signal. The program ends at the next transfer, here a line to the
  // console, with status 128 + 15 = 143 for SIGTERM.
  note_interrupt(SIGTERM);
  try {
    unit_write(6, "the next line");
    ADD_FAILURE() << "the interruption did not end the program";
  } catch (const testsupport::ProgramExit& e) {
    EXPECT_EQ(e.status, 128 + SIGTERM);
  }
  EXPECT_EQ(pending_interrupt(), 0);
  for (int u = 1; u <= kMaxUnit; ++u) {
    if (u != kConsoleIn && u != kConsoleOut) {
      EXPECT_FALSE(unit_is_open(u)) << u;
    }
  }
  // The names stand in the order of their units 31, 34 and 35. The closed done.txt and the
  // unwritten old.txt are not mentioned.
  const std::string summary =
      "interrupted by SIGTERM; removed the unfinished partial.txt, part.bin, empty.txt; could "
      "not remove the unfinished moved.txt";
  EXPECT_EQ(console_.err(), "keldar: " + summary + "\n");
  // The log carries the same summary with a capital letter: substr(1) drops the "i" and "*** I"
  // supplies it. The log and fort.40 are kept although they were open at the interruption.
  EXPECT_EQ(read_file("fort.17"), "logged before\n  *** I" + summary.substr(1) + "\n");
  EXPECT_EQ(read_file("fort.40"), "grid block\n");
  EXPECT_EQ(read_file("done.txt"), "complete\n");
  EXPECT_EQ(read_file("old.txt"), "an earlier file\n");
  EXPECT_EQ(read_file("moved.txt"), "another file by that name");
  EXPECT_EQ(read_file("db.dyn"), "the database");
  for (const char* gone : {"partial.txt", "part.bin", "empty.txt"}) EXPECT_FALSE(file_exists(gone));
}

// Every transfer and every wait for input looks at the record first.
TEST_F(Outputs, EveryTransferStopsAtARecordedSignal) {
  write_file("in.txt", "a line\n");
  ASSERT_EQ(unit_open(30, "in.txt", sequential(FileStatus::Old)), 0);
  ASSERT_EQ(unit_open(31, "out.bin", direct(4)), 0);
  char buf[8] = {};
  std::string line;
  const std::pair<const char*, std::function<void()>> transfers[] = {
      {"unit_write", [] { unit_write(kOut, "x"); }},
      {"unit_write_raw", [] { unit_write_raw(6, "x\n", 2); }},
      {"unit_read_line of a file", [&] { unit_read_line(30, line); }},
      {"unit_read_line of the console", [&] { unit_read_line(kConsoleIn, line); }},
      {"unit_write_rec", [] { unit_write_rec(31, 1, "abcd", 4); }},
      {"unit_read_rec", [&] { unit_read_rec(kDb, 1, buf, 4); }},
      {"unit_write_recs", [] { unit_write_recs(31, 1, "abcdefgh", 8, failed_rec); }},
      {"unit_read_recs", [&] { unit_read_recs(kDb, 1, buf, 8, failed_rec); }},
  };
  for (const auto& [what, transfer] : transfers) {
    note_interrupt(SIGHUP);
    try {
      transfer();
      ADD_FAILURE() << what << " went on";
    } catch (const testsupport::ProgramExit& e) {
      EXPECT_EQ(e.status, 128 + SIGHUP) << what;
    }
    // The end of the program closed the units and removed out.bin as unfinished, so the files and
    // units are set up again for the next transfer in the table.
    write_file("in.txt", "a line\n");
    ASSERT_EQ(unit_open(kDb, "db.dyn", direct(4, FileStatus::Old)), 0);
    ASSERT_EQ(unit_open(30, "in.txt", sequential(FileStatus::Old)), 0);
    ASSERT_EQ(unit_open(31, "out.bin", direct(4)), 0);
  }
}

// A signal noted at the k-th write lets that write finish and stops at the
// next transfer.
TEST_F(Outputs, FailingEnvRecordsASignalAtTheKthCall) {
  FailingEnv fe(env());
  Env* prev = set_env(&fe);
  ASSERT_EQ(unit_open(kOut, "out.bin", direct(4)), 0);
  // Record 1 is the first write call and record 2 the second, so the signal is on record only
  // after record 2, which still returns 0.
  fe.interrupt_at(CallKind::Write, 2, SIGINT);
  EXPECT_EQ(unit_write_rec(kOut, 1, "abcd", 4), 0);
  EXPECT_EQ(pending_interrupt(), 0);
  EXPECT_EQ(unit_write_rec(kOut, 2, "efgh", 4), 0);
  EXPECT_EQ(pending_interrupt(), SIGINT);
  try {
    unit_write_rec(kOut, 3, "ijkl", 4);
    ADD_FAILURE() << "the third write went on";
  } catch (const testsupport::ProgramExit& e) {
    EXPECT_EQ(e.status, 128 + SIGINT);
  }
  fe.reset();
  set_env(prev);
  // The interruption removed the file as unfinished, although two of its records had been written.
  EXPECT_FALSE(file_exists("out.bin"));
}

// The log is complete whenever the program waits for an answer.
TEST_F(Outputs, AWaitForInputFlushesEveryUnit) {
  ASSERT_EQ(unit_write(kLog, "logged"), 0);
  ASSERT_EQ(unit_write(kGrid, "grid"), 0);
  console_.set_input("an answer\n");
  std::string line;
  ASSERT_EQ(unit_read_line(kConsoleIn, line), 0);
  // The files are read directly because log() would flush the unit itself and hide a missing
  // flush.
  EXPECT_EQ(read_file("fort.17"), "logged\n");
  EXPECT_EQ(read_file("fort.40"), "grid\n");
}

// Whether any process this one may look at has the file `id` open.
bool open_anywhere(const struct stat& id) {
  for (const auto& proc : fs::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      struct stat st;
      if (::stat(fd.path().c_str(), &st) == 0 && st.st_dev == id.st_dev && st.st_ino == id.st_ino)
        return true;
    }
  }
  return false;
}

// An Env whose file systems cannot exchange two names.
class NoExchange : public EnvWrapper {
 public:
  NoExchange() : EnvWrapper(real_env()) {}
  int exchange(const std::string&, const std::string&) override { return EINVAL; }
};

// An earlier file that another run moves away between the look at the
// name and the check of its write access is no refusal: the name is free.
TEST(TemporaryOutputs, AnEarlierFileGoneBeforeItsAccessCheckIsNoRefusal) {
  testsupport::ScratchDir scratch;
  struct GoneAtTheCheck : EnvWrapper {
    GoneAtTheCheck() : EnvWrapper(real_env()) {}
    int writable(const std::string&) override { return ENOENT; }
  } gone;
  const std::string name = scratch.file("out.csv");
  write_file(name, "earlier");
  Env* before = set_env(&gone);
  const std::string why = refused_output(name, FileId{});
  set_env(before);
  EXPECT_EQ(why, "");
}

// An output that replaces a large earlier file: the final name holds the
// new file, no temporary is left, and the earlier file, let go in a helper
// process, is soon open nowhere (its storage freed), by an exchange of
// the names or, where the file system has none, by the rename.
TEST(TemporaryOutputs, ALargeEarlierFileIsLetGoInAHelper) {
  testsupport::ScratchDir scratch;
  NoExchange no_exchange;
  for (bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "exchange" : "rename");
    Env* before = exchange ? nullptr : set_env(&no_exchange);
    const std::string name = scratch.file("big.out");
    write_file(name, std::string(9 << 20, 'a'));
    struct stat earlier;
    ASSERT_EQ(::stat(name.c_str(), &earlier), 0);
    TemporaryOutput out;
    std::string error;
    ASSERT_EQ(out.create(name, FileId{}, error), 0) << error;
    write_file(out.path(), "new");
    EXPECT_EQ(out.commit(error), 0) << error;
    if (!exchange) set_env(before);
    EXPECT_EQ(read_file(name), "new");
    EXPECT_EQ(std::distance(fs::directory_iterator(scratch.path()), fs::directory_iterator()), 1);
    bool open = true;
    for (int wait = 0; wait < 500 && (open = open_anywhere(earlier)); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(open) << "the earlier file is still open";
  }
  EXPECT_TRUE(remove_temporaries().empty());
}

// The helper that closes files in the background keeps no other
// descriptor of the process: a lock this process lets go is free at once.
TEST(TemporaryOutputs, TheBackgroundCloseKeepsNoOtherDescriptor) {
  testsupport::ScratchDir scratch;
  write_file(scratch.file("lock"), "");
  write_file(scratch.file("held"), "x");
  const int lock = ::open(scratch.file("lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int held = -1;
  ASSERT_EQ(env().hold(scratch.file("held"), held), 0);
  env().close_in_background({held});
  EXPECT_EQ(::fcntl(held, F_GETFD), -1) << "closed here too";
  ::close(lock);
  const int again = ::open(scratch.file("lock").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(again, 0);
  EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
  ::close(again);
}

}  // namespace
}  // namespace keldar::plat

namespace keldar::plat {
namespace {

// The registry of temporaries is the process's: outputs made on two
// threads at once appear whole, and none of their temporaries stays
// registered or on disk.
TEST(TemporaryOutputs, OfTwoThreadsAtOnce) {
  testsupport::ScratchDir scratch;
  const auto make = [&scratch](const std::string& stem, int& failed) {
    for (int k = 0; k < 200; ++k) {
      TemporaryOutput out;
      std::string error;
      const std::string name = scratch.file(stem + std::to_string(k));
      if (out.create(name, FileId{}, error) != 0) ++failed;
      const std::string temp = out.path();
      if (k % 2 == 0) {
        if (out.commit(error) != 0) ++failed;
      } else {
        out.discard();
      }
      if (is_temporary(temp)) ++failed;
    }
  };
  int failed_a = 0, failed_b = 0;
  std::thread a(make, "a", std::ref(failed_a)), b(make, "b", std::ref(failed_b));
  a.join();
  b.join();
  EXPECT_EQ(failed_a, 0);
  EXPECT_EQ(failed_b, 0);
  int files = 0;
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name[0] == 'a' || name[0] == 'b') << name;
    ++files;
  }
  EXPECT_EQ(files, 200);
  EXPECT_TRUE(remove_temporaries().empty());
}

}  // namespace
}  // namespace keldar::plat
