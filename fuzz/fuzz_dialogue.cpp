// Fuzz target: the bytes are the answers on standard input to the console
// dialogue, run on a small sample database ("sample.dyn") in a small work
// array. Bad input ends the program through the exit hook, which returns
// here.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/workarray.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

constexpr std::int64_t kWords = 1'000'000;

// The working directory with the sample database, made on the first input.

keldar::fuzz::SandboxEnv& prepare() {
  static keldar::fuzz::SandboxEnv* env = nullptr;
  if (env != nullptr) return *env;
  env = &keldar::fuzz::setup("fuzz_dialogue");
  keldar::dynbuild::Options o;
  o.results = 4;
  o.steps = 96;
  o.pack = 16;
  o.seed = 7;
  std::string error;
  if (!keldar::dynbuild::write_database("sample.dyn", o, error)) {
    std::fprintf(stderr, "fuzz_dialogue: sample database: %s\n", error.c_str());
    std::abort();
  }
  keldar::fuzz::reset_state("sample.dyn");
  return *env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  keldar::fuzz::SandboxEnv& env = prepare();
  keldar::fuzz::reset_state("sample.dyn");
  env.set_input(data, size);
  keldar::plat::WorkArray w;
  if (!keldar::plat::reserve_work_array(kWords, w)) return 0;
  try {
    keldar::drv::KELDAR00(w);
  } catch (const keldar::fuzz::ProgramExit&) {
  }
  keldar::plat::release_work_array(w);
  keldar::fuzz::reset_state("sample.dyn");
  return 0;
}
