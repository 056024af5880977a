// Export of every loaded result to a Glimtra TS-file, with a contents file.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::exp {

// Writes result k (k = 1..nkeldar) of all_ts (nkeldar+1 columns of ndrstep
// reals, column 0 the times) as series k, version 1, of the TS-file
// "<prefix>_Glimtra.ts" on `unit`, on one even time grid, and lists the
// squeezed names of ickeld (nkeldar rows of ncol character-code words) in
// "<prefix>_Glimtra_Contents.txt" (unit 73). The names in ickeld are
// squeezed in place. Uneven steps are resampled and reported on unit 40.
// Refused (ierr = -1, banner on lpu): more than 500000 or fewer than 2
// steps, ncol outside 1..256, more than 512 results, and any failed open,
// write or close; files are left as far as they were written.
void Keldar22(std::int32_t nkeldar, std::int32_t ndrstep, plat::RVec all_ts,
              plat::IVec ickeld, std::int32_t ncol, std::string_view prefix,
              std::int32_t unit, std::int32_t lpu, std::int32_t& ierr);

// Squeezes row(1..ncol) in place (each run of blanks becomes one blank,
// padded with blanks) and returns its text in `text` (blank-padded). On
// failure (ncol outside 1..256) ierr is decreased by 1.
void Keldar22b(plat::IVec row, std::int32_t ncol, std::span<char> text,
               std::int32_t lpu, std::int32_t& ierr);

// The 10-word series label of a result name row (squeezed in place): the
// first 40 characters of the squeezed text, four per word; nlab = 10.
void Keldar22a(plat::IVec row, plat::IVec label, std::int32_t ncol,
               std::int32_t& nlab, std::int32_t lpu, std::int32_t& ierr);

}  // namespace keldar::exp
