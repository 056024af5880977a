// Connecting a file to a file unit from small integer codes, and
// disconnecting it.
//
// OPNFIL codes:
//   istat: 2 OLD (must exist), 3 NEW (must not exist), 4 SCRATCH (unnamed,
//          deleted at close), anything else UNKNOWN (opened or created).
//   iacc:  20 DIRECT with a record length of lrec words, 30 DIRECT with
//          128-word records, anything else SEQUENTIAL.
//   iform: 1 FORMATTED, 2 UNFORMATTED, anything else UNFORMATTED for direct
//          access and FORMATTED otherwise.
//   iblank: 1 ZERO, anything else NULL (listed for formatted files only).
// The record length handed to the file system is lrec (iacc 20, unformatted,
// in words), 4*lrec (iacc 20, formatted, in characters), 128 (iacc 30) or 0;
// in bytes a record always holds 4*lrec (or 512) bytes.
//
// Status: 0; -901 illegal file unit; -902 illegal record length; otherwise
// the platform's error code, negated. Neither routine stops the program.
#pragma once

#include <cstdint>
#include <string_view>

namespace keldar::dms {

constexpr std::int32_t kErrOpenUnit = -901;
constexpr std::int32_t kErrOpenRecl = -902;

// Connects `fname` (trailing blanks are not part of the file's name; the
// name is not used for a scratch file) to unit lu. Errors are reported on
// lpu when lpu > 0; the "FILE CHARACTERISTICS" listing is written when
// iprint > 0 and lpu > 0. A failed open leaves the unit unconnected.
void OPNFIL(std::string_view fname, std::int32_t lu, std::int32_t istat, std::int32_t iacc,
            std::int32_t iform, std::int32_t iblank, std::int32_t lrec, std::int32_t iprint,
            std::int32_t lpu, std::int32_t& ierr);

// Disconnects unit lu: idisp 1 keeps the file, 2 deletes it, anything else
// deletes a scratch file and keeps any other. Closing a unit with no file
// succeeds (also a unit number above 99, which never has one); a unit
// number below 1 is refused by the file layer. An error is reported on lpu when lpu > 0; the closing line is
// written when iprint > 0 and lpu >= 0 (lpu 0 is standard error). A close
// whose pending output cannot be written fails with the platform's code.
void CLSFIL(std::int32_t lu, std::int32_t idisp, std::int32_t iprint, std::int32_t lpu,
            std::int32_t& ierr);

}  // namespace keldar::dms
