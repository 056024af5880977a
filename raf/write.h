// The PERLOX array writer, for the writer of results databases, the tests
// and the tools: allocating array numbers of a file made by RAFNEW and
// writing their data. Linked only into them (keldar_raf_writer), never
// into the program, which only reads.
#pragma once

#include <cstdint>
#include <span>

#include "platform/workarray.h"
#include "raf/raf.h"

namespace keldar::raf {

// RAFALC allocates array number IARR of ready file IFILE with data type
// ITYPE (1..5) and a capacity of NCAP elements: its data space of
// ceil(ceil(NCAP*b/4)/128) records starts at MFPNXT, which advances by that
// many records; MFPCUR becomes IARR if that is higher; the MFP page is
// marked dirty in the page cache (written back on RAFUPD, RAFCLS or when the
// buffer is reused). The current count is 0. Data space that is allocated
// but never written is zero-filled by RAFUPD.
// Codes: 1022 not a ready file, 1071 file of another computer type, 1024
// write locked (a lock flag is set, or the file was opened by RAFOLD), 1069
// IARR outside 1..MFPMAX, 1032 ITYPE outside 1..5, 1033 NCAP < 0, 1047
// already allocated, 1035 (system code 27, file too large) when the data
// area would pass 99999999 records.
void RAFALC(std::int32_t IFILE, std::int32_t IARR, std::int32_t ITYPE, std::int32_t NCAP,
            std::int32_t& IERR);

// Writers: the first N elements of DATA become the contents of array IARR,
// its current count becomes N. An array that is not allocated yet is
// allocated first with the writer's type and a capacity of N. The records
// of the data space behind the N elements are zero-filled. Codes: those of
// RAFALC, 1025 type mismatch, 1027 N above the capacity, 1033 N < 0, 1035
// write failure (with the system code). A failure may leave the data space
// partly written; the MFP entry keeps its old count.
void RAFPIN(plat::IVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
void RAFPRE(plat::RVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
void RAFPDP(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR);
// Writer of any data type 1..5: DATA holds N * (bytes per element) bytes.
void RAFPUT(std::span<const unsigned char> DATA, std::int32_t N, std::int32_t IARR,
            std::int32_t ITYPE, std::int32_t IFILE, std::int32_t& IERR);

}  // namespace keldar::raf
