// A write or close that fails (a full disk): the operation fails, no output
// that lost bytes is left under its name, the outputs completed before stay
// whole, the log names what was removed, and standard error says which file
// could not be written and why.
#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "faults/fault_fixture.h"
#include "platform/units.h"

namespace keldar::faults {
namespace {

constexpr int kNoSpace = ENOSPC;

class WriteErrors : public FaultFixture {
 protected:
  // Runs the dialogue on `answers`; its status (-1 for a failure).
  std::int32_t session(const std::string& answers) {
    fresh_work_array();
    set_input(answers);
    return drv::KELDAR00(w_);
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t nl = text.find('\n', at);
    out.push_back(text.substr(at, nl - at));
    at = nl == std::string::npos ? text.size() : nl + 1;
  }
  return out;
}

// The k-th write fails with ENOSPC, once or (a disk that stays full) from
// then on, for every k that each operation reaches.
TEST_F(WriteErrors, NoOutputThatLostBytesIsLeft) {
  struct Operation {
    const char* what;
    const char* answers;
  };
  const Operation operations[] = {
      {"print mode 1", "sample\n2\n\n1\n1\nhistory.txt\n2\nsecond.txt\n0\n0\n"},
      {"print mode 2", "sample\n2\n\n2\n1\nhistory.txt\n0\n0\n"},
      {"Glimtra export", "sample\n3\n1\nex\n"},
      {"plot file export", "sample\n3\n2\nex\n"},
      {"Brimlo export", "sample\n3\n3\nex\n"},
  };
  const std::string reason = ": No space left on device";
  // A sample whose files take one write each, and one whose files take
  // several (a file cut short inside).
  for (const std::int64_t steps : {40, 6000})
    for (const Operation& op : operations) {
      if (op.what == operations[0].what) write_sample("sample", steps, steps > 1000 ? 500 : 8);
      clean_up();
      ASSERT_EQ(session(op.answers), 0) << op.what;
      const Files ref = files();
      for (bool full : {false, true}) {
        std::int64_t failed = 0;
        for (std::int64_t k = 1; k < 10000; ++k) {
          const std::string label = std::string(op.what) + ", " + std::to_string(steps) +
                                    (full ? " steps, every write from " : " steps, write ") +
                                    std::to_string(k) + " failing";
          clean_up();
          console_.clear();
          failing_.fail(plat::CallKind::Write, k, full, kNoSpace);
          std::int32_t status = 0;
          try {
            status = session(op.answers);
          } catch (const testsupport::ProgramExit& e) {
            ADD_FAILURE() << label << ": the program ended with status " << e.status;
          }
          const std::int64_t writes = failing_.calls(plat::CallKind::Write);
          failing_.reset();
          Files left = files();
          const std::string err = console_.err();
          if (writes < k) {
            EXPECT_EQ(status, 0) << label;
            EXPECT_EQ(left, ref) << label;
            break;
          }
          ++failed;
          EXPECT_EQ(status, -1) << label;
          // Only the database stays connected (the program's end closes it).
          for (int u = 1; u <= plat::kMaxUnit; ++u) {
            if (u != plat::kConsoleIn && u != plat::kConsoleOut && u != drv::kUnitDatabase) {
              EXPECT_FALSE(plat::unit_is_open(u)) << label << ": unit " << u;
            }
          }
          // Standard error: what could not be written and why first, at
          // most three lines.
          const std::vector<std::string> lines = lines_of(err);
          ASSERT_FALSE(lines.empty()) << label;
          EXPECT_LE(lines.size(), 3u) << label << "\n" << err;
          const std::string head = "keldar: cannot write ";
          ASSERT_EQ(lines[0].rfind(head, 0), 0u) << label << "\n" << err;
          const std::string file = lines[0].substr(head.size(), lines[0].size() - head.size());
          ASSERT_GT(file.size(), reason.size()) << label << "\n" << err;
          EXPECT_EQ(file.substr(file.size() - reason.size()), reason) << label;
          const std::string name = file.substr(0, file.size() - reason.size());
          EXPECT_TRUE(ref.count(name) == 1 || name == "fort.17") << label << ": " << name;
          const std::string log = left.count("fort.17") ? left["fort.17"] : std::string();
          left.erase("fort.17");
          left.erase("fort.40");
          // What is left is complete; what was removed is named.
          for (const auto& [n, bytes] : left) {
            ASSERT_EQ(ref.count(n), 1u) << label << ": " << n << " is no output";
            EXPECT_EQ(bytes, ref.at(n)) << label << ": " << n << " lost bytes";
          }
          const std::string removed_in = log + err;
          for (const std::string& n : names_after(removed_in, "emoved the unfinished ")) {
            EXPECT_EQ(left.count(n), 0u) << label << ": " << n << " is still there";
            EXPECT_EQ(ref.count(n), 1u) << label << ": " << n << " is no output";
          }
          EXPECT_EQ(removed_in.find("ould not remove"), std::string::npos) << label;
          if (name != "fort.17" && !full) {
            // The log could take its lines: the last one points at it.
            EXPECT_NE(lines.back().find("; the messages are in fort.17"), std::string::npos)
                << label << "\n"
                << err;
          }
          if (::testing::Test::HasFailure()) return;
        }
        EXPECT_GT(failed, 0) << op.what;
      }
    }
}

// The log itself cannot be written: standard error says so instead of
// pointing at it.
TEST_F(WriteErrors, ALogThatCannotBeWrittenIsNotPointedAt) {
  clean_up();
  failing_.fail(plat::CallKind::Write, 1, true, kNoSpace);
  EXPECT_EQ(session("sample\n2\n\n1\n1\nnodir/history.txt\n"), -1);
  failing_.reset();
  EXPECT_EQ(console_.err(),
            "keldar: cannot open nodir/history.txt: No such file or directory\n"
            "keldar: printing result 1 failed; the messages could not be written to fort.17: No "
            "space left on device\n");
  clean_up();
  console_.clear();
  failing_.fail(plat::CallKind::Write, 1, true, kNoSpace);
  EXPECT_EQ(session("sample\n2\n\n1\n9\nh.txt\n0\n0\n"), -1);
  failing_.reset();
  EXPECT_EQ(console_.err(),
            "keldar: there is no result 9; the database has 3 results\n"
            "keldar: cannot write fort.17: No space left on device\n");
}

}  // namespace
}  // namespace keldar::faults
