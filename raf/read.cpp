// Reading arrays: the MFP page cache, the entry checks and the readers.
#include <array>
#include <cstring>

#include "raf/raf_internal.h"

namespace keldar::raf {

namespace {

// The blank code for other type numbers is one RFCNVD does not know, so such data passes through
// unconverted.
std::string_view type_code(std::int32_t type) {
  switch (type) {
    case 1: return "IN";
    case 2: return "RE";
    case 3: return "DP";
    case 4: return "CO";
    default: return "  ";
  }
}

// Reads N elements of type ITYPE into the memory `data(N)` hands out once
// the request has been checked (so a bad N never forms a pointer).
template <class Bytes>
void get_array(std::string_view routine, Bytes data, std::int32_t N, std::int32_t IARR,
               std::int32_t ITYPE, std::int32_t IFILE, std::int32_t& IERR) {
  // The check leaves the slot and entry in the library state, and read_checked takes both from
  // there, so no other library call may come between the two. Once it succeeds, N is at least the
  // entry's count and so not negative when data(N) forms the pointer.
  check_request(routine, N, IARR, ITYPE, IFILE, IERR);
  if (IERR != 0) return;
  read_checked(routine, data(N), N, ITYPE, IERR);
}

}  // namespace

// RFFNFP loads the entry into the state and tests N against it; the lock and the file's extent are
// tested afterwards because they need the slot and the address it found.
void check_request(std::string_view routine, std::int32_t N, std::int32_t IARR, std::int32_t ITYPE,
                   std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  RFFNFP(IFILE, IARR, ITYPE, N, kModeRead, IERR);
  if (IERR != 0) {
    RFTRLR(routine);
    return;
  }
  State& s = state();
  const FileSlot& slot = s.slots[s.current];
  if (slot.access_value == 2) return raise_status(1023, routine, IERR);
  // The product needs 64 bits: 300,000,000 elements of 8 bytes are 2.4e9 bytes, beyond a 32-bit
  // integer.
  const std::int64_t nbytes = static_cast<std::int64_t>(N) * type_bytes(ITYPE);
  if (const int rc = file_holds(slot, s.current_entry.address, nbytes)) {
    // file_holds returns a positive system code while RFERRM expects the negative form FFILE
    // gives, hence the sign change.
    RFERRM(-rc, false, IERR);
    RFTRLR(routine);
  }
}

// Works on the current slot and entry that check_request left behind and repeats none of its
// checks; DATA must already have room for N elements.
void read_checked(std::string_view routine, unsigned char* data, std::int32_t N, std::int32_t ITYPE,
                  std::int32_t& IERR) {
  State& s = state();
  FileSlot& slot = s.slots[s.current];
  const std::int64_t nbytes = static_cast<std::int64_t>(N) * type_bytes(ITYPE);
  std::int64_t iadr = s.current_entry.address;
  std::int32_t ferr = 0;
  transfer_bytes(slot.entry, 2, iadr, data, nbytes, ferr);
  if (ferr != 0) {
    RFERRM(ferr, false, IERR);
    RFTRLR(routine);
    return;
  }
  const int st = slot.access_state;
  // A read leaves states 0, 1 and 4 at 4 and turns the others into 6. A file in state 5 thus moves
  // to 6, which has_changes still counts as written, so reading does not hide a pending key
  // update.
  slot.access_state = (st == 0 || st == 1 || st == 4) ? 4 : 6;
  RFCNVD(type_code(ITYPE), data, N, IERR);
  if (IERR != 0) RFTRLR(routine);
}

// Loads MFP page `page` into one buffer of slot k, first writing back the page the buffer holds if
// that is dirty. Ages are left to RFMFPB.
void RFSMFP(int k, int buffer, std::int64_t page, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  FileSlot& slot = s.slots[k];
  PageBuffer& b = slot.buffers[buffer];
  auto* bytes = reinterpret_cast<unsigned char*>(b.words.data());
  // If the write-back fails, the buffer keeps its page and its dirty mark, so the changed entries
  // are not lost and a later call can try again.
  if (b.page != 0 && b.dirty) {
    RFCHKW(IERR);
    if (IERR != 0) {
      RFTRLR("RFSMFP");
      return;
    }
    // Pages count from 1 and take two records each, so page 3 starts at mfpadr + 4.
    std::int64_t iadr = slot.mfpadr + kRecordsPerPage * (b.page - 1);
    std::int32_t ferr = 0;
    transfer_bytes(slot.entry, 1, iadr, bytes, kWordsPerPage * 4, ferr);
    if (ferr != 0) {
      RFERRM(ferr, true, IERR);
      RFTRLR("RFSMFP");
      return;
    }
    ++s.write_count;
  }
  // The buffer is marked empty before the read overwrites it. After a failure RFMFPB then finds no
  // match here, as page numbers start at 1, and cannot use half-loaded words.
  b.page = 0;
  b.dirty = false;
  std::int64_t iadr = slot.mfpadr + kRecordsPerPage * (page - 1);
  std::int32_t ferr = 0;
  transfer_bytes(slot.entry, 2, iadr, bytes, kWordsPerPage * 4, ferr);
  if (ferr == 0 && page <= slot.shifted_pages) {
    // A file of version 0: the last entry of this page is the last entry
    // of the next page as stored, the one in the last 16 bytes of its
    // second record.
    std::array<unsigned char, kBytesPerRecord> next;
    // Page + 1 starts at mfpadr + 2 * page, and the extra 1 selects its second record. Reading the
    // file rather than a cached copy gives the entry in stored byte order, like the rest of this
    // page.
    iadr = slot.mfpadr + kRecordsPerPage * page + 1;
    transfer_bytes(slot.entry, 2, iadr, next.data(), kBytesPerRecord, ferr);
    constexpr int kEntryBytes = 16;
    if (ferr == 0) {
      std::memcpy(bytes + kWordsPerPage * 4 - kEntryBytes,
                  next.data() + kBytesPerRecord - kEntryBytes, kEntryBytes);
    }
  }
  if (ferr != 0) {
    RFERRM(ferr, false, IERR);
    RFTRLR("RFSMFP");
    return;
  }
  // Conversion comes after the entry has been moved in, so all 256 words are converted together
  // and exactly once.
  RFCNVD("IN", bytes, kWordsPerPage, IERR);
  if (IERR != 0) {
    RFTRLR("RFSMFP");
    return;
  }
  b.page = page;
}

// Finds the entry of array IARR in the current slot through the page cache and copies it to the
// state. current_buffer stays -1 until this has succeeded, and store_entry depends on it.
void RFMFPB(std::int32_t IARR, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  s.current_array = IARR;
  s.current_buffer = -1;
  if (s.current < 0) return raise_status(1022, "RFMFPB", IERR);
  FileSlot& slot = s.slots[s.current];
  // On a failure the current entry stays the one last looked up (the
  // context line shows it beside the new array number).
  if (IARR < 1 || IARR > slot.mfpmax) return raise_status(1069, "RFMFPB", IERR);
  // Arrays 1 to 64 are on page 1 and 65 starts page 2. Array 130 is on page 3 as its second entry,
  // words 4 to 7.
  const std::int64_t page = (static_cast<std::int64_t>(IARR) - 1) / kEntriesPerPage + 1;
  auto& bufs = slot.buffers;
  int chosen = -1;
  for (int j = 0; j < kPageBuffers; ++j) {
    if (bufs[j].page == page) {
      chosen = j;
      break;
    }
  }
  if (chosen >= 0) {
    const int age = bufs[chosen].age;
    if (age != 1) {
      // Only buffers used more recently than this one grow older: on a hit at age 4, ages 1 to 3
      // become 2 to 4 and the hit becomes 1, so the order of the rest is kept.
      for (PageBuffer& b : bufs) {
        if (b.age < age) ++b.age;
      }
      bufs[chosen].age = 1;
    }
  } else {
    int oldest = 0;
    for (int j = 0; j < kPageBuffers; ++j) {
      // After opening, all buffers have age 10, so the first one is filled first; later the one at
      // age 10 is the least recently used.
      if (bufs[j].age == kPageBuffers) {
        chosen = j;
        break;
      }
      if (bufs[j].age > bufs[oldest].age) oldest = j;
    }
    if (chosen < 0) chosen = oldest;
    RFSMFP(s.current, chosen, page, IERR);
    if (IERR != 0) {
      RFTRLR("RFMFPB");
      return;
    }
    // Ages change only after the page has loaded, so a failed load leaves the order as it was. The
    // cap at 10 keeps unused buffers first in line for filling.
    for (PageBuffer& b : bufs) {
      if (b.age < kPageBuffers) ++b.age;
    }
    bufs[chosen].age = 1;
  }
  const auto e = static_cast<std::size_t>((IARR - 1) % kEntriesPerPage) * 4;
  const auto& w = bufs[chosen].words;
  s.current_entry = Entry{w[e], w[e + 1], w[e + 2], w[e + 3]};
  s.current_buffer = chosen;
}

// Selects the file, loads the entry and, for reading, tests it. In write mode it stops after the
// lookup and leaves the entry's checks to the caller.
void RFFNFP(std::int32_t IFILE, std::int32_t IARR, std::int32_t ITYPE, std::int64_t N, int MODE,
            std::int32_t& IERR) {
  IERR = 0;
  RFFINO(IFILE, IERR);
  if (IERR != 0) {
    RFTRLR("RFFNFP");
    return;
  }
  RFMFPB(IARR, IERR);
  if (IERR != 0) {
    RFTRLR("RFFNFP");
    return;
  }
  if (MODE != kModeRead) return;
  const State& s = state();
  const Entry& e = s.current_entry;
  std::int32_t code = 0, ival = kUnknownValue;
  // The order decides which code is reported: the address is judged before type and counts, which
  // mean nothing for an unallocated array. An address below mfp_end would point into the key or
  // the MFP. With count 5 and capacity 8, N = 4 gives 1026, 5 to 8 pass and 9 gives 1027.
  if (e.address == 0) {
    code = 1048;
  } else if (e.address < 0) {
    code = 1030;
  } else if (e.address < mfp_end(s.slots[s.current])) {
    code = 1031;
  } else if (e.type != ITYPE) {
    code = 1025;
  } else if (e.capacity < 0 || e.count < 0) {
    code = 1033;
    ival = e.capacity < 0 ? e.capacity : e.count;
  } else if (N < e.count) {
    code = 1026;
  } else if (N > e.capacity) {
    code = 1027;
  }
  if (code != 0) {
    raise_status(code, "RFFNFP", IERR, ival);
  }
}

void RFWIDN(unsigned char* bytes, std::int64_t N) {
  // Runs from the last element down because source and target overlap. Element 2 moves from bytes
  // 8-11 to 16-23 before element 1 is written to bytes 8-15; going upwards, element 0 would
  // destroy element 1.
  for (std::int64_t k = N - 1; k >= 0; --k) {
    float f;
    std::memcpy(&f, bytes + 4 * k, 4);
    const double d = f;
    std::memcpy(bytes + 8 * k, &d, 8);
  }
}

void RAFGIN(plat::IVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  get_array(
      "RAFGIN", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 1, IFILE, IERR);
}

void RAFGRE(plat::RVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  get_array(
      "RAFGRE", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 2, IFILE, IERR);
}

void RAFGDP(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  get_array(
      "RAFGDP", [&](std::int32_t n) { return DATA.bytes(1, n); }, N, IARR, 3, IFILE, IERR);
}

void RAFGRD(plat::DVec DATA, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
            std::int32_t& IERR) {
  // Set by the lambda only once the request has passed its checks, so it is usable only after IERR
  // = 0.
  unsigned char* p = nullptr;
  // The singles are read into the first 4N bytes of room for N doubles.
  get_array(
      "RAFGRE", [&](std::int32_t n) { return p = DATA.bytes(1, n); }, N, IARR, 2, IFILE, IERR);
  if (IERR != 0) {
    RFTRLR("RAFGRD");
    return;
  }
  RFWIDN(p, N);
}

// Uses the same routine names and type numbers as the readers, so the messages agree. The lookup
// goes through the page cache and may replace a page there.
void check_read(Reader READER, std::int32_t N, std::int32_t IARR, std::int32_t IFILE,
                std::int32_t& IERR) {
  switch (READER) {
    case Reader::GIN: return check_request("RAFGIN", N, IARR, 1, IFILE, IERR);
    case Reader::GRE: return check_request("RAFGRE", N, IARR, 2, IFILE, IERR);
    case Reader::GRD:
      // RAFGRD reads through RAFGRE, so both trailers are written here in the same order.
      check_request("RAFGRE", N, IARR, 2, IFILE, IERR);
      if (IERR != 0) RFTRLR("RAFGRD");
      return;
    case Reader::GDP: return check_request("RAFGDP", N, IARR, 3, IFILE, IERR);
  }
}

}  // namespace keldar::raf
