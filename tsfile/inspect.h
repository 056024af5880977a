// Looking into a TS-file without the library's state, for the tools and
// the tests: its header, its directory and the versions it holds, read by
// offset (the file is never written), with the faults of its layout.
// Everything the file gives is checked before it is used as an address or
// a size. Linked only into the tools and the tests (keldar_tsfile_inspect).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tsfile/tsfile.h"

namespace keldar::tsf {

// A version of a series that a version block lists, with the data area
// it points to.
struct SeriesVersion {
  std::int32_t series = 0, version = 0;
  std::int32_t address = 0, nlab = 0, npts = 0;
  float step = 0;     // the time step (0 when part 2 cannot be read)
  std::string label;  // its first 64 words at most, trailing blanks cut
};

struct TsFileImage {
  std::int64_t file_bytes = 0;
  std::array<std::int32_t, kHeaderWords> header{};
  // The file text: its first 64 words at most, trailing blanks and zero
  // bytes cut.
  std::string file_text;
  // The versions whose entries and data areas lie in the file's blocks,
  // by series and version.
  std::vector<SeriesVersion> versions;

  // Header word k (1-based).
  std::int32_t header_word(int k) const { return header[static_cast<std::size_t>(k - 1)]; }
};

// True when the file at `path` holds at least a record and starts with the
// header of a TS-file: the directory address and the first version word
// of this library.
bool has_tsfile_header(const std::string& path);

// Reads the header, the file text, the directory and every version block
// of the TS-file at `path`. False when its header cannot be read (the file
// cannot be opened or is shorter than the header). The faults of the
// layout (the record structure, the header, version blocks and data
// areas outside the file's blocks or overlapping, entries and part 2 as
// the library does not write them) are appended to `violations` when it
// is given.
bool inspect_tsfile(const std::string& path, TsFileImage& ts, std::vector<std::string>* violations);

}  // namespace keldar::tsf
