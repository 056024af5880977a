// The rules of the source tree that the compiler does not check.
//
// The folder order: the folders below run from the lowest to the highest,
// and a source includes headers of its own folder and of folders before it
// only. tests/, bench/ and fuzz/ may include anything, and no folder of
// the order includes them (tests/support/ neither). An include is taken
// as the compiler finds it: beside the including file, then from the root
// of the tree, then from tests/; one found nowhere (a header the build
// generates, a system header) is not checked.
//
// The layout numbers of the formats (PERLOX, the results database, the
// TS-file) are their libraries' to spell; another library and tools/
// use the names. Outside tests/, bench/, fuzz/ and the format's own
// folder the scan refuses:
// - a string literal holding a format's signature (the PERLOX signature
//   "PERLOX  " of raf/raf.h, the TS-file's first version word "TSF " of
//   tsfile/tsfile.h: both read from the headers);
// - a call of a routine that reads a format at raw positions
//   (key_number, the PERLOX key field of raf/inspect.cpp);
// - in tools/ (the writer tools/dynbuild/ apart, which spells what it
//   writes), an integer literal of 20 or more that equals a layout number
//   of a format whose headers the file includes, unless it is a shift
//   count (x << 20). The layout numbers are the constexpr integers that
//   the format's layout headers define: a decimal literal or an
//   expression of literals and such names (kBase + 1).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace keldar::source_rules {

struct Violation {
  std::string file;  // relative to the root, with '/'
  std::size_t line = 0;
  std::string text;
};

// "file:line: text".
std::string to_string(const Violation& v);

// Scans every C and C++ source (.h, .hpp, .c, .cc, .cpp, .inc) under the
// folders of the order of the tree at `root` (those of tests/, bench/ and
// fuzz/ are free of the rules). False with `error` set when the rules cannot be applied: `root`
// is no directory, or a layout header, a signature or the routine a rule
// names is not where the rule looks for it (the rule must follow the
// tree).
bool check_tree(const std::filesystem::path& root, std::vector<Violation>& found,
                std::string& error);

}  // namespace keldar::source_rules
