// Record files: blocks of 4-byte words on a direct-access, unformatted file
// of 128-word (512-byte) records, addressed by record number from 1 (the
// "file address").
//
// A block of NW words stored from address IADR occupies the ceil(NW/128)
// records IADR, IADR+1, ...; when NW is not a multiple of 128 the last record
// holds the tail in its first NW mod 128 words and zeros behind it.
//
// Status codes: 0 success; -991 illegal file unit (outside 1..99); -992
// illegal file address (not positive, or a block that would run past the
// largest address); any other negative value is the negated error code of
// the platform's file layer (platform/units.h).
#pragma once

#include <cstdint>

#include "platform/workarray.h"

namespace keldar::dms {

constexpr std::int32_t kRecordWords = 128;
constexpr std::int32_t kRecordBytes = 4 * kRecordWords;
constexpr std::int32_t kErrRecUnit = -991;
constexpr std::int32_t kErrRecAddress = -992;

// Writes a(1..nw) to unit lu from address iadr on (all records of the block
// with one platform call). On success iadr = RECADV(old iadr, nw). On a
// failed transfer ierr = -code and iadr names the first record that was not
// written (the records before it are on the file). nw <= 0 does nothing and
// leaves ierr = 0 without checking unit or address. `a` must hold nw words.
void PUTREC(std::int32_t lu, std::int32_t& iadr, plat::IVec a, std::int32_t nw, std::int32_t& ierr);
// Reads a(1..nw) from unit lu from address iadr on; the same contract as
// PUTREC. Reading a record that was never written or lies beyond the end of
// the file fails with the platform's code, negated.
void GETREC(std::int32_t lu, std::int32_t& iadr, plat::IVec a, std::int32_t nw, std::int32_t& ierr);
// The address after a block of nw words stored from iadr: iadr + ceil(nw/128)
// (a negative nw counts as 0). No transfer.
std::int32_t RECADV(std::int32_t iadr, std::int32_t nw);
// One record: mode 1 writes buf(1..nw) as record irec, mode 2 reads record
// irec into buf(1..nw) (nw < 0 counts as 0, nw > 128 is cut to 128). iostat
// is 0 or the platform's positive error code; any other mode gives
// kErrBadSpec of platform/units.h.
void RECXFR(std::int32_t lu, std::int32_t irec, plat::IVec buf, std::int32_t nw, std::int32_t mode,
            std::int32_t& iostat);
// Prints the report of a failed PUTREC/GETREC (unit lu, address iadr, status
// ierr) on unit lpu; nothing when ierr = 0 or lpu <= 0.
void RECERR(std::int32_t lu, std::int32_t iadr, std::int32_t lpu, std::int32_t ierr);

}  // namespace keldar::dms
