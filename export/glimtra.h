// Export of every loaded result to a Glimtra TS-file, with a contents file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::exp {

// The most steps the export takes: the size of its series buffer.
constexpr std::int32_t kGlimtraMaxSteps = 500000;

// The names of the TS-file and of the contents file end so, after the
// prefix.
constexpr std::string_view kGlimtraSuffix = "_Glimtra.ts";
constexpr std::string_view kGlimtraContentsSuffix = "_Glimtra_Contents.txt";

// Writes result k (k = 1..nkeldar) of all_ts (nkeldar+1 columns of ndrstep
// reals, column 0 the times) as series k, version 1, of the TS-file
// "<prefix>_Glimtra.ts" on `unit`, on one even time grid, and lists the
// squeezed names of ickeld (nkeldar rows of ncol character-code words) in
// "<prefix>_Glimtra_Contents.txt" (unit 73; a line feed or carriage
// return of a name stands there as "_"). The names in ickeld are squeezed
// in place. The grid step is t(12) - t(11), or t(2) - t(1) when fewer than
// 12 steps are stored, or first_step where the rounding of t(2) matters
// (see EQSTEP); uneven steps are resampled onto the grid of EQSTEP and
// reported on unit 40. The file text names the program and the time of the
// export. An existing TS-file of that name is emptied first.
// Refused before any file is touched (message and banner "*** ERROR IN
// Keldar22   ***" on lpu, ierr = -1): more than 500000 steps (banner only),
// fewer than 2, tables smaller than the counts say, ncol above 256, times
// that are not finite and strictly rising (times_finite_and_rising), a
// grid step that is not a positive number. Any failed open, write or
// close, a name length ncol below 1 (refused by the name conversion of the
// first result) and a result beyond series 512 end through the same banner;
// files are left as far as they were written.
void Keldar22(std::int32_t nkeldar, std::int32_t ndrstep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t ncol, std::string_view prefix, std::int32_t unit, std::int32_t lpu,
              std::int32_t& ierr);

// Squeezes row(1..ncol) in place (each run of blanks becomes one blank,
// padded with blanks) and returns its first ncol characters in `text`
// (blank-padded). ncol above 256 (the squeeze row) leaves the row untouched
// and ncol < 1 fails in INT2CH: banner "*** ERROR IN Keldar22b ***" and
// ierr decreased by 1.
void Keldar22b(plat::IVec row, std::int32_t ncol, std::span<char> text, std::int32_t lpu,
               std::int32_t& ierr);

// The 10-word series label of a result name row (squeezed in place): the
// first 40 characters of the squeezed text, four per word; nlab = 10.
void Keldar22a(plat::IVec row, plat::IVec label, std::int32_t ncol, std::int32_t& nlab,
               std::int32_t lpu, std::int32_t& ierr);

}  // namespace keldar::exp
