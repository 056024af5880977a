// Looking into a PERLOX file beyond what the program reads, for the tests
// and the tools: arrays of any type, MFP entries, the key fields and the
// write count. Linked only into them (keldar_raf_inspect).
#pragma once

#include <cstdint>
#include <span>

#include "raf/raf.h"

namespace keldar::raf {

// Reader of any data type 1..5: DATA receives exactly N * (bytes per
// element) bytes (types 1, 2, 4 four bytes, 3 eight bytes, 5 one byte),
// converted for the file's byte order. Checks and codes as for the readers
// of raf.h, with ITYPE the requested type (outside 1..5: code 1032).
void RAFGET(std::span<unsigned char> DATA, std::int32_t N, std::int32_t IARR, std::int32_t ITYPE,
            std::int32_t IFILE, std::int32_t& IERR);

// The MFP entry of array IARR of ready file IFILE (through the page
// cache). Codes 1022 not a ready file, 1069 IARR outside 1..MFPMAX, 1036
// read failure.
void RAFENT(std::int32_t IFILE, std::int32_t IARR, Entry& entry, std::int32_t& IERR);

// The key fields of ready file IFILE as held in memory (false when IFILE is
// not a ready file).
struct KeyInfo {
  std::int64_t mfpadr = 0, mfpmax = 0, mfpcur = 0, mfpnxt = 0;
  std::int64_t reserved1 = 0, reserved2 = 0, mfplen = 0;
  std::int32_t access_value = 0, access_state = 0, computer_type = 0;
};
bool key_info(std::int32_t IFILE, KeyInfo& info);

// The number of writes of keys and MFP pages since rafini.
std::int64_t write_count();

}  // namespace keldar::raf
