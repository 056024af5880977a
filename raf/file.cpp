// PERLOX life cycle: library state, the open-file table, the key CHKEY,
// opening, creating, updating and closing files, and the record transfer.
#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "platform/context.h"
#include "platform/fmt.h"
#include "platform/units.h"
#include "raf/raf_internal.h"
#include "text/text.h"

namespace keldar::raf {

namespace {

// Keeps a fixed table of open files and moves their keys, pages and data to and from platform
// units in whole records. A slot's entry is 0 when free, minus the unit once RFFIOP has connected
// the file, and plus the unit after RFIOLD or RFINEW has accepted it. RAFOLD and RAFNEW run these
// two steps in that order and release the slot if the second fails. RAFUPD writes pending zero
// fills, then dirty pages, then the key, and RAFCLS calls it first when has_changes finds
// something to write.
constexpr std::string_view kEmptyStamp = "  000000  000000";

constexpr std::string_view kLabels[20] = {
    "",
    "",
    "",
    "Apollo / UNIX",
    "DECstation / Ultrix",
    "VAXstation / Ultrix",
    "HP MC-68xxx / HP-UX",
    "HP PA-Risc / HP-UX",
    "CRAY / Unicos",
    "IBM Powerstation / AIX",
    "Sun SPARC / SunOS",
    "Silicon Graphics / IRIX",
    "CRAY T3E / UnicosMk",
    kOwnComputerLabel,
    "LINUX i386",
    "",
    "",
    "",
    "",
    "",
};

// Shorter text is padded with blanks and longer text is cut, so a field never spills into the next
// one. The caller must keep pos + width within the key.
void put_text(std::array<char, kKeyBytes>& key, int pos, std::string_view text, int width) {
  for (int k = 0; k < width; ++k) {
    key[pos + k] = k < static_cast<int>(text.size()) ? text[k] : ' ';
  }
}

std::string_view key_text(const std::array<char, kKeyBytes>& key, int pos, int width) {
  return std::string_view(key.data() + pos, static_cast<std::size_t>(width));
}

// Decodes an integer field; returns the platform code on failure.
int get_field(const std::array<char, kKeyBytes>& key, int pos, int width, std::int64_t& v) {
  return plat::read_int_field(key_text(key, pos, width), v);
}

// Page 0 marks a buffer as holding nothing, so its old words can stay. Changes not yet written are
// dropped.
void reset_buffers(FileSlot& slot, int age) {
  for (PageBuffer& b : slot.buffers) {
    b.page = 0;
    b.dirty = false;
    b.age = age;
  }
}

// Writes the key fields 117-172 from the slot's values (5I8,I4,I8 and blanks).
void put_key_fields(FileSlot& slot) {
  std::string f;
  plat::format(f, "5I8,I4,I8",
               {static_cast<long long>(slot.mfpadr), static_cast<long long>(slot.mfpmax),
                static_cast<long long>(slot.mfpcur), static_cast<long long>(slot.mfpnxt),
                static_cast<long long>(slot.reserved1), static_cast<long long>(slot.reserved2),
                static_cast<long long>(slot.mfplen)});
  // The format yields 52 characters (5 * 8 + 4 + 8); put_text fills the remaining width with
  // blanks.
  put_text(slot.chkey, kPosFields, f, kFieldsRewritten);
}

// A slot about to be emptied must not stay selected. The buffer index refers to the selected file,
// so both are cleared together.
void clear_current_if(int slot) {
  State& s = state();
  if (s.current == slot) {
    s.current = -1;
    s.current_buffer = -1;
  }
}

// Zero records for bulk zero fills (128 records per call).
constexpr std::int64_t kZeroRecords = 128;
const unsigned char* zero_block() {
  static const std::array<unsigned char, kZeroRecords * kBytesPerRecord> z{};
  return z.data();
}

}  // namespace

// The state belongs to the current platform context, so each routine here acts on the files of the
// context in force when it is called.
State& state() { return plat::current_context().part<State>(); }

int type_bytes(std::int64_t type) {
  switch (type) {
    case 1:
    case 2:
    case 4: return 4;
    case 3: return 8;
    case 5: return 1;
    default: return 0;
  }
}

std::string_view computer_label(std::int64_t type) {
  if (type < 1 || type > 20) return "";
  // Types count from 1 and the table from 0: type 14 takes index 13, which holds this computer's
  // own label.
  return kLabels[type - 1];
}

int find_slot(std::int32_t entry) {
  // The sign matters in the search: 7 finds unit 7 once accepted, -7 finds it while only
  // connected. Entry 0 would match a free slot, so it is turned away first.
  if (entry == 0) return -1;
  const State& s = state();
  for (int k = 0; k < kMaxFiles; ++k) {
    if (s.slots[k].entry == entry) return k;
  }
  return -1;
}

std::int64_t mfp_end(const FileSlot& slot) {
  // The number of entries is rounded up to whole pages, so one entry beyond a full page adds
  // another kRecordsPerPage records to the end address.
  const std::int64_t pages = (slot.mfpmax + kEntriesPerPage - 1) / kEntriesPerPage;
  return slot.mfpadr + kRecordsPerPage * pages;
}

// Resets the selection and the counters but does not touch the slots, so files already in the
// table stay there.
void rafini(std::int32_t IMSGU) {
  State& s = state();
  s.msg_unit = IMSGU;
  s.write_count = 0;
  s.file_computer_type = 0;
  s.current = -1;
  s.current_buffer = -1;
  s.current_array = 0;
  s.current_entry = Entry{};
}

// ---- Record transfer ------------------------------------------------------------

void transfer_bytes(std::int32_t LU, std::int32_t IOP, std::int64_t& IADR, unsigned char* buf,
                    std::int64_t nbytes, std::int32_t& IERR) {
  IERR = 0;
  // A length of zero succeeds before the unit, operation or address is looked at, and leaves IADR
  // where it is.
  if (nbytes == 0) return;
  if (nbytes < 0) {
    IERR = -995;
    return;
  }
  // Operation 1 writes and 2 reads. Operation 0 only moves the address forward, so it needs no
  // valid unit.
  if (IOP != 0) {
    if (LU < 1 || LU > plat::kMaxUnit) {
      IERR = -991;
      return;
    }
    if (IOP != 1 && IOP != 2) {
      IERR = -992;
      return;
    }
  }
  if (IADR <= 0) {
    IERR = -993;
    return;
  }
  // Addresses count whole records, so a length one byte over a full record advances the address by
  // two.
  const std::int64_t records = (nbytes + kBytesPerRecord - 1) / kBytesPerRecord;
  if (IOP == 0) {
    IADR += records;
    return;
  }
  std::int64_t failed = IADR;
  const auto n = static_cast<std::size_t>(nbytes);
  const int rc = IOP == 1 ? plat::unit_write_recs(LU, IADR, buf, n, failed)
                          : plat::unit_read_recs(LU, IADR, buf, n, failed);
  if (rc == 0) {
    IADR += records;
    return;
  }
  // The address after the failing record; a failed record outside the
  // block (which the platform does not report) counts as the first one.
  if (failed < IADR || failed >= IADR + records) failed = IADR;
  // A four-record transfer from address 10 that fails at record 12 leaves IADR at 13. A reported
  // record 20 lies outside 10 to 13, so record 10 counts as failed and IADR becomes 11.
  IADR = failed + 1;
  // The result is negative whichever sign the platform code has; RFERRM takes the sign off again
  // before passing the code on.
  IERR = rc > 0 ? -rc : rc;
}

void FFILE(std::int32_t LU, std::int32_t IOP, std::int64_t& IADR, std::span<unsigned char> BUF,
           std::int64_t NW, std::int32_t& IERR) {
  IERR = 0;
  if (NW == 0) return;
  if (NW < 0) {
    IERR = -995;
    return;
  }
  // NW counts words of 4 bytes. A count whose byte length would overflow is refused here, before
  // the multiplication, with the same code as a negative one.
  if (NW > std::numeric_limits<std::int64_t>::max() / 4) {
    IERR = -995;
    return;
  }
  const std::int64_t nbytes = NW * 4;
  // Operation 0 touches no memory, so the buffer's size matters only for a real read or write.
  if (IOP == 1 || IOP == 2) {
    if (nbytes > static_cast<std::int64_t>(BUF.size())) {
      plat::view_index_fault(nbytes, static_cast<std::int64_t>(BUF.size()));
    }
  }
  transfer_bytes(LU, IOP, IADR, BUF.data(), nbytes, IERR);
}

void RFERRM(std::int32_t ffile_err, bool write, std::int32_t& IERR) {
  // The argument errors of transfer_bytes map one to one: -993 becomes 1040 + (993 - 990) = 1043.
  // Other codes become 1035 for a write or 1036 for a read, with the platform code passed along as
  // a positive number.
  if (ffile_err <= -991 && ffile_err >= -995) {
    IERR = 1040 + (-ffile_err - 990);
    RFMSG(IERR, "FFILE", kUnknownValue, kDummyText);
    return;
  }
  IERR = write ? 1035 : 1036;
  RFMSG(IERR, "FFILE", ffile_err < 0 ? -ffile_err : ffile_err, kDummyText);
}

int file_size(const FileSlot& slot, std::int64_t& bytes) {
  bytes = 0;
  // A size of -1 means that none was stored, and the platform is asked instead. The entry can
  // still be negative at that point, so its sign is removed for the unit number.
  if (slot.read_only && slot.size_bytes >= 0) {
    bytes = slot.size_bytes;
    return 0;
  }
  return plat::unit_size(slot.entry < 0 ? -slot.entry : slot.entry, bytes);
}

int file_holds(const FileSlot& slot, std::int64_t address, std::int64_t nbytes) {
  if (nbytes <= 0) return 0;
  std::int64_t size = 0;
  if (const int rc = file_size(slot, size)) return rc;
  const std::int64_t records = (nbytes + kBytesPerRecord - 1) / kBytesPerRecord;
  const std::int64_t last = address + records - 1;
  // The last record need only be begun, not complete: if the range ends in record 5, a size of one
  // byte more than four records is enough.
  return size > (last - 1) * kBytesPerRecord ? 0 : plat::kErrNoRecord;
}

void zero_fill(std::int32_t LU, std::int64_t address, std::int64_t records, std::int32_t& IERR) {
  IERR = 0;
  while (records > 0) {
    // Long fills are cut to the size of the zero block: 300 records go out as 128, 128 and 44. If
    // one piece fails, the earlier pieces remain written.
    const std::int64_t n = std::min(records, kZeroRecords);
    std::int64_t iadr = address;
    transfer_bytes(LU, 1, iadr, const_cast<unsigned char*>(zero_block()), n * kBytesPerRecord,
                   IERR);
    if (IERR != 0) return;
    address += n;
    records -= n;
  }
}

int release_slot(int k) {
  State& s = state();
  FileSlot& slot = s.slots[k];
  int rc = 0;
  // The slot is emptied below even when closing fails, and the close code is handed back. Dirty
  // pages and pending fills are discarded, so whatever must be kept has to be written before this
  // call.
  if (slot.entry != 0) rc = plat::unit_close(slot.entry < 0 ? -slot.entry : slot.entry);
  clear_current_if(k);
  slot.entry = 0;
  slot.mfpadr = slot.mfpmax = slot.mfpcur = slot.mfpnxt = 0;
  slot.reserved1 = slot.reserved2 = slot.mfplen = 0;
  slot.chkey.fill(' ');
  slot.open_stamp.fill(' ');
  slot.access_value = 0;
  slot.access_state = 0;
  slot.computer_type = 0;
  slot.read_only = false;
  slot.size_bytes = -1;
  slot.shifted_pages = 0;
  for (PageBuffer& b : slot.buffers) {
    b.words.fill(0);
    b.page = 0;
    b.dirty = false;
    b.age = 0;
  }
  slot.pending.clear();
  return rc;
}

// ---- Names and connection ----------------------------------------------------------

void RFFNAM(std::span<char> FNAME, std::int32_t IFILE, std::string& name) {
  std::string_view copy(FNAME.data(), std::min(FNAME.size(), kFileNameLength));
  const std::int32_t first = txt::FRSTNB(copy);
  // FRSTNB counts from 1 and gives 0 for a blank name. The name is then built from the unit
  // number: unit 7 gives raf007.raf.
  if (first == 0) {
    plat::format(name, "'raf',I3.3,'.raf'", {IFILE});
    return;
  }
  copy.remove_prefix(static_cast<std::size_t>(first - 1));
  name = std::string(txt::trimmed(copy));
}

void RFFIOP(std::string_view FNAME, std::int32_t IFILE, std::string_view STATUS, bool read_only,
            std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  if (find_slot(IFILE) >= 0) {
    raise_status(1037, "RFFIOP", IERR);
    return;
  }
  int k = -1;
  for (int j = 0; j < kMaxFiles; ++j) {
    if (s.slots[j].entry == 0) {
      k = j;
      break;
    }
  }
  if (k < 0) {
    raise_status(1038, "RFFIOP", IERR, kMaxFiles);
    return;
  }
  // A unit the platform cannot have fails as a connection would.
  if (IFILE < 1 || IFILE > plat::kMaxUnit) {
    raise_status(1034, "RFFIOP", IERR, plat::kErrBadUnit);
    return;
  }
  plat::OpenSpec how;
  how.status = STATUS == "OLD"   ? plat::FileStatus::Old
               : STATUS == "NEW" ? plat::FileStatus::New
                                 : plat::FileStatus::Unknown;
  how.access = plat::Access::Direct;
  how.form = plat::Form::Unformatted;
  how.recl = kBytesPerRecord;
  how.read_only = read_only;
  const int rc = plat::unit_open(IFILE, FNAME, how);
  if (rc != 0) {
    raise_status(1034, "RFFIOP", IERR, rc);
    return;
  }
  FileSlot& slot = s.slots[k];
  // The entry stays negative until the key has been accepted or written, so find_slot(IFILE) does
  // not yet report the file as open.
  slot.entry = -IFILE;
  slot.read_only = read_only;
  std::string stamp;
  RFDATE(stamp, 1);
  // At least 16 characters are needed here. RFINEW uses this stamp as the creation time, and
  // RFPKEY as the read or written time.
  std::copy_n(stamp.begin(), 16, slot.open_stamp.begin());
}

// ---- The key ---------------------------------------------------------------------------

void RFGKEY(int k, std::int32_t& IERR) {
  FileSlot& slot = state().slots[k];
  const std::int32_t unit = slot.entry < 0 ? -slot.entry : slot.entry;
  std::array<unsigned char, kKeyBytes> buf{};
  std::int64_t iadr = 1;
  std::int32_t ferr = 0;
  FFILE(unit, 2, iadr, buf, kKeyBytes / 4, ferr);
  if (ferr != 0) {
    RFERRM(ferr, false, IERR);
    RFTRLR("RFGKEY");
    return;
  }
  // The slot's key is replaced only after the read succeeded; after a failure it keeps its former
  // text.
  std::memcpy(slot.chkey.data(), buf.data(), kKeyBytes);
  IERR = 0;
}

void RFCHKW(std::int32_t& IERR) {
  IERR = 0;
  const std::int32_t b = state().file_computer_type;
  // Type 0, which rafini sets, passes. The test uses the library state and not a slot, so the
  // state must already describe the file about to be written.
  if (b != 0 && b != kOwnComputerType) {
    raise_status(1071, "RFCHKW", IERR, kUnknownValue, computer_label(b));
  }
}

void RFPKEY(int k, std::int32_t& IERR) {
  State& s = state();
  FileSlot& slot = s.slots[k];
  const std::string_view stamp(slot.open_stamp.data(), 16);
  const int st = slot.access_state;
  // State 4 asks for the read stamp, 5 for the written stamp and 6 for both; lower states leave
  // both stamps in the key as they are.
  if (st == 5 || st == 6) put_text(slot.chkey, kPosWritten, stamp, 16);
  if (st == 4 || st == 6) put_text(slot.chkey, kPosRead, stamp, 16);
  put_key_fields(slot);
  RFCHKW(IERR);
  if (IERR != 0) {
    RFTRLR("RFPKEY");
    return;
  }
  const std::int32_t unit = slot.entry < 0 ? -slot.entry : slot.entry;
  std::array<unsigned char, kKeyBytes> buf;
  std::memcpy(buf.data(), slot.chkey.data(), kKeyBytes);
  std::int64_t iadr = 1;
  std::int32_t ferr = 0;
  FFILE(unit, 1, iadr, buf, kKeyBytes / 4, ferr);
  if (ferr != 0) {
    RFERRM(ferr, true, IERR);
    RFTRLR("RFPKEY");
    return;
  }
  // States 4, 5 and 6 drop to 1, 2 and 3 only once the key is on the file. A failed write
  // therefore leaves the stamp still due, and a successful one is not repeated.
  if (st >= 4) slot.access_state = st - 3;
  ++s.write_count;
  IERR = 0;
}

// ---- Opening an existing file ----------------------------------------------------------

void RFCVER(int k, std::int32_t version, std::int32_t& IERR) {
  IERR = 0;
  FileSlot& slot = state().slots[k];
  if (version > 0 || slot.mfpmax < 2 * kEntriesPerPage) return;
  // The conversion reads pages 1 .. last + 1; the file must reach into the
  // last record of page last + 1, as a transfer of those records would.
  const std::int64_t last = slot.mfpmax / kEntriesPerPage - 1;
  // If mfpmax is three full pages, last is 2 and the file must reach into the end of page 3.
  const int rc = file_holds(slot, slot.mfpadr, (last + 1) * kWordsPerPage * 4);
  if (rc != 0) {
    RFERRM(-rc, false, IERR);
    RFTRLR("RFCVER");
    return;
  }
  // The file itself is not changed: the slot notes how many pages are shifted, and the new version
  // and record length go into the key in memory only.
  slot.shifted_pages = last;
  std::string f;
  plat::format(f, "2I4", {kVersion, kRevision});
  put_text(slot.chkey, kPosVersion, f, 8);
  plat::format(f, "I8", {kBytesPerRecord});
  put_text(slot.chkey, kPosRecl, f, 8);
}

void RFIOLD(std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  if (find_slot(IFILE) >= 0) {
    raise_status(1039, "RFIOLD", IERR);
    return;
  }
  // RFFIOP leaves the negative entry; without one the unit was never connected and there is no key
  // to read.
  const int k = find_slot(-IFILE);
  if (k < 0) {
    raise_status(1022, "RFIOLD", IERR);
    return;
  }
  FileSlot& slot = s.slots[k];
  RFGKEY(k, IERR);
  if (IERR != 0) {
    RFTRLR("RFIOLD");
    return;
  }
  const auto& key = slot.chkey;
  if (key_text(key, kPosSignature, 8) != kSignature) {
    raise_status(1020, "RFIOLD", IERR);
    return;
  }
  auto decode_error = [&](int rc) { raise_status(1064, "RFIOLD", IERR, rc); };
  std::int64_t version = 0, revision = 0;
  int rc = get_field(key, kPosVersion, 4, version);
  if (rc == 0) rc = get_field(key, kPosVersion + 4, 4, revision);
  if (rc != 0) return decode_error(rc);
  if (version > kVersion) {
    raise_status(1029, "RFIOLD", IERR, kUnknownValue, std::to_string(version));
    return;
  }
  // An older version is still accepted. RFCVER deals with it at the end, because it needs the
  // slot's addresses and size to be set.
  const bool convert = version < kVersion;

  std::int64_t lock1 = 0, lock2 = 0;
  rc = get_field(key, kPosLocks, 4, lock1);
  if (rc == 0) rc = get_field(key, kPosLocks + 4, 4, lock2);
  if (rc != 0) return decode_error(rc);

  std::int64_t f[kKeyFields] = {};
  int pos = kPosFields;
  // Each field starts where the previous one ends, so the widths must add up in order. The loop
  // stops at the first field that fails, and rc then belongs to that field.
  for (int j = 0; j < kKeyFields && rc == 0; ++j) {
    rc = get_field(key, pos, kKeyFieldWidths[j], f[j]);
    pos += kKeyFieldWidths[j];
  }
  if (rc != 0) return decode_error(rc);
  const std::int64_t mfpadr = f[0], mfpmax = f[1], mfpcur = f[2], mfpnxt = f[3];
  auto inconsistent = [&](std::int32_t code, std::int64_t value) {
    raise_status(code, "RFIOLD", IERR, static_cast<std::int32_t>(value));
  };
  // These checks come before the values enter the slot. The pages must start after record 1, where
  // the key begins, there must be room for at least one entry, the used count must lie within 0 to
  // mfpmax, and the next address must lie beyond the start of the pages.
  if (mfpadr <= 1) return inconsistent(1060, mfpadr);
  if (mfpmax <= 0) return inconsistent(1061, mfpmax);
  if (mfpcur < 0 || mfpcur > mfpmax) return inconsistent(1062, mfpcur);
  if (mfpnxt <= mfpadr) return inconsistent(1063, mfpnxt);

  slot.mfpadr = mfpadr;
  slot.mfpmax = mfpmax;
  slot.mfpcur = mfpcur;
  slot.mfpnxt = mfpnxt;
  slot.reserved1 = f[4];
  slot.reserved2 = f[5];
  slot.mfplen = f[6];
  // Each lock equal to 0 adds its own bit: locks 0 and 0 give 3, locks 0 and 5 give 1, and two
  // nonzero locks give 0.
  slot.access_value = (lock1 == 0 ? 1 : 0) + (lock2 == 0 ? 2 : 0);
  reset_buffers(slot, kPageBuffers);
  slot.access_state = 0;
  slot.pending.clear();
  slot.shifted_pages = 0;
  slot.entry = IFILE;
  // A file opened to be read is taken at the size it has now (asked for
  // again on every read when that fails).
  std::int64_t size = 0;
  slot.size_bytes = slot.read_only && plat::unit_size(IFILE, size) == 0 ? size : -1;

  std::int64_t type = 0;
  rc = get_field(key, kPosType, 4, type);
  if (rc != 0) return decode_error(rc);
  const auto type32 = static_cast<std::int32_t>(type);
  slot.computer_type = type32;
  s.file_computer_type = type32;
  if (type32 != kOwnComputerType) {
    // Called without data, this only tests whether the type can be converted, so a file of an
    // unknown type is refused at opening and not at its first read.
    RFCNVD("CK", nullptr, 0, IERR);
    if (IERR != 0) {
      RFTRLR("RFIOLD");
      return;
    }
  }
  if (convert) {
    RFCVER(k, static_cast<std::int32_t>(version), IERR);
    if (IERR != 0) RFTRLR("RFIOLD");
  }
}

void RAFOLD(std::int32_t IFILE, std::span<char> FNAME, std::int32_t& IERR) {
  IERR = 0;
  std::string name;
  RFFNAM(FNAME, IFILE, name);
  state().current = -1;
  RFFIOP(name, IFILE, "OLD", true, IERR);
  if (IERR != 0) {
    RFTRLR("RAFOLD");
    return;
  }
  // The caller's buffer receives the name actually used, without leading blanks or as built from
  // the unit, padded with blanks or cut to the buffer's length.
  for (std::size_t k = 0; k < FNAME.size(); ++k) FNAME[k] = k < name.size() ? name[k] : ' ';
  RFIOLD(IFILE, IERR);
  if (IERR != 0) {
    // RFIOLD can fail before or after it turns the entry positive, so both signs are tried to find
    // the slot to release.
    int k = find_slot(IFILE);
    if (k < 0) k = find_slot(-IFILE);
    if (k >= 0) release_slot(k);
    RFTRLR("RAFOLD");
  }
}

// ---- Creating a file ---------------------------------------------------------------------

void RFINEW(std::int32_t IFILE, std::int32_t NARR, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  if (find_slot(IFILE) >= 0) {
    raise_status(1039, "RFINEW", IERR);
    return;
  }
  const int k = find_slot(-IFILE);
  if (k < 0) {
    raise_status(1022, "RFINEW", IERR);
    return;
  }
  FileSlot& slot = s.slots[k];
  const std::int64_t pages =
      (static_cast<std::int64_t>(NARR) + kEntriesPerPage - 1) / kEntriesPerPage;
  // The pages begin at record 3. For two pages mfpnxt is 3 + 2 * kRecordsPerPage, so mfplen is
  // exactly the number of records they take.
  slot.mfpadr = 3;
  slot.mfpmax = NARR;
  slot.mfpnxt = 3 + kRecordsPerPage * pages;
  slot.mfpcur = 0;
  slot.reserved1 = slot.reserved2 = 0;
  slot.mfplen = slot.mfpnxt - 3;
  slot.access_state = 0;
  slot.pending.clear();
  slot.shifted_pages = 0;

  auto& key = slot.chkey;
  key.fill(' ');
  put_text(key, kPosSignature, kSignature, 8);
  std::string f;
  plat::format(f, "2I4", {kVersion, kRevision});
  put_text(key, kPosVersion, f, 8);
  put_text(key, kPosLabel, kOwnComputerLabel, 40);
  plat::format(f, "I4", {kOwnComputerType});
  put_text(key, kPosType, f, 4);
  put_text(key, kPosCreated, std::string_view(slot.open_stamp.data(), 16), 16);
  put_text(key, kPosWritten, kEmptyStamp, 16);
  put_text(key, kPosRead, kEmptyStamp, 16);
  plat::format(f, "2I4", {0, 0});
  put_text(key, kPosLocks, f, 8);
  put_key_fields(slot);
  plat::format(f, "I8", {kBytesPerRecord});
  put_text(key, kPosRecl, f, 8);
  slot.computer_type = kOwnComputerType;
  // RFPKEY has RFCHKW look at this value; a foreign type left by another file would stop the key
  // from being written.
  s.file_computer_type = kOwnComputerType;

  // With access_state 0 the empty read and written stamps set above go out unchanged. The entry is
  // still negative here, and RFPKEY removes the sign for the unit.
  RFPKEY(k, IERR);
  if (IERR != 0) {
    RFTRLR("RFINEW");
    return;
  }
  std::int32_t ferr = 0;
  zero_fill(IFILE, 3, kRecordsPerPage * pages, ferr);
  if (ferr != 0) {
    RFERRM(ferr, true, IERR);
    RFTRLR("RFINEW");
    return;
  }
  slot.access_value = 3;
  reset_buffers(slot, kPageBuffers);
  slot.access_state = 0;
  // Set only after the key and the zeroed pages are written, so a file whose creation stopped
  // halfway is never found as open.
  slot.entry = IFILE;
  ++s.write_count;
}

void RAFNEW(std::int32_t IFILE, std::span<char> FNAME, std::string_view STATUS, std::int32_t NARR,
            std::int32_t& IERR) {
  IERR = 0;
  state().current = -1;
  // Only the first letter counts, in either case. An empty STATUS becomes a blank and ends in
  // status 1040.
  const char c = STATUS.empty() ? ' ' : STATUS[0];
  std::string_view status;
  if (c == 'N' || c == 'n') {
    status = "NEW";
  } else if (c == 'U' || c == 'u') {
    status = "UNKNOWN";
  } else if (c == 'O' || c == 'o') {
    status = "OLD";
  } else {
    raise_status(1040, "RAFNEW", IERR);
    return;
  }
  // The status and the count are checked before RFFIOP, so a wrong argument does not create or
  // connect a file.
  if (NARR < 1) {
    raise_status(1046, "RAFNEW", IERR);
    return;
  }
  std::string name;
  RFFNAM(FNAME, IFILE, name);
  RFFIOP(name, IFILE, status, false, IERR);
  if (IERR != 0) {
    RFTRLR("RAFNEW");
    return;
  }
  for (std::size_t k = 0; k < FNAME.size(); ++k) FNAME[k] = k < name.size() ? name[k] : ' ';
  RFINEW(IFILE, NARR, IERR);
  if (IERR != 0) {
    int k = find_slot(IFILE);
    if (k < 0) k = find_slot(-IFILE);
    if (k >= 0) release_slot(k);
    RFTRLR("RAFNEW");
  }
}

// ---- Finding, updating, closing -----------------------------------------------------------

void RFFINO(std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  // A negative unit number would match a file that is connected but not yet accepted, so only
  // numbers from 1 are looked up.
  const int k = IFILE >= 1 ? find_slot(IFILE) : -1;
  if (k < 0) {
    s.current = -1;
    s.current_buffer = -1;
    raise_status(1022, "RFFINO", IERR);
    return;
  }
  // The buffer index counts within one slot's buffers and means nothing for another file. Choosing
  // the same file again keeps it.
  if (s.current != k) s.current_buffer = -1;
  s.current = k;
  // RFCNVD and RFCHKW read the type from the state, so this selection must come before data of the
  // file is converted or written.
  s.file_computer_type = s.slots[k].computer_type;
}

void RFPMFP(int k, std::int32_t& IERR) {
  State& s = state();
  FileSlot& slot = s.slots[k];
  RFCHKW(IERR);
  if (IERR != 0) {
    RFTRLR("RFPMFP");
    return;
  }
  for (PageBuffer& b : slot.buffers) {
    if (b.page == 0 || !b.dirty) continue;
    // Pages count from 1: page 1 lies at mfpadr, and page 3 starts 2 * kRecordsPerPage records
    // later.
    std::int64_t iadr = slot.mfpadr + kRecordsPerPage * (b.page - 1);
    std::int32_t ferr = 0;
    transfer_bytes(slot.entry, 1, iadr, reinterpret_cast<unsigned char*>(b.words.data()),
                   kWordsPerPage * 4, ferr);
    if (ferr != 0) {
      RFERRM(ferr, true, IERR);
      RFTRLR("RFPMFP");
      return;
    }
    // Cleared page by page: after a failure the pages already written are not written again, while
    // the failed one and those after it stay dirty.
    b.dirty = false;
  }
  ++s.write_count;
}

bool has_changes(const FileSlot& slot) {
  // States 5 and 6 mean that a written stamp is due. State 4 asks for a read stamp only and does
  // not count as a change.
  if (!slot.pending.empty() || slot.access_state == 5 || slot.access_state == 6) return true;
  for (const PageBuffer& b : slot.buffers) {
    if (b.page != 0 && b.dirty) return true;
  }
  return false;
}

void RAFUPD(std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  RFFINO(IFILE, IERR);
  if (IERR != 0) {
    RFTRLR("RAFUPD");
    return;
  }
  State& s = state();
  const int k = s.current;
  FileSlot& slot = s.slots[k];
  // A file this run has only read is left exactly as it is: its key is not
  // rewritten, not even for the last-read stamp.
  if (!has_changes(slot)) return;
  // Data space allocated but never written exists only in a file the
  // writer accepted, a file of this computer type: it is zero-filled
  // without a check of its own (RFPMFP checks before the MFP is written).
  while (!slot.pending.empty()) {
    const PendingSpace p = slot.pending.back();
    std::int32_t ferr = 0;
    zero_fill(IFILE, p.address, p.records, ferr);
    if (ferr != 0) {
      RFERRM(ferr, true, IERR);
      RFTRLR("RAFUPD");
      return;
    }
    // The space leaves the list only after its fill succeeded, so a later update takes up a failed
    // one again.
    slot.pending.pop_back();
  }
  RFPMFP(k, IERR);
  if (IERR != 0) {
    RFTRLR("RAFUPD");
    return;
  }
  // The key goes last, when the space and the pages it refers to are already on the file.
  RFPKEY(k, IERR);
  if (IERR != 0) RFTRLR("RAFUPD");
}

void RAFCLS(std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  State& s = state();
  const int k = IFILE >= 1 ? find_slot(IFILE) : -1;
  // Closing a unit that is not open does nothing and counts as success.
  if (k < 0) return;
  FileSlot& slot = s.slots[k];
  // Only a file written in this run is brought up to date; a file that was
  // only read (every file opened by RAFOLD, and any file of another
  // computer type, which can never be written) is closed as it is.
  if (has_changes(slot)) {
    RAFUPD(IFILE, IERR);
    // After a failed update the file stays open with what is still unwritten, since releasing the
    // slot would discard it.
    if (IERR != 0) {
      RFTRLR("RAFCLS");
      return;
    }
  }
  const int rc = plat::unit_close(IFILE);
  if (rc != 0) {
    // Selects the file for the status call only; release_slot clears the selection again. The slot
    // is freed even though the close failed.
    s.current = k;
    raise_status(1035, "RAFCLS", IERR, rc);
  }
  slot.entry = 0;  // already disconnected: release_slot must not close again
  release_slot(k);
}

std::int64_t file_bytes(std::int32_t IFILE) {
  const int k = IFILE >= 1 ? find_slot(IFILE) : -1;
  std::int64_t bytes = 0;
  // The result -1 covers both a unit that is not open and a size that could not be determined,
  // while 0 is a real size.
  if (k < 0 || file_size(state().slots[k], bytes) != 0) return -1;
  return bytes;
}

}  // namespace keldar::raf
