// The fixture of the fault tests: a scratch directory holding a small
// sample database, a scripted console (messages of the operations go to
// unit 6 so that they are kept even when every file call fails), a
// failing wrapper around it, and helpers to run the dispatcher's
// operations and to compare what they wrote.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/failing_env.h"
#include "platform/workarray.h"
#include "support/capture.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar::faults {

inline constexpr std::string_view kDispatcherFailed = "*** ERROR IN KELDAR2   ***";
// The banners of the three exports, by format number - 1.
inline constexpr std::string_view kExportBanners[] = {"*** ERROR IN Keldar22   ***",
                                                      "*** ERROR IN Keldar23   ***",
                                                      "*** ERROR IN Keldar24   ***"};

// A failure chain: the texts of its banners, trailers and detail lines
// from the innermost outward, each a part of one line of the console.
using Chain = std::vector<std::string_view>;

// The chains of a failed opening, by the step that failed: the opening of
// the file, the set-up of the data management, a recall, the loading.
const std::vector<Chain>& opening_chains();

// Files of the working directory by name with their bytes, the sample
// database left out.
using Files = std::map<std::string, std::string>;

class FaultFixture : public ::testing::Test {
 protected:
  FaultFixture();
  ~FaultFixture() override;

  // Writes the sample database "<prefix>.dyn": 3 results, `steps` steps
  // in packs of `pack` (the fixture starts with 40 steps in packs of 8).
  void write_sample(const std::string& prefix = "sample", std::int64_t steps = 40,
                    std::int32_t pack = 8);

  // Writes "sample.dyn" with other options of the generator.
  void write_sample_as(const dynbuild::Options& o);

  // A fresh work array of `words` words (the previous one released).
  void fresh_work_array(std::int64_t words = 400'000);
  // Closes the results file and every unit, and removes every file of the
  // working directory except the sample database; no failures are armed
  // and no signal is recorded.
  void clean_up();

  // The state a print or an export starts from: the directory cleaned up,
  // a fresh work array, the sample opened and the mode parameter set, the
  // console cleared.
  void open_sample();

  // The dispatcher's operations on the fixture's work array, messages on
  // unit 6 (open) or on `lu`.
  std::int32_t open_db(std::string_view prefix = "sample");
  std::int32_t set_mode();
  std::int32_t print(std::int32_t mode, std::int32_t result = 1,
                     std::string_view name = "history.txt", std::int32_t lu = 6);
  std::int32_t export_as(std::int32_t format, std::string_view prefix = "ex", std::int32_t lu = 6);

  // The words of the named array (empty when it is not there).
  std::vector<std::int32_t> array(std::string_view name);

  Files files() const;
  std::string console() { return console_.out(); }
  void clear_console() { console_.clear(); }
  void set_input(std::string_view text) { console_.set_input(text); }

  testsupport::ScratchDir scratch_;
  testsupport::ConsoleScript console_;
  testsupport::ExitTrap trap_;
  plat::FailingEnv failing_;
  plat::WorkArray w_{};
};

// The console text holds every text of `chain` in this order, each after
// the one before it, and ends (blanks and line ends aside) with the last
// one, which it holds only once.
::testing::AssertionResult ends_with_failure_chain(const std::string& console, const Chain& chain);
// The same for one of `chains` (a loop whose runs fail at different steps).
::testing::AssertionResult ends_with_failure_chain(const std::string& console,
                                                   const std::vector<Chain>& chains);

// The names listed after `key` in `text`, separated by ", ", up to the
// end of the line or a ';' (the lists of removed outputs).
std::vector<std::string> names_after(const std::string& text, const std::string& key);

}  // namespace keldar::faults
