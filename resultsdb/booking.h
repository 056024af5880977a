// Array booking, recall and release (the array access layer's part over
// the DMS storage and the results file). Conventions as in
// resultsdb/access.h.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::rdb {

// Books `name` with `nelem` elements of array type `type` ("IN", "SP",
// "DP", "RE") and store info `store`; ip := its element pointer. A name
// that already has storage of this type and length gets its old pointer
// and keeps its contents. On failure the flag drops by 1 and the message
// "*** ERROR IN ARBOOK ***" (with its detail) is written; whenever the flag
// is negative at the end the message text is written (an empty line when
// this call found no fault).
void ARBOOK(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t nelem,
            std::string_view store, std::string_view type, int lu, std::int32_t& ierr);
// Books `name` as its key record describes it and reads its data for step
// `istep` from the results file on unit `ludb`; ip := its element pointer.
// A name the DMS does not know does nothing. A step not on the file or a
// failed read: "Error During Recallin Array: " + name, flag - 1.
void ARREC1(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t istep,
            int ludb, int lu, std::int32_t& ierr);
// Reads n elements of PERLOX array `iraf` from unit `ludb`: into ibuf for
// type code 1, into rbuf for 2, and into rbuf seen as 8-byte elements for
// 3 (RAFGRD when ireal = 1, else RAFGDP; rbuf must hold 2n words). Any
// other type code reads nothing. A failed read sets the flag to -1 and
// writes "*** ERROR IN GTARAF ***".
void GTARAF(plat::IVec ibuf, plat::RVec rbuf, std::int32_t n, std::int32_t iraf, std::int32_t itype,
            std::int32_t ireal, int ludb, int lu, std::int32_t& ierr);
// Sets every word of the storage of `name` to 0 (nothing when it has no
// storage). Unknown name or failing DMS: banner, flag - 1.
void ARZERO(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr);
// Releases the storage of `name`; option "CLEAN" clears it first,
// "NOCLEAN" does not. A scratch array also loses its key record. Messages
// only when lu > 5; failure: flag - 1.
void ARFREE(plat::WorkArray& w, std::string_view name, std::string_view option, int lu,
            std::int32_t& ierr);
// Copies min(length of from, length of to) elements (lengths from the key
// records) of array `from` into array `to`; both must have the same element
// size and storage. Failure: banner, flag - 1.
void arcopy_2(plat::WorkArray& w, std::string_view from, std::string_view to, int lu,
              std::int32_t& ierr);

}  // namespace keldar::rdb
