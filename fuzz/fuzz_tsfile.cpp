// Fuzz target: the bytes are a TS-file. Opens it as the TS-file library
// does, checks its key and version, loads the version block of every
// series, rewrites and appends a version, loads again and closes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "tsfile/tsfile.h"

namespace {

namespace tsf = keldar::tsf;
namespace plat = keldar::plat;

void run() {
  std::string name = "input.ts";
  name.resize(80, ' ');
  std::int32_t ierr = 0;
  tsf::OPNTSF(plat::kUnitOutput, std::span<char>(name.data(), name.size()), 2, plat::kUnitLog,
              ierr);
  if (ierr != 0) return;
  std::int32_t st = 0;
  tsf::TSFKEY(plat::kUnitOutput, 0, plat::kUnitLog, st);
  if (st == 0) {
    tsf::TSFVER(plat::kUnitOutput, plat::kUnitLog, ierr);
    std::int32_t present = 0;
    for (std::int32_t s = 1; s <= tsf::kMaxSeries; ++s) {
      tsf::TSFKEY(plat::kUnitOutput, s, plat::kUnitLog, st);
      if (st == 0 && present == 0) present = s;
      if (st != 0 && st != 1) break;
    }
    // A rewrite of a version that exists (in place when it fits), and a
    // new version of a new series (appended).
    std::vector<std::int32_t> label(3, 0x41424344);
    std::vector<float> values(40);
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = 0.5f * static_cast<float>(k);
    const plat::IVec lv = plat::IVec::of(label);
    const plat::RVec vv = plat::RVec::of(values);
    if (present > 0) {
      tsf::WTS(plat::kUnitOutput, present, 1, 3, 10, 0.01f, lv, vv, plat::kUnitLog, ierr);
      tsf::WTS(plat::kUnitOutput, present, 2, 3, 40, 0.01f, lv, vv, plat::kUnitLog, ierr);
    }
    tsf::WTS(plat::kUnitOutput, tsf::kMaxSeries, 1, 3, 40, 0.02f, lv, vv, plat::kUnitLog, ierr);
    for (std::int32_t s = 1; s <= tsf::kMaxSeries; ++s) {
      tsf::TSFKEY(plat::kUnitOutput, s, plat::kUnitLog, st);
      if (st != 0 && st != 1) break;
    }
  }
  tsf::CLSTSF(plat::kUnitOutput, 1, plat::kUnitLog, ierr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldar::fuzz::setup("fuzz_tsfile");
  keldar::fuzz::reset_state();
  keldar::fuzz::write_whole("input.ts", data, size);
  try {
    run();
  } catch (const keldar::fuzz::ProgramExit&) {
  }
  keldar::fuzz::reset_state();
  return 0;
}
