// The array writer: allocating array numbers and writing their data.
// Files are written in this computer's own byte order only (RFCHKW).
#include <cstdint>
#include <limits>

#include "raf/raf_internal.h"
#include "raf/write.h"

namespace keldar::raf {

namespace {

constexpr int kErrFileTooLarge = 27;  // EFBIG: the data area would pass kMaxAddress

// Records of the data space of n elements of type t: ceil(ceil(n*b/4)/128).
std::int64_t data_records(std::int64_t n, std::int32_t type) {
  // Example: 129 integers of 4 bytes are 516 bytes or 129 words and take 2 records; 128 fit in
  // one, and 0 elements take none.
  const std::int64_t bytes = n * type_bytes(type);
  const std::int64_t words = (bytes + 3) / 4;
  return (words + kWordsPerRecord - 1) / kWordsPerRecord;
}

// Counterpart of the transition in read_checked: states 0, 2 and 5 become 5, the others 6. Both
// results count as written for has_changes, so a file in state 4 that is now written gets its key
// updated.
void write_transition(FileSlot& slot) {
  const int st = slot.access_state;
  slot.access_state = (st == 0 || st == 2 || st == 5) ? 5 : 6;
}

// Common start of every writer: the current file must be ready, of this
// computer type, not locked and not connected for reading only (a file
// opened by RAFOLD counts as write locked).
bool writable(std::int32_t IFILE, std::string_view routine, std::int32_t& IERR) {
  // RFFINO must succeed first, because the slot examined below is the current one.
  RFFINO(IFILE, IERR);
  if (IERR == 0) RFCHKW(IERR);
  if (IERR != 0) {
    RFTRLR(routine);
    return false;
  }
  const State& s = state();
  const FileSlot& slot = s.slots[s.current];
  // Writing needs access value 3 exactly, while the readers refuse only value 2.
  if (slot.read_only || slot.access_value != 3) {
    raise_status(1024, routine, IERR);
    return false;
  }
  return true;
}

// Stores the current entry into its page buffer and marks the page dirty.
void store_entry() {
  // Needs a successful RFMFPB before it, which sets the buffer and array number used here. Only
  // memory changes; the page reaches the file when RFSMFP reuses the buffer or the file is brought
  // up to date.
  State& s = state();
  PageBuffer& b = s.slots[s.current].buffers[s.current_buffer];
  const auto e = static_cast<std::size_t>((s.current_array - 1) % kEntriesPerPage) * 4;
  b.words[e] = s.current_entry.address;
  b.words[e + 1] = s.current_entry.type;
  b.words[e + 2] = s.current_entry.capacity;
  b.words[e + 3] = s.current_entry.count;
  b.dirty = true;
}

// Allocates IARR (its entry already loaded and found free).
void allocate(std::int32_t IARR, std::int32_t ITYPE, std::int32_t NCAP, std::string_view routine,
              std::int32_t& IERR) {
  State& s = state();
  FileSlot& slot = s.slots[s.current];
  const std::int64_t records = data_records(NCAP, ITYPE);
  // Tested before anything is changed, so a refused allocation leaves the entry, the page and
  // mfpnxt as they were. The first test also keeps the address within the 32-bit entry word.
  if (slot.mfpnxt > std::numeric_limits<std::int32_t>::max() ||
      slot.mfpnxt + records > kMaxAddress) {
    return raise_status(1035, routine, IERR, kErrFileTooLarge);
  }
  s.current_entry = Entry{static_cast<std::int32_t>(slot.mfpnxt), ITYPE, NCAP, 0};
  store_entry();
  // Capacity 0 takes no records and needs no later zero fill. The entry still gets a nonzero
  // address, which marks it as allocated, and the next array allocated receives the same address.
  if (records > 0) slot.pending.push_back(PendingSpace{IARR, slot.mfpnxt, records});
  // Space is handed out upwards from mfpnxt: at 500, an array of 2 records gets address 500 and
  // the next one starts at 502.
  slot.mfpnxt += records;
  if (IARR > slot.mfpcur) slot.mfpcur = IARR;
  write_transition(slot);
}

// Writes N elements as the whole content of array IARR, allocating it with capacity N if it is
// new. The count is stored last, after data and zero fill are in the file.
template <class Bytes>
void put_array(std::string_view routine, Bytes data, std::int32_t N, std::int32_t IARR,
               std::int32_t ITYPE, std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  if (!writable(IFILE, routine, IERR)) return;
  State& s = state();
  // Must come before allocate, which would take N as the capacity.
  if (N < 0) return raise_status(1033, routine, IERR, N);
  RFMFPB(IARR, IERR);
  if (IERR != 0) {
    RFTRLR(routine);
    return;
  }
  FileSlot& slot = s.slots[s.current];
  if (s.current_entry.address == 0) {
    allocate(IARR, ITYPE, N, routine, IERR);
    if (IERR != 0) return;
  } else {
    const Entry& e = s.current_entry;
    const std::int64_t cap_records = data_records(e.capacity, e.type);
    if (e.address < 0) return raise_status(1030, routine, IERR);
    // The full capacity must lie between the end of the MFP and mfpnxt. With mfpnxt = 40, an array
    // of 6 records at 35 would end at 41 and is refused.
    if (e.address < mfp_end(slot) || e.address + cap_records > slot.mfpnxt) {
      return raise_status(1031, routine, IERR);
    }
    if (e.type != ITYPE) return raise_status(1025, routine, IERR);
    if (e.capacity < 0) return raise_status(1033, routine, IERR, e.capacity);
    // The capacity is fixed at allocation; an array is not moved or enlarged here.
    if (N > e.capacity) return raise_status(1027, routine, IERR);
  }
  const Entry e = s.current_entry;
  const std::int64_t nbytes = static_cast<std::int64_t>(N) * type_bytes(ITYPE);
  std::int64_t iadr = e.address;
  std::int32_t ferr = 0;
  transfer_bytes(slot.entry, 1, iadr, data(N), nbytes, ferr);
  if (ferr == 0) {
    const std::int64_t written = (nbytes + kBytesPerRecord - 1) / kBytesPerRecord;
    // Zeroes the records of the capacity that the data did not reach, so older content there does
    // not survive. With capacity 300 and N = 100 integers, 400 bytes fill 1 of 3 records and 2 are
    // zeroed.
    zero_fill(slot.entry, e.address + written, data_records(e.capacity, e.type) - written, ferr);
  }
  // On failure the entry keeps its old count, and space allocated in this call stays pending, to
  // be zeroed when the file is brought up to date.
  if (ferr != 0) {
    RFERRM(ferr, true, IERR);
    RFTRLR(routine);
    return;
  }
  // The whole capacity is now written, so RAFUPD must not zero it any more. An array is allocated
  // only while its address is 0, so one match is enough, and a fresh allocation is found at once
  // at the end.
  for (std::size_t j = slot.pending.size(); j-- > 0;) {
    if (slot.pending[j].array == IARR) {
      slot.pending.erase(slot.pending.begin() + static_cast<std::ptrdiff_t>(j));
      break;
    }
  }
  // N may be below the former count: a write replaces the count, whereas the readers refuse an N
  // below it.
  s.current_entry.count = N;
  store_entry();
  write_transition(slot);
}

}  // namespace

// Reserves space without writing data. The count starts at 0, and the space stays pending until a
// writer fills it or RAFUPD zeroes it.
void RAFALC(std::int32_t IFILE, std::int32_t IARR, std::int32_t ITYPE, std::int32_t NCAP,
            std::int32_t& IERR) {
  IERR = 0;
  if (!writable(IFILE, "RAFALC", IERR)) return;
  RFMFPB(IARR, IERR);
  if (IERR != 0) {
    RFTRLR("RAFALC");
    return;
  }
  if (type_bytes(ITYPE) == 0) return raise_status(1032, "RAFALC", IERR, ITYPE);
  if (NCAP < 0) return raise_status(1033, "RAFALC", IERR, NCAP);
  // A nonzero address of either sign counts as taken, so an existing entry is not overwritten.
  if (state().current_entry.address != 0) return raise_status(1047, "RAFALC", IERR);
  allocate(IARR, ITYPE, NCAP, "RAFALC", IERR);
}

void RAFPIN(plat::IVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  put_array(
      "RAFPIN", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 1, IFILE, IERR);
}

void RAFPRE(plat::RVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  put_array(
      "RAFPRE", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 2, IFILE, IERR);
}

void RAFPDP(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  put_array(
      "RAFPDP", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 3, IFILE, IERR);
}

void RAFPUT(std::span<const unsigned char> DATA, std::int32_t N, std::int32_t IARR,
            std::int32_t ITYPE, std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  // put_array does not check the type number itself and would store it in a new entry, so it is
  // checked here.
  if (type_bytes(ITYPE) == 0) return raise_status(1032, "RAFPUT", IERR, ITYPE);
  auto data = [&](std::int32_t n) {
    // The span is measured in bytes and N in elements: 10 double precision values need 80 bytes.
    const std::int64_t need = static_cast<std::int64_t>(n) * type_bytes(ITYPE);
    if (need > static_cast<std::int64_t>(DATA.size())) {
      plat::view_index_fault(need, static_cast<std::int64_t>(DATA.size()));
    }
    // transfer_bytes takes one pointer type for both directions; put_array only writes from it to
    // the file, so the caller's data is not changed.
    return const_cast<unsigned char*>(DATA.data());
  };
  put_array("RAFPUT", data, N, IARR, ITYPE, IFILE, IERR);
}

}  // namespace keldar::raf
