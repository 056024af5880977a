// Fault loops: every operation of the dispatcher is run again and again
// with the k-th file call failing (k = 1, 2, ... until the operation runs
// through without reaching call k), once failing that call only and once
// failing every call from it on. Each run must either fail as a whole (the
// dispatcher's banner last, flag -1) or give exactly the result of a run
// without failures; it must never end the program or crash.
#include <functional>
#include <string>

#include "faults/fault_fixture.h"

namespace keldar::faults {
namespace {

constexpr std::int64_t kMaxCalls = 20000;

struct Reference {
  std::string console;
  Files files;
  std::vector<std::int32_t> all_ts;
};

// The parameter is the number of steps of the sample: a few (every file
// is written with one transfer) or many (the output is written in several
// buffers and the results are read in several transfers).
class FaultLoop : public FaultFixture, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  FaultLoop() { write_sample("sample", GetParam(), GetParam() > 1000 ? 500 : 8); }

  // `prepare` brings the work array into the state the operation needs
  // (no failures armed), `op` runs it and returns its flag; a failed run
  // ends with one of `chains`. The reference is a run of both without
  // failures.
  void loop(const std::string& what, const std::function<void()>& prepare,
            const std::function<std::int32_t()>& op, const std::vector<Chain>& chains,
            bool compare_all_ts = false) {
    clean_up();
    prepare();
    clear_console();
    ASSERT_EQ(op(), 0) << what << ": the operation fails without any fault";
    Reference ref{console(), files(),
                  compare_all_ts ? array("ALL_TS") : std::vector<std::int32_t>{}};
    ASSERT_FALSE(!compare_all_ts && ref.files.empty()) << what << ": nothing written";

    for (bool from_then_on : {false, true}) {
      std::int64_t failures = 0, runs = 0;
      for (std::int64_t k = 1; k <= kMaxCalls; ++k) {
        ++runs;
        const std::string label = what + (from_then_on ? ", every call from " : ", only call ") +
                                  std::to_string(k) + " failing";
        clean_up();
        prepare();
        clear_console();
        failing_.fail_any(k, from_then_on);
        std::int32_t ierr = 0;
        bool exited = false;
        try {
          ierr = op();
        } catch (const testsupport::ProgramExit& e) {
          exited = true;
          ADD_FAILURE() << label << ": the program was ended with status " << e.status;
        }
        const std::int64_t calls = failing_.file_calls();
        failing_.reset();
        const std::string out = console();
        if (exited) return;
        if (ierr != 0) {
          ++failures;
          EXPECT_EQ(ierr, -1) << label;
          EXPECT_TRUE(ends_with_failure_chain(out, chains)) << label;
        } else {
          // Ran through: the result must be the one without faults.
          EXPECT_EQ(out, ref.console) << label;
          EXPECT_EQ(files(), ref.files) << label;
          if (compare_all_ts) {
            EXPECT_EQ(array("ALL_TS"), ref.all_ts) << label;
          }
        }
        if (::testing::Test::HasFailure()) return;
        if (calls < k) {
          // Call k was never made: this run had no fault at all.
          EXPECT_EQ(ierr, 0) << label;
          break;
        }
      }
      EXPECT_GT(failures, 0) << what << ": no fault ever made the operation fail";
      ::testing::Test::RecordProperty(what + (from_then_on ? " from k on" : " only k"),
                                      std::to_string(failures) + " of " + std::to_string(runs) +
                                          " runs failed");
    }
  }

  void opened() {
    fresh_work_array();
    ASSERT_EQ(open_db(), 0);
    ASSERT_EQ(set_mode(), 0);
  }
};

constexpr std::string_view kCloseFailed = "*** Error closing file on unit  32";

// The chains of a failed print: the output file does not open, the print
// fails, or the output file does not close.
const std::vector<Chain> kPrintChains = {
    {"*** ERROR Opening file: history.txt", kDispatcherFailed},
    {"*** ERROR IN Keldar21   ***", kDispatcherFailed},
    {kCloseFailed, kDispatcherFailed},
};

// The chains of a failed export: the export's own banner first, or the
// failed close of the output file that the dispatcher closes.
std::vector<Chain> export_chains(std::string_view banner, bool closed_by_dispatcher) {
  std::vector<Chain> chains = {{banner, kDispatcherFailed}};
  if (closed_by_dispatcher) chains.push_back({kCloseFailed, kDispatcherFailed});
  return chains;
}

TEST_P(FaultLoop, Opening) {
  loop(
      "opening", [this] { fresh_work_array(); }, [this] { return open_db(); }, opening_chains(),
      true);
}

TEST_P(FaultLoop, PrintRawTimeHistory) {
  loop(
      "print mode 1", [this] { opened(); }, [this] { return print(1); }, kPrintChains);
}

TEST_P(FaultLoop, PrintFrequencyDistribution) {
  loop(
      "print mode 2", [this] { opened(); }, [this] { return print(2); }, kPrintChains);
}

TEST_P(FaultLoop, GlimtraExport) {
  loop(
      "export 1", [this] { opened(); }, [this] { return export_as(1); },
      export_chains("*** ERROR IN Keldar22   ***", true));
}

TEST_P(FaultLoop, PlotFileExport) {
  loop(
      "export 2", [this] { opened(); }, [this] { return export_as(2); },
      export_chains("*** ERROR IN Keldar23   ***", true));
}

TEST_P(FaultLoop, BrimloExport) {
  loop(
      "export 3", [this] { opened(); }, [this] { return export_as(3); },
      export_chains("*** ERROR IN Keldar24   ***", false));
}

// The whole program: open, print, export, with the messages on the log
// file (which fails too). KELDAR00 must come back with 0 and the files of
// a run without faults, or with -1 (exit status 1); the log is closed on
// every way out.
TEST_P(FaultLoop, WholeSession) {
  const std::string answers = "sample\n2\n1\n1\n1\nhistory.txt\n0\n3\n2\nex\n";
  const auto run = [&](std::int32_t& status) {
    fresh_work_array();
    set_input(answers);
    status = drv::KELDAR00(w_);
  };
  clean_up();
  std::int32_t status = 1;
  run(status);
  ASSERT_EQ(status, 0);
  const Files ref = files();
  ASSERT_EQ(ref.count("history.txt"), 1u);
  for (bool from_then_on : {false, true}) {
    for (std::int64_t k = 1; k <= kMaxCalls; ++k) {
      const std::string label = std::string(from_then_on ? "every call from " : "only call ") +
                                std::to_string(k) + " failing";
      clean_up();
      failing_.fail_any(k, from_then_on);
      status = 1;
      try {
        run(status);
      } catch (const testsupport::ProgramExit& e) {
        ADD_FAILURE() << label << ": the program was ended with status " << e.status;
      }
      const std::int64_t calls = failing_.file_calls();
      failing_.reset();
      EXPECT_FALSE(plat::unit_is_open(drv::kUnitLog)) << label;
      if (status == 0) {
        EXPECT_EQ(files(), ref) << label;
      } else {
        EXPECT_EQ(status, -1) << label;
      }
      if (::testing::Test::HasFailure()) return;
      if (calls < k) break;
    }
  }
}

// Opening databases of the other forms the program reads: the fixed
// parameter table, restart arrays between the steps, nCol derived from
// the name table, uneven steps, results stored "S+PO".
class FaultLoopForms : public FaultLoop {};

TEST_P(FaultLoopForms, OpeningAndPrinting) {
  struct Form {
    const char* what;
    void (*set)(dynbuild::Options&);
    bool prints;  // the fixed table has no room for the 8-character mode name
  };
  const Form forms[] = {
      {"fixed parameter table", [](dynbuild::Options& o) { o.mstru = dynbuild::MstruForm::Fixed; },
       false},
      {"restart arrays", [](dynbuild::Options& o) { o.restart = true; }, true},
      {"nCol 0", [](dynbuild::Options& o) { o.zero_ncol = true; }, true},
      {"uneven steps", [](dynbuild::Options& o) { o.uneven = true; }, true},
      {"S+PO", [](dynbuild::Options& o) { o.keldar_store = "S+PO"; }, true},
  };
  for (const Form& f : forms) {
    dynbuild::Options o;
    o.results = 2;
    o.steps = GetParam();
    o.pack = GetParam() > 1000 ? 500 : 8;
    f.set(o);
    write_sample_as(o);
    loop(
        std::string("opening, ") + f.what, [this] { fresh_work_array(); },
        [this] { return open_db(); }, opening_chains(), true);
    if (f.prints) {
      loop(
          std::string("print mode 2, ") + f.what, [this] { opened(); }, [this] { return print(2); },
          kPrintChains);
    }
    if (::testing::Test::HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, FaultLoopForms, ::testing::Values(40, 3000),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return std::to_string(info.param) + "steps";
                         });

INSTANTIATE_TEST_SUITE_P(Samples, FaultLoop, ::testing::Values(40, 6000),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return std::to_string(info.param) + "steps";
                         });

}  // namespace
}  // namespace keldar::faults
