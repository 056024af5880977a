// Export of every loaded result as an ASCII plot file of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/workarray.h"

namespace keldar::exp {

// A plot file's name ends so; each of its lines is the time (F18.8), a
// tab and the value (1P,E18.8), and a line end.
constexpr std::string_view kPlotSuffix = ".plo";
constexpr int kPlotTimeWidth = 18;
constexpr int kPlotValueWidth = 18;
constexpr int kPlotLineLength = kPlotTimeWidth + 1 + kPlotValueWidth;

// For k = 1..nKeldar writes "<prefix>_<name k>.plo" (prefix without its
// leading and trailing blanks) on `unit`: nDRStep lines holding the time,
// a tab and the value of result k, layout F18.8,A,1P,E18.8. all_ts holds
// nKeldar+1 columns of nDRStep reals (column 0 the times); ickeld holds
// nKeldar rows of nCol character-code words. Inner blanks of a name become
// "_", and so do "/" and control characters, so every file lies in the
// prefix's directory. No two results share a file: a name equal to that
// of a file written before in this export gets the result number k before
// ".plo" ("<prefix>_<name>_<k>.plo"), and when that is taken too "_<k>_2",
// "_<k>_3", ... until it differs from every earlier file; the first keeps
// its name. Each file but the last is closed here; the last stays open
// (flushed) for the caller to close. nKeldar < 1 does nothing.
// Refused before any file is created (message and banner on lu, ierr = -1):
// nDRStep < 0, nCol outside 1..256, tables smaller than the counts say, a
// file name longer than the 256-character name field.
// A failed open, write or close: banner "*** ERROR IN Keldar23   ***",
// ierr = -1; earlier files stay as written.
void Keldar23(std::int32_t nKeldar, std::int32_t nDRStep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t nCol, std::string_view prefix, std::int32_t unit, std::int32_t lu,
              std::int32_t& ierr);

// The file names Keldar23 writes for the results 1..nKeldar, in `names`:
// "<pre>_<name part>.plo", or, when that name is already one of the
// results before, "<pre>_<name part>_<k>.plo", then "..._<k>_2.plo",
// "..._<k>_3.plo", ... until it differs from all of theirs. False (with the
// message written to lu and lerr lowered) when a name conversion fails or
// a name is longer than the 256-character name field.
bool plot_file_names(std::int32_t nKeldar, plat::IVec ickeld, std::int32_t nCol,
                     std::string_view pre, std::vector<std::string>& names, std::int32_t lu,
                     std::int32_t& lerr);

// The file-name form of a result name text: the text up to its last
// non-blank, with every blank after the first non-blank, every "/" and
// every control character (codes 0..31 and 127) replaced by "_".
std::string plot_file_name_part(std::string_view name);

}  // namespace keldar::exp
