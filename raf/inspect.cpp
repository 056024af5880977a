// Inquiries beyond what the program reads: arrays of any type, MFP
// entries, the key fields and the write count.
#include "raf/inspect.h"

#include "raf/raf_internal.h"

namespace keldar::raf {

void RAFGET(std::span<unsigned char> DATA, std::int32_t N, std::int32_t IARR, std::int32_t ITYPE,
            std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  // An unknown type has size 0 and is refused here, before the size is used below. ITYPE is handed
  // on as the value that fills the <I> of text 1032.
  if (type_bytes(ITYPE) == 0) return raise_status(1032, "RAFGET", IERR, ITYPE);
  check_request("RAFGET", N, IARR, ITYPE, IFILE, IERR);
  if (IERR != 0) return;
  // The product is taken in 64 bits: 300000000 elements of 8 bytes need 2400000000 bytes, more
  // than 32 bits hold. It must be tested here because read_checked gets a bare pointer without the
  // length of DATA.
  const std::int64_t need = static_cast<std::int64_t>(N) * type_bytes(ITYPE);
  if (need > static_cast<std::int64_t>(DATA.size())) {
    plat::view_index_fault(need, static_cast<std::int64_t>(DATA.size()));
  }
  read_checked("RAFGET", DATA.data(), N, ITYPE, IERR);
}

void RAFENT(std::int32_t IFILE, std::int32_t IARR, Entry& entry, std::int32_t& IERR) {
  IERR = 0;
  RFFINO(IFILE, IERR);
  if (IERR == 0) RFMFPB(IARR, IERR);
  // On failure entry keeps the caller's old contents, and RAFENT adds its own trailer line.
  if (IERR != 0) {
    RFTRLR("RAFENT");
    return;
  }
  entry = state().current_entry;
}

bool key_info(std::int32_t IFILE, KeyInfo& info) {
  // No message is issued for an unknown file; info is then left as it was.
  const int k = IFILE >= 1 ? find_slot(IFILE) : -1;
  if (k < 0) return false;
  const FileSlot& slot = state().slots[k];
  info.mfpadr = slot.mfpadr;
  info.mfpmax = slot.mfpmax;
  info.mfpcur = slot.mfpcur;
  info.mfpnxt = slot.mfpnxt;
  info.reserved1 = slot.reserved1;
  info.reserved2 = slot.reserved2;
  info.mfplen = slot.mfplen;
  info.access_value = slot.access_value;
  info.access_state = slot.access_state;
  info.computer_type = slot.computer_type;
  return true;
}

std::int64_t write_count() { return state().write_count; }

}  // namespace keldar::raf
