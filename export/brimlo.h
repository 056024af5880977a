// Export of the whole result set as a Brimlo file pair.
//
// "<prefix>_brimlo.ts": direct access, records of 4*nDRStep bytes, little
// endian: record 1 the 32-bit integers nDRStep and nKeldar + 2 followed by
// zeros, record 2 the times, record k + 2 the values of result k.
// "<prefix>_brimlo.key": "TIME", one line per result (a blank and the
// name), "END".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::exp {

// The largest step count the series file takes.
constexpr std::int32_t kBrimloMaxSteps = 100000;

// The names of the pair's files end so, after the prefix; the key file's
// first and last lines.
constexpr std::string_view kBrimloSeriesSuffix = "_brimlo.ts";
constexpr std::string_view kBrimloKeySuffix = "_brimlo.key";
constexpr std::string_view kBrimloFirstKeyLine = "TIME";
constexpr std::string_view kBrimloLastKeyLine = "END";

// Writes the file pair for the nKeldar results of all_ts (nKeldar+1 columns
// of nDRStep reals, column 0 the times) named by ickeld (nKeldar rows of
// nCol character-code words); the series file on `unit`, the key file on
// unit 73. A name is brimlo_name of its text. Both files are closed on
// success. An existing series file is emptied first, so no record of an
// earlier export survives behind the new ones.
// Refused before any file is created (message and banner on lu,
// ierr = -1): nDRStep above 100000 (banner only) or below 2 (record 1 does
// not fit), nCol outside 1..256 with results present, tables smaller than
// the counts say. A failed name conversion, open, write or close: banner
// "*** ERROR IN Keldar24   ***", ierr = -1; what was written stays.
void Keldar24(std::int32_t nKeldar, std::int32_t nDRStep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t nCol, std::string_view prefix, std::int32_t unit, std::int32_t lu,
              std::int32_t& ierr);

// The key-file form of a result name text: from its first to its last
// non-blank (only the blank, code 32, is blank), every inner blank replaced
// by "_"; every other byte stays as stored (tabs and zero bytes too),
// except a line feed or carriage return, which also becomes "_" so that
// each key line stays against its record.
std::string brimlo_name(std::string_view name);

}  // namespace keldar::exp
