// Looking into a PERLOX file beyond what the program reads, for the tests
// and the tools: arrays of any type, MFP entries, the key fields and the
// write count, the key as the file holds it and the check of the file's
// layout. Linked only into them (keldar_raf_inspect).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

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

// The key of a PERLOX file as its first two records hold it (a file of
// version 0 shows the version it was written with, not the one it is
// read as), and the file's size. A number field that does not decode
// holds -1.
struct KeyImage {
  std::int64_t file_bytes = 0;
  std::string signature;  // 8 characters
  std::int64_t version = 0, revision = 0;
  std::string label;  // the computer type's label, trailing blanks cut
  std::int64_t computer_type = 0;
  std::string created, written, read;  // 16-character stamps
  std::int64_t lock1 = 0, lock2 = 0;
  std::int64_t mfpadr = 0, mfpmax = 0, mfpcur = 0, mfpnxt = 0, mfplen = 0;
  std::int64_t record_length = 0;
  // The whole records of the file.
  std::int64_t records() const;
};

// Reads the key of the file at `path` for reading only, through the
// platform. False with `error` set when the file cannot be opened ("cannot
// open it (" and the system's text) or is shorter than its key.
bool read_key_image(const std::string& path, KeyImage& key, std::string& error);

// True when the file at `path` can be opened and starts with the
// signature of a PERLOX file.
bool has_perlox_signature(const std::string& path);

// The MFP entries whose pages lie within a file of `file_bytes` bytes
// whose MFP starts at record `mfpadr` (a key may claim far more).
std::int64_t entries_in_file(std::int64_t file_bytes, std::int64_t mfpadr);

// Appends one line per violation of the layout the library relies on to
// `violations`: the key of ready file IFILE as the file holds it (`key`)
// and in memory, the record structure of the file, every MFP entry the
// file holds (the first that cannot be read ends the list) and data
// spaces that overlap.
void check_layout(std::int32_t IFILE, const KeyImage& key, std::vector<std::string>& violations);

}  // namespace keldar::raf
