// sigdump: the series of a generated results database as raw reals, so the
// bench's anchor programs work on exactly the numbers the program loads.
//
//   sigdump --steps N [--dt X] [--uneven] [--seed S] [--first F] --last L -o FILE
//
// Writes N single-precision times, then N values of each result F..L
// (little-endian 32-bit reals, one column after the other, the layout of
// the loaded result table). The numbers are those the database builder
// stores for the same options (its signals are deterministic).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dynbuild/dynbuild.h"

int main(int argc, char** argv) {
  keldar::dynbuild::Options o;
  std::int32_t first = 1, last = 1;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "sigdump: %s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--steps")
      o.steps = std::atoll(next());
    else if (a == "--dt")
      o.dt = std::atof(next());
    else if (a == "--t0")
      o.t0 = std::atof(next());
    else if (a == "--uneven")
      o.uneven = true;
    else if (a == "--seed")
      o.seed = std::strtoull(next(), nullptr, 10);
    else if (a == "--first")
      first = std::atoi(next());
    else if (a == "--last")
      last = std::atoi(next());
    else if (a == "-o")
      out = next();
    else {
      std::fprintf(stderr, "sigdump: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (out.empty() || o.steps < 1 || first < 1 || last < first) {
    std::fprintf(
        stderr,
        "usage: sigdump --steps N [--dt X] [--uneven] [--seed S] [--first F] --last L -o FILE\n");
    return 2;
  }
  o.results = last;
  const keldar::dynbuild::Signals sig(o);
  const std::int32_t ncols = last - first + 1;
  const std::size_t n = static_cast<std::size_t>(o.steps);
  std::vector<float> table(n * static_cast<std::size_t>(ncols + 1));
  std::vector<float> entry(static_cast<std::size_t>(last) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    sig.entry(static_cast<std::int64_t>(i), entry.data());
    table[i] = entry[0];
    for (std::int32_t c = 0; c < ncols; ++c)
      table[static_cast<std::size_t>(c + 1) * n + i] = entry[static_cast<std::size_t>(first + c)];
  }
  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (!f) {
    std::perror(out.c_str());
    return 1;
  }
  const bool ok = std::fwrite(table.data(), sizeof(float), table.size(), f) == table.size();
  if (std::fclose(f) != 0 || !ok) {
    std::fprintf(stderr, "sigdump: write to %s failed\n", out.c_str());
    return 1;
  }
  return 0;
}
