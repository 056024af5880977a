// Outputs of the dispatcher's operations that are other files of the run,
// and interruptions at every write of each operation.
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "faults/fault_fixture.h"
#include "platform/interrupt.h"
#include "platform/units.h"

namespace keldar::faults {
namespace {

namespace fs = std::filesystem;

class OutputsOfTheRun : public FaultFixture {};

// Each output of an operation aimed at another file of the run: the
// operation fails as a failed open of that file does, the file keeps its
// bytes, and the log names the refused output.
TEST_F(OutputsOfTheRun, AreRefusedLikeAFailedOpen) {
  const auto hard = [](const char* target, const char* name) {
    return [=] { fs::create_hard_link(target, name); };
  };
  const auto soft = [](const char* target, const char* name) {
    return [=] { fs::create_symlink(target, name); };
  };
  struct Case {
    const char* what;
    const char* output;  // the name refused
    std::function<void()> prepare;
    std::function<std::int32_t()> op;
    Chain chain;
  };
  const Chain refused_print = {"*** ERROR Opening file: ", kDispatcherFailed};
  auto refused_export = [](int format) {
    return Chain{kExportBanners[format - 1], kDispatcherFailed};
  };
  const Case cases[] = {
      {"print into the log's file", "fort.17", [] {}, [this] { return print(1, 1, "fort.17"); },
       refused_print},
      {"print into the diagnostics' file", "./fort.40", [] {},
       [this] { return print(2, 1, "./fort.40"); }, refused_print},
      {"print into a link to the open log", "log.txt",
       [this] {
         print(1, 9, "unused.txt", drv::kUnitLog);  // the illegal-result box opens the log
         fs::create_hard_link("fort.17", "log.txt");
       },
       [this] { return print(1, 1, "log.txt"); }, refused_print},
      {"plot file export onto the database", "ex_Node_12_dx.plo",
       hard("sample.dyn", "ex_Node_12_dx.plo"), [this] { return export_as(2); }, refused_export(2)},
      {"Glimtra export, contents onto its TS-file", "ex_Glimtra_Contents.txt",
       soft("ex_Glimtra.ts", "ex_Glimtra_Contents.txt"), [this] { return export_as(1); },
       refused_export(1)},
      {"Brimlo export, key onto its series file", "ex_brimlo.key",
       soft("ex_brimlo.ts", "ex_brimlo.key"), [this] { return export_as(3); }, refused_export(3)},
  };
  for (const Case& c : cases) {
    open_sample();
    c.prepare();
    plat::unit_flush(drv::kUnitLog);
    const std::string log_file = scratch_.file("fort.17");
    const std::string log_before =
        testsupport::file_exists(log_file) ? testsupport::read_file(log_file) : "";
    const std::string database = testsupport::read_file(scratch_.file("sample.dyn"));
    clear_console();
    EXPECT_EQ(c.op(), -1) << c.what;
    EXPECT_TRUE(ends_with_failure_chain(console(), c.chain)) << c.what;
    if (std::string(c.what).rfind("print", 0) == 0) {
      EXPECT_NE(console().find(std::string("*** ERROR Opening file: ") + c.output),
                std::string::npos)
          << c.what;
    }
    EXPECT_EQ(testsupport::read_file(scratch_.file("sample.dyn")), database) << c.what;
    plat::unit_close(drv::kUnitLog);
    const std::string log = testsupport::read_file(log_file);
    // The log keeps what it held and names the refused output behind it.
    EXPECT_EQ(log.substr(0, log_before.size()), log_before) << c.what;
    EXPECT_EQ(log.find(std::string("  *** Output file refused: ") + c.output + " is "),
              log_before.size())
        << c.what << "\n"
        << log;
  }
}

// ---- interruptions -------------------------------------------------------

// The parameter is the number of steps of the sample: a few (each file is
// written in one transfer) or many (several transfers per file).
class InterruptedOperation : public FaultFixture,
                             public ::testing::WithParamInterface<std::int64_t> {
 protected:
  void opened(bool uneven) {
    dynbuild::Options o;
    o.results = 3;
    o.steps = GetParam();
    o.pack = GetParam() > 1000 ? 500 : 8;
    o.seed = 11;
    o.uneven = uneven;
    if (written_ != static_cast<int>(uneven)) {
      write_sample_as(o);
      written_ = static_cast<int>(uneven);
    }
    open_sample();
  }
  int written_ = -1;  // the form of the sample written last (0 even, 1 uneven)
};

// A signal at the k-th write of each operation, for every k: the run ends
// by that signal; each output left behind is exactly the one of a run
// without the signal; those it had not finished are removed and named on
// standard error and in the log; no unit stays connected.
TEST_P(InterruptedOperation, AtEveryWrite) {
  struct Operation {
    const char* what;
    bool uneven;
    std::function<std::int32_t()> run;
  };
  const Operation operations[] = {
      {"print mode 1", false, [this] { return print(1); }},
      {"print mode 2, uneven steps", true, [this] { return print(2); }},
      {"Glimtra export", false, [this] { return export_as(1); }},
      {"Glimtra export, uneven steps", true, [this] { return export_as(1); }},
      {"plot file export", false, [this] { return export_as(2); }},
      {"Brimlo export", false, [this] { return export_as(3); }},
  };
  const std::string ended = "keldar: interrupted by SIGINT";
  for (const Operation& op : operations) {
    opened(op.uneven);
    ASSERT_EQ(op.run(), 0) << op.what;
    plat::unit_close(drv::kUnitGrid);  // the diagnostics are written at its close
    const Files ref = files();
    ASSERT_FALSE(ref.empty()) << op.what;
    std::int64_t interrupted = 0;
    for (std::int64_t k = 1; k < 10000; ++k) {
      const std::string label = std::string(op.what) + ", signal at write " + std::to_string(k);
      opened(op.uneven);
      failing_.interrupt_at(plat::CallKind::Write, k, SIGINT);
      int status = 0;
      try {
        EXPECT_EQ(op.run(), 0) << label;
        // The last write done: the next transfer (the dialogue's next
        // line) ends the run.
        if (plat::pending_interrupt() != 0) plat::check_interrupt();
      } catch (const testsupport::ProgramExit& e) {
        status = e.status;
      }
      const std::int64_t writes = failing_.calls(plat::CallKind::Write);
      failing_.reset();
      if (status == 0) {
        EXPECT_LT(writes, k) << label;
        plat::unit_close(drv::kUnitGrid);
        EXPECT_EQ(files(), ref) << label;
        break;
      }
      ++interrupted;
      EXPECT_EQ(status, 128 + SIGINT) << label;
      for (int u = 1; u <= plat::kMaxUnit; ++u) {
        if (u != plat::kConsoleIn && u != plat::kConsoleOut) {
          EXPECT_FALSE(plat::unit_is_open(u)) << label << ": unit " << u;
        }
      }
      const std::string err = console_.err();
      EXPECT_EQ(err.rfind(ended, 0), 0u) << label << "\n" << err;
      EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << label << "\n" << err;
      Files left = files();
      const std::vector<std::string> removed = names_after(err, "removed the unfinished ");
      const std::string log = left.count("fort.17") ? left["fort.17"] : std::string();
      left.erase("fort.17");
      if (removed.empty()) {
        EXPECT_EQ(log, "") << label;
      } else {
        EXPECT_EQ(log, "  *** Interrupted by SIGINT" + err.substr(ended.size())) << label;
      }
      for (const std::string& name : removed) {
        EXPECT_EQ(left.count(name), 0u) << label << ": " << name << " is still there";
        EXPECT_EQ(ref.count(name), 1u) << label << ": " << name << " is no output";
      }
      for (const auto& [name, bytes] : left) {
        ASSERT_EQ(ref.count(name), 1u) << label << ": " << name << " is no output";
        EXPECT_EQ(bytes, ref.at(name)) << label << ": " << name << " is not complete";
      }
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(interrupted, 0) << op.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, InterruptedOperation, ::testing::Values(40, 6000),
                         [](const ::testing::TestParamInfo<std::int64_t>& info) {
                           return std::to_string(info.param) + "steps";
                         });

// At a prompt the signal ends the run when the wait returns; the log holds
// what was logged before, because every wait for input flushes it.
TEST_F(OutputsOfTheRun, AnInterruptionAtAPromptKeepsTheLog) {
  set_input("sample\n2\n1\n1\n9\nhistory.txt\n1\nhistory.txt\n0\n0\n");
  // The only write before the next question: the log, flushed for the wait.
  failing_.interrupt_at(plat::CallKind::Write, 1, SIGTERM);
  int status = 0;
  try {
    drv::KELDAR00(w_);
  } catch (const testsupport::ProgramExit& e) {
    status = e.status;
  }
  failing_.reset();
  EXPECT_EQ(status, 128 + SIGTERM);
  EXPECT_EQ(console_.err(),
            "keldar: there is no result 9; the database has 3 results\n"
            "keldar: interrupted by SIGTERM\n");
  EXPECT_FALSE(plat::unit_is_open(drv::kUnitLog));
  const Files left = files();
  EXPECT_EQ(left.count("history.txt"), 0u);
  ASSERT_EQ(left.count("fort.17"), 1u);
  EXPECT_EQ(left.at("fort.17"),
            "\n**********************************\n** Illegal Result no Specified !**\n"
            "**********************************\n\n");
}

}  // namespace
}  // namespace keldar::faults
