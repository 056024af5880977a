// Fuzz target: the bytes are a results database (".dyn" file). Runs the
// program's opening path on it in a work array of 250 million words, and
// when it opened, prints result 1 in both processing modes and makes the
// three exports. The work array is large so that sizes a file declares
// can be booked: fuzz/run gives this target an RSS limit of 256 MB, so a
// size from the file that decides how much memory is touched is a finding.
#include <cstddef>
#include <cstdint>

#include "driver/driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/units.h"
#include "platform/workarray.h"

namespace {

using keldar::drv::Ipar;
using keldar::drv::KELDAR2;

constexpr std::int64_t kWords = 250'000'000;

void run(keldar::plat::WorkArray& w) {
  namespace drv = keldar::drv;
  std::int32_t ierr = 0;
  KELDAR2(w, "input", drv::kOpOpen, Ipar{1, 0, 0, 0}, drv::kUnitDatabase, keldar::plat::kConsoleOut,
          ierr);
  if (ierr != 0) return;
  KELDAR2(w, "IKELDMOD", drv::kOpSetParameter, Ipar{1, 0, 0, 0}, drv::kUnitDatabase,
          keldar::plat::kConsoleOut, ierr);
  if (ierr != 0) return;
  for (std::int32_t mode : {1, 2}) {
    std::int32_t e = 0;
    KELDAR2(w, "history.txt", drv::kOpPrint, Ipar{1, mode, 0, 1}, drv::kUnitDatabase, drv::kUnitLog,
            e);
  }
  for (std::int32_t format : {1, 2, 3}) {
    std::int32_t e = 0;
    KELDAR2(w, "export", drv::kOpExport, Ipar{format, 0, 0, 0}, drv::kUnitDatabase, drv::kUnitLog,
            e);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldar::fuzz::setup("fuzz_open");
  keldar::fuzz::reset_state();
  keldar::fuzz::write_whole("input.dyn", data, size);
  keldar::plat::WorkArray w;
  if (!keldar::plat::reserve_work_array(kWords, w)) return 0;
  try {
    run(w);
  } catch (const keldar::fuzz::ProgramExit&) {
  }
  keldar::plat::release_work_array(w);
  keldar::fuzz::reset_state();
  return 0;
}
