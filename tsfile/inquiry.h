// Asking the file system about a file by unit or by name, and the name of a
// file without its directory part.
#pragma once

#include <cstdint>
#include <span>

namespace keldar::tsf {

// File properties. By unit when iunit is in 1..127, else by name when chfnam
// is not blank, else ierr = -1. chfnam receives the name without its
// directory when the unit is connected / the file exists (a name too long
// for the field is cut); on an inquiry by name iunit receives the unit the
// file is connected to. chacc/chform receive "DIRECT"/"SEQUENTIAL" and
// "FORMATTED"/"UNFORMATTED", blank when unknown; nxtrec (>= 1 after the
// correction) the next record of a direct-access file and irecl (>= 0) its
// record length in 4-byte words, as the open was given it (128 for a
// TS-file).
// iprint: 0 silent, otherwise messages on unit |iprint|, and the report of
// the returned parameters when iprint > 0. ios: the platform's status of
// the inquiry. ierr: 0; -1 illegal inquiry; -2 inquiry by unit failed; -3
// inquiry by name failed.
void GETFIF(std::int32_t& iunit, std::span<char> chfnam, std::span<char> chacc,
            std::span<char> chform, bool& lexist, bool& lopen, std::int32_t& nxtrec,
            std::int32_t& irecl, std::int32_t iprint, std::int32_t& ios, std::int32_t& ierr);

// The name alone, with the codes of GETFIF: by unit when iunit is in 1..127
// and connected, otherwise by name when chfnam is not blank.
void GETFNM(std::int32_t& iunit, std::span<char> chfnam, std::int32_t iprint, std::int32_t& ios,
            std::int32_t& ierr);

// Strips the directory part: the characters after the last "/" before the
// last non-blank move to the front, the rest is blanked.
void BASENM(std::span<char> text);

}  // namespace keldar::tsf
