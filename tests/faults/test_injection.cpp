// Faults of the real system: output on a full device, output into a
// directory that cannot take it, and results files cut short.
#include <filesystem>
#include <string>
#include <unistd.h>

#include "faults/fault_fixture.h"
#include "platform/units.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar::faults {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrintBanner = "*** ERROR IN Keldar21   ***";
// A print whose file cannot take its lines.
const Chain kPrintWriteFailed = {"*** Write error on unit  32", kPrintBanner, kDispatcherFailed};

class Injection : public FaultFixture {
 protected:
  // Runs `op` once without faults to learn the files it writes, then once
  // for each of them with that name leading to the full device: every run
  // must fail with `chain`.
  template <class Op>
  void each_output_on_full_device(const std::string& what, const Chain& chain, Op op) {
    open_sample();
    ASSERT_EQ(op(), 0) << what;
    const Files written = files();
    ASSERT_FALSE(written.empty()) << what;
    for (const auto& [name, bytes] : written) {
      open_sample();
      fs::create_symlink("/dev/full", name);
      EXPECT_EQ(op(), -1) << what << ": " << name << " on /dev/full";
      EXPECT_TRUE(ends_with_failure_chain(console(), chain)) << what << ": " << name;
    }
  }

  // Every writer with its output in `dir` fails: a print at the opening
  // of its file, an export with its own banner.
  template <class Prepare>
  void expect_unwritable(const std::string& dir, Prepare prepare) {
    const std::string opening = "*** ERROR Opening file: " + dir + "/history.txt";
    for (std::int32_t mode : {1, 2}) {
      prepare();
      EXPECT_EQ(print(mode, 1, dir + "/history.txt"), -1) << dir << " mode " << mode;
      EXPECT_TRUE(ends_with_failure_chain(console(), {opening, kDispatcherFailed})) << dir;
    }
    for (std::int32_t format : {1, 2, 3}) {
      prepare();
      EXPECT_EQ(export_as(format, dir + "/ex"), -1) << dir << " format " << format;
      const Chain chain = {kExportBanners[format - 1], kDispatcherFailed};
      EXPECT_TRUE(ends_with_failure_chain(console(), chain)) << dir << " format " << format;
    }
  }
};

TEST_F(Injection, TimeHistoryOnFullDevice) {
  for (std::int32_t mode : {1, 2}) {
    open_sample();
    EXPECT_EQ(print(mode, 1, "/dev/full"), -1) << "mode " << mode;
    EXPECT_TRUE(ends_with_failure_chain(console(), kPrintWriteFailed)) << "mode " << mode;
  }
}

TEST_F(Injection, EveryTimeHistoryFileOnFullDevice) {
  each_output_on_full_device("print mode 1", kPrintWriteFailed, [this] { return print(1); });
  each_output_on_full_device("print mode 2", kPrintWriteFailed, [this] { return print(2); });
}

TEST_F(Injection, EveryExportFileOnFullDevice) {
  const char* const what[] = {"Glimtra export", "plot file export", "Brimlo export"};
  for (std::int32_t format : {1, 2, 3}) {
    each_output_on_full_device(what[format - 1], {kExportBanners[format - 1], kDispatcherFailed},
                               [this, format] { return export_as(format); });
  }
}

// The log: the session's operations write their messages to fort.17; when
// it cannot be written the session fails (exit status 1) on every way out.
// A session that has nothing to log never opens it.
TEST_F(Injection, LogOnFullDevice) {
  struct Case {
    const char* what;
    const char* answers;
    std::int32_t status;
  };
  const Case cases[] = {
      {"print and quit, nothing logged", "sample\n2\n1\n1\n1\nhistory.txt\n0\n0\n", 0},
      {"export, nothing logged", "sample\n3\n2\nex\n", 0},
      {"failed print", "sample\n2\n1\n1\n1\nnodir/history.txt\n", -1},
      {"illegal result number", "sample\n2\n1\n1\n9\nhistory.txt\n0\n0\n", -1},
      {"failed export", "sample\n3\n1\nnodir/ex\n", -1},
  };
  for (const Case& c : cases) {
    clean_up();
    fresh_work_array();
    fs::create_symlink("/dev/full", "fort.17");
    set_input(c.answers);
    EXPECT_EQ(drv::KELDAR00(w_), c.status) << c.what;
    EXPECT_FALSE(plat::unit_is_open(drv::kUnitLog)) << c.what;
  }
  // An input error after a message was logged ends the program with status
  // 1; the log is closed on the way out.
  clean_up();
  fresh_work_array();
  fs::create_symlink("/dev/full", "fort.17");
  set_input("sample\n2\n1\n1\n9\nhistory.txt\n");
  try {
    drv::KELDAR00(w_);
    ADD_FAILURE() << "the end of the input did not end the program";
  } catch (const testsupport::ProgramExit& e) {
    EXPECT_EQ(e.status, 1);
  }
  EXPECT_FALSE(plat::unit_is_open(drv::kUnitLog));
}

// Output into a directory that does not exist, into a "directory" that is a
// file, and (where permissions hold) into a directory without write access.
TEST_F(Injection, UnwritableOutputDirectory) {
  for (const std::string dir : {"nodir", "sample.dyn"}) {
    expect_unwritable(dir, [this] { open_sample(); });
  }
}

TEST_F(Injection, OutputDirectoryWithoutWriteAccess) {
  const auto prepare = [this] {
    open_sample();
    fs::create_directory("locked");
    fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  };
  prepare();
  if (::access("locked", W_OK) == 0) GTEST_SKIP() << "write permissions do not bind this user";
  expect_unwritable("locked", prepare);
  fs::permissions("locked", fs::perms::owner_all);
}

// A results file cut at any record boundary fails to open with the banner
// last and lists nothing. Cut inside a record it fails in the same way,
// unless what is cut off lies behind the last array (the padding of the
// last record): then it gives exactly the listing and the results of the
// whole file.
TEST_F(Injection, TruncatedResultsFile) {
  const std::string whole = testsupport::read_file(scratch_.file("sample.dyn"));
  ASSERT_EQ(whole.size() % 512, 0u);
  set_input("sample\n0\n");
  fresh_work_array();
  ASSERT_EQ(drv::KELDAR00(w_), 0);
  const std::string reference = console();
  const std::vector<std::int32_t> all_ts = array("ALL_TS");
  const std::string listing = " 1 :  ";
  ASSERT_NE(reference.find(listing), std::string::npos);

  std::int64_t failed = 0, complete = 0;
  for (std::size_t cut = 0; cut < whole.size(); cut += 128) {
    const bool boundary = cut % 512 == 0;
    clean_up();
    clear_console();
    testsupport::write_file(scratch_.file("cut.dyn"), std::string_view(whole).substr(0, cut));
    fresh_work_array();
    set_input("cut\n0\n");
    std::int32_t status = 0;
    try {
      status = drv::KELDAR00(w_);
    } catch (const testsupport::ProgramExit& e) {
      ADD_FAILURE() << "cut at " << cut << ": program ended with status " << e.status;
    }
    const std::string out = console();
    if (status == 0 && !boundary) {
      ++complete;
      EXPECT_EQ(out, reference) << "cut at " << cut;
      EXPECT_EQ(array("ALL_TS"), all_ts) << "cut at " << cut;
    } else {
      ++failed;
      EXPECT_EQ(status, -1) << "cut at " << cut << "\n" << out;
      EXPECT_TRUE(ends_with_failure_chain(out, opening_chains())) << "cut at " << cut;
      EXPECT_EQ(out.find(listing), std::string::npos) << "cut at " << cut << " listed results";
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GE(failed, static_cast<std::int64_t>(whole.size() / 512));
  EXPECT_LT(complete, 4);  // only inside the last record
}

}  // namespace
}  // namespace keldar::faults

namespace keldar::faults {
namespace {

// The resampling stop ends the program from inside a print; the log is
// flushed and closed on the way out, with what was logged before.
TEST_F(Injection, LogIsCompleteAfterTheResamplingStop) {
  dynbuild::Options o;
  o.results = 1;
  o.steps = 500001;
  o.pack = 5000;
  o.uneven = true;
  std::string error;
  ASSERT_TRUE(dynbuild::write_database("big.dyn", o, error)) << error;
  fresh_work_array(4'000'000);
  set_input("big\n2\n1\n2\n9\nhistory.txt\n1\nhistory.txt\n");
  int status = 0;
  try {
    drv::KELDAR00(w_);
    ADD_FAILURE() << "the print did not stop the program";
  } catch (const testsupport::ProgramExit& e) {
    status = e.status;
  }
  EXPECT_EQ(status, 1);
  EXPECT_FALSE(plat::unit_is_open(drv::kUnitLog));
  EXPECT_NE(
      testsupport::read_file(scratch_.file("fort.17")).find("** Illegal Result no Specified !**"),
      std::string::npos);
  // The grid block first, then the three lines of the stop.
  EXPECT_NE(testsupport::read_file(scratch_.file("fort.40")).find(" Max Step Exceeded  \n"),
            std::string::npos);
}

}  // namespace
}  // namespace keldar::faults
