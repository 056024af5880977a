// Running dyn in the test process, and keldar's own operations beside it
// on the same database, for tests that compare the two.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "platform/env.h"
#include "platform/workarray.h"
#include "support/capture.h"
#include "support/scratch.h"
#include "tools/dynbuild/dynbuild.h"

namespace keldar::dyntest {

struct DynRun {
  int status = -1;
  std::string out, err;
};

// The clock every run of the fixture sees.
inline constexpr plat::DateTime kFixedNow{2011, 5, 26, 9, 30, 15};

class DynTest : public testsupport::ScratchTest {
 protected:
  ~DynTest() override;

  // Runs dyn with `args` (without the program name) in the scratch
  // directory, standard output and error captured, the clock fixed;
  // standard output is a terminal when stdout_terminal is set.
  DynRun dyn(const std::vector<std::string>& args);
  bool stdout_terminal = false;

  // Runs `program` (a path) with `args` in a child process in the scratch
  // directory, standard output and error captured apart; `prepare` runs in
  // the child first (limits, signals, mounts; it may end the child with
  // _exit). The status is the exit status, or 128 + the signal that ended
  // the child.
  DynRun process(const std::string& program, const std::vector<std::string>& args,
                 const std::function<void()>& prepare = {});
  // The same with the built dyn.
  DynRun dyn_process(const std::vector<std::string>& args,
                     const std::function<void()>& prepare = {});

  // Writes `name` with the generator; fails the test on an error.
  void make(const std::string& name, const dynbuild::Options& o);

  // keldar's operations on the database "<prefix>.dyn" in a work array of
  // its own, messages on the log unit, the clock fixed: open, then print
  // result r in `mode` (no count line) to `out`, or export in format f
  // (1 Glimtra, 2 plot files, 3 Brimlo) with the prefix `out`.
  void keldar_print(const std::string& prefix, std::int32_t r, std::int32_t mode,
                    const std::string& out);
  // Returns the operation's flag (0 expected unless `expect_ok` is false).
  std::int32_t keldar_export(const std::string& prefix, std::int32_t format, const std::string& out,
                             bool expect_ok = true);

  // The files of the scratch directory, by name.
  std::vector<std::string> listing() const;

 private:
  using Operation = std::function<void(plat::WorkArray&, std::int32_t&)>;
  void keldar_open(plat::WorkArray& w, const std::string& prefix);
  // Opens the database as keldar does, runs `operation`, closes everything.
  std::int32_t with_keldar(const std::string& prefix, const Operation& operation,
                           bool expect_ok = true);
};

// The values of a CSV text: each row's fields read back as floats (the
// header row left out).
std::vector<std::vector<float>> csv_values(const std::string& text, char separator = ',');

// Runs the shell command `cmd` and gives what it writes on standard output
// and error; `status` receives its exit status (-1 when it did not exit).
std::string shell(const std::string& cmd, int& status);

// Why HDF5 files cannot be written and read back here ("" when they can).
std::string without_hdf5();

// The bits of a float, for comparisons that tell -0 and NaN payloads apart.
std::uint32_t bits(float v);

}  // namespace keldar::dyntest
