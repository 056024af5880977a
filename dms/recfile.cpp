#include "dms/recfile.h"

#include <cstdlib>
#include <limits>

#include "platform/fmt.h"
#include "platform/units.h"

namespace keldar::dms {
namespace {

constexpr std::int64_t kMaxAddress = std::numeric_limits<std::int32_t>::max();

std::int64_t records_for_words(std::int64_t nw) {
  return nw <= 0 ? 0 : (nw + kRecordWords - 1) / kRecordWords;
}

// A platform code as a negative status (codes are positive; a stray
// non-positive one still reads as a failure).
std::int32_t negated(int code) {
  if (code > 0) return -code;
  if (code == 0 || code == std::numeric_limits<int>::min()) return -1;
  return code;
}

enum class Direction { Put, Get };

void transfer_block(Direction dir, std::int32_t lu, std::int32_t& iadr, plat::IVec a,
                    std::int32_t nw, std::int32_t& ierr) {
  ierr = 0;
  if (nw <= 0) return;
  if (lu < 1 || lu > plat::kMaxUnit) {
    ierr = kErrRecUnit;
    return;
  }
  const std::int64_t nrec = records_for_words(nw);
  // The address after the block must be representable as well.
  if (iadr <= 0 || iadr + nrec > kMaxAddress) {
    ierr = kErrRecAddress;
    return;
  }
  unsigned char* bytes = a.bytes(1, nw);
  const std::size_t nbytes = static_cast<std::size_t>(nw) * 4;
  std::int64_t failed = iadr;
  const int rc = dir == Direction::Put ? plat::unit_write_recs(lu, iadr, bytes, nbytes, failed)
                                       : plat::unit_read_recs(lu, iadr, bytes, nbytes, failed);
  if (rc != 0) {
    // The records before the failing one have been transferred; iadr names
    // the failing record (kept inside the block whatever the layer says).
    if (failed < iadr) failed = iadr;
    if (failed > iadr + nrec - 1) failed = iadr + nrec - 1;
    iadr = static_cast<std::int32_t>(failed);
    ierr = negated(rc);
    return;
  }
  iadr = static_cast<std::int32_t>(iadr + nrec);
}

}  // namespace

void PUTREC(std::int32_t lu, std::int32_t& iadr, plat::IVec a, std::int32_t nw,
            std::int32_t& ierr) {
  transfer_block(Direction::Put, lu, iadr, a, nw, ierr);
}

void GETREC(std::int32_t lu, std::int32_t& iadr, plat::IVec a, std::int32_t nw,
            std::int32_t& ierr) {
  transfer_block(Direction::Get, lu, iadr, a, nw, ierr);
}

std::int32_t RECADV(std::int32_t iadr, std::int32_t nw) {
  const std::int64_t next = static_cast<std::int64_t>(iadr) + records_for_words(nw);
  // Beyond the largest address no record can be transferred; PUTREC and
  // GETREC refuse such blocks, so the saturated value is never used.
  return next > kMaxAddress ? static_cast<std::int32_t>(kMaxAddress)
                            : static_cast<std::int32_t>(next);
}

void RECXFR(std::int32_t lu, std::int32_t irec, plat::IVec buf, std::int32_t nw, std::int32_t mode,
            std::int32_t& iostat) {
  iostat = 0;
  std::int32_t n = nw < 0 ? 0 : nw;
  if (n > kRecordWords) n = kRecordWords;
  unsigned char* bytes = buf.bytes(1, n);
  const std::size_t nbytes = static_cast<std::size_t>(n) * 4;
  int rc;
  if (mode == 1) {
    rc = plat::unit_write_rec(lu, irec, bytes, nbytes);
  } else if (mode == 2) {
    rc = plat::unit_read_rec(lu, irec, bytes, nbytes);
  } else {
    rc = plat::kErrBadSpec;
  }
  // The layer's codes are positive; a negative one is reported by its size.
  iostat = rc >= 0 ? rc : -negated(rc);
}

void RECERR(std::int32_t lu, std::int32_t iadr, std::int32_t lpu, std::int32_t ierr) {
  if (ierr == 0 || lpu <= 0) return;
  plat::write(lpu,
              "/,/,/,' *** ERROR DURING DATA TRANSFER TO/FROM :',/,5X,'FILE UNIT',I5,"
              "'  (AT ADDRESS',I6,'  )'",
              {lu, iadr});
  if (ierr == kErrRecUnit) {
    plat::write(lpu, "5X,'ILLEGAL FILE UNIT'");
  } else if (ierr == kErrRecAddress) {
    plat::write(lpu, "5X,'ILLEGAL FILE ADDRESS'");
  } else {
    plat::write(lpu, "5X,'ERROR CODE =',I5,3X,'(SYSTEM PARAMETER)'",
                {-static_cast<std::int64_t>(ierr)});
  }
}

}  // namespace keldar::dms
