// Pieces shared by the time-history print and the three exports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/units.h"

namespace keldar::exp {

// The unit of the time-grid diagnostics (fort.40 unless opened by name).
constexpr std::int32_t kGridUnit = 40;

// A prefix or name from its first to its last non-blank character.
std::string_view nonblank_span(std::string_view text);

// A name as it stands on one line of a text file: its bytes unchanged,
// except that a line feed or carriage return becomes "_" (either would
// move every later line of the file against what it names).
std::string one_line(std::string_view name);

// The diagnostic block of a series with uneven steps, on unit 40:
// " UnEven dT ", nDRStep, nEqStep twice, the step shown as dT, dTEqual.
// Returns 0 or the unit's error code.
int write_grid_block(std::int32_t ndrstep, std::int32_t neqstep, float dt, float dtequal);

// Writes the lines j = first, first + step, ... <= last, each built by
// line(p, j) into a buffer (returning the end of the line, '\n' included),
// handed to the unit in large chunks, then flushes. A call with no line
// still writes (nothing), so a file rewritten from its start holds exactly
// these lines. Returns 0 or the unit's error code.
template <class Line>
int write_lines(int unit, std::int64_t first, std::int64_t last, std::int64_t step, Line line) {
  constexpr std::size_t kChunk = std::size_t{1} << 16;
  constexpr std::size_t kLongestLine = 128;
  static char buf[kChunk + kLongestLine];
  char* p = buf;
  for (std::int64_t j = first; j <= last; j += step) {
    p = line(p, j);
    if (static_cast<std::size_t>(p - buf) >= kChunk) {
      const int rc = plat::unit_write_raw(unit, buf, static_cast<std::size_t>(p - buf));
      if (rc != 0) return rc;
      p = buf;
    }
  }
  const int rc = plat::unit_write_raw(unit, buf, static_cast<std::size_t>(p - buf));
  if (rc != 0) return rc;
  return plat::unit_flush(unit);
}

}  // namespace keldar::exp
