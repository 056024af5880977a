// The Glimtra time-series file (TS-file): a direct-access file of 128-word
// records holding up to 512 numbered series, each in up to 102 versions.
//
//   record 1      header, 25 words:
//                   1 address of the series directory (2)
//                   2,3 library version words "TSF " " 2.1"
//                   4,5 creation date YYMMDD and time HHMMSS
//                   6,7 date and time of the last series write
//                   21,22 address and length in words of the file text
//                   25 next free record address
//                   all other words 0
//   records 2..5  series directory, 512 words: address of the version block
//                 of series s, 0 when the series has none
//   records 6..   the file text, then version blocks and data areas in the
//                 order they were written
//
// Version block (510 words, 4 records): 102 entries of 5 words (address of
// the data area, 0, 2, NLAB, NPTS); address 0 means the version is absent.
// Data area: part 2 (one record: the time step as a real and the integer 0),
// part 3 (NLAB label words of 4 characters), part 4 (NPTS reals), each part
// starting on a record of its own.
//
// One TS-file is current at a time in each context (platform/context.h);
// the library keeps its unit, its file name (for messages), and copies of
// its header, directory and the version block of the current series. Messages are written only when the message
// unit is greater than 0.
//
// Error codes: -1 not a TS-file (or the series lookup failed inside WTS),
// -2 version conflict, -3 illegal series number, -4 illegal version number,
// -990 inquiry after a successful open failed, the codes of OPNFIL/CLSFIL
// and of the record transfers, and 10 x a transfer code inside WTS and
// TSFKEY. After a failure the file keeps every record written before it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "dms/recfile.h"
#include "platform/workarray.h"

namespace keldar::tsf {

constexpr std::int32_t kMaxSeries = 512;
constexpr std::int32_t kMaxVersions = 102;
constexpr std::int32_t kHeaderWords = 25;
constexpr std::int32_t kDirectoryWords = 512;
constexpr std::int32_t kVersionBlockWords = 510;
constexpr std::int32_t kEntryWords = 5;
constexpr std::int32_t kErrInquiry = -990;

// Header words (1-based), as the layout above numbers them.
constexpr int kHeaderDirectory = 1;
constexpr int kHeaderVersion = 2;  // and 3
constexpr int kHeaderCreated = 4;  // date and time
constexpr int kHeaderWritten = 6;  // date and time
constexpr int kHeaderText = 21;    // address, then length
constexpr int kHeaderNextFree = 25;
// The library's version words, as header words 2 and 3 hold them.
constexpr std::string_view kVersionWords[2] = {"TSF ", " 2.1"};

// The records of the directory and of a version block, and where a file
// this library writes has its directory and its first block.
constexpr std::int32_t kDirectoryRecords = kDirectoryWords / dms::kRecordWords;
constexpr std::int32_t kVersionBlockRecords =
    (kVersionBlockWords + dms::kRecordWords - 1) / dms::kRecordWords;
constexpr std::int32_t kDirectoryAddress = 2;
constexpr std::int32_t kFirstBlockAddress = kDirectoryAddress + kDirectoryRecords;
// The words of part 2 of a data area: the time step and the integer 0.
constexpr std::int32_t kStepWords = 2;

// Resets the library state: no current file, unit and series -1, name
// " <unknown> ", header, directory and version block cleared, header word 25
// set to 1.
void TSFRST();

// Opens a TS-file on `unit` (direct access, 128-word records) with the
// status code of OPNFIL (`status`). On success the file name under which the
// system knows the file (without its directory) replaces `fname` when it
// fits. On failure ierr is the OPNFIL code, or -990 / the negated inquiry
// status when the open worked but the inquiry did not.
void OPNTSF(std::int32_t unit, std::span<char> fname, std::int32_t status, std::int32_t lpu,
            std::int32_t& ierr);

// Writes a new empty TS-file structure on `unit`: header, cleared directory
// and, when ntxt > 0, the file text text(1..ntxt). The file becomes current
// (also after a failure). ierr is a transfer code on failure.
void TSFINI(std::int32_t unit, std::int32_t ntxt, plat::IVec text, std::int32_t lpu,
            std::int32_t& ierr);

// Writes version `version` of series `series`: label(1..nlab) and
// values(1..npts) with time step dt. A version whose data area fits its old
// records is rewritten in place, a larger one is appended. Negative counts
// are taken as 0.
void WTS(std::int32_t unit, std::int32_t series, std::int32_t version, std::int32_t nlab,
         std::int32_t npts, float dt, plat::IVec label, plat::RVec values, std::int32_t lpu,
         std::int32_t& ierr);

// Closes the TS-file (disposition as CLSFIL: 1 keep, 2 delete, other plain)
// and forgets the current file. ierr is the CLSFIL code on failure.
void CLSTSF(std::int32_t unit, std::int32_t disp, std::int32_t lpu, std::int32_t& ierr);

// Makes `unit` current (reading and checking its header and directory when
// it is not) and loads the version block of `series`. status 0: loaded (or
// series outside 1..512: none current); 1: the series has no version block
// yet (the block in memory is cleared); anything else: failure (-1, -2, or
// 10 x a transfer code). Everything read from the file is checked before it
// is used as an address.
void TSFKEY(std::int32_t unit, std::int32_t series, std::int32_t lpu, std::int32_t& status);

// Compares the version words of the header in memory with the library's:
// -1 when word 2 differs, -2 when word 3 differs.
void TSFVER(std::int32_t unit, std::int32_t lpu, std::int32_t& ierr);

// Writes an empty line and " *** Computer error flag =" with the value.
void ERRFLG(std::int32_t lpu, std::int32_t value);

}  // namespace keldar::tsf
