// A TS-file read with nothing but its record layout, for checking what the
// program wrote: every address is checked against the file's size before
// it is followed, so a damaged file gives ok = false, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace keldar::testsupport {

struct TsSeries {
  float dt = 0;
  std::string label;
  std::vector<float> values;
};

struct TsContents {
  bool ok = false;
  std::string version, text;
  std::int32_t created_date = 0, next_free = 0;
  std::vector<TsSeries> series;  // series 1.. in order, version 1 each
};

TsContents read_ts(const std::string& path);

}  // namespace keldar::testsupport
