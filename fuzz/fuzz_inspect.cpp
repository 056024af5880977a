// Fuzz target: the bytes are a file that dyn info and dyn check inspect.
// Written as a results database, a TS-file, a plot file and both files of
// a Brimlo pair, each is shown (info --arrays) and checked: the key and
// the arrays of a PERLOX file, the book-keeping and the structure
// parameters, the summary of the opening, and the exports read back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "tools/dyn/dyn.h"

namespace {

constexpr const char* kNames[] = {"input.dyn", "input.ts", "input.plo", "pair_brimlo.ts",
                                  "pair_brimlo.key"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldar::fuzz::setup("fuzz_inspect");
  keldar::fuzz::reset_state();
  for (const char* name : kNames) keldar::fuzz::write_whole(name, data, size);
  // Each file of the pair stands for both; the key file is read once.
  for (const char* name : {"input.dyn", "input.ts", "input.plo", "pair_brimlo.ts"}) {
    try {
      keldar::dyn::run({"dyn", "info", "--arrays", name});
      keldar::dyn::run({"dyn", "check", name});
    } catch (const keldar::fuzz::ProgramExit&) {
    }
  }
  keldar::fuzz::reset_state();
  return 0;
}
