// Inquiries beyond what the program reads: arrays of any type, MFP
// entries, the key fields and the write count; the key as the file holds
// it and the check of the file's layout.
#include "raf/inspect.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/file_reader.h"
#include "platform/fmt.h"
#include "raf/raf_internal.h"
#include "text/printed.h"

namespace keldar::raf {

// Reads arrays, MFP entries and key fields of a PERLOX file and tests whether its layout is
// consistent. Two routes lead to the data: RAFGET, RAFENT and key_info need a ready file and work
// through the library's shared state, while read_key_image and has_perlox_signature open a path
// themselves. check_layout joins both, so its caller first fills a KeyImage with read_key_image
// and has the file ready under IFILE. It then walks the MFP through RAFENT, one entry at a time.
void RAFGET(std::span<unsigned char> DATA, std::int32_t N, std::int32_t IARR, std::int32_t ITYPE,
            std::int32_t IFILE, std::int32_t& IERR) {
  IERR = 0;
  // The type is tested first because the byte count below is built from it; an unknown type leaves
  // DATA untouched.
  if (type_bytes(ITYPE) == 0) return raise_status(1032, "RAFGET", IERR, ITYPE);
  check_request("RAFGET", N, IARR, ITYPE, IFILE, IERR);
  if (IERR != 0) return;
  // The product is formed in 64 bits: 600,000,000 elements of 8 bytes make 4,800,000,000, which a
  // 32-bit integer cannot hold.
  const std::int64_t need = static_cast<std::int64_t>(N) * type_bytes(ITYPE);
  if (need > static_cast<std::int64_t>(DATA.size())) {
    plat::view_index_fault(need, static_cast<std::int64_t>(DATA.size()));
  }
  // read_checked gets neither IFILE nor IARR, so it relies on what check_request has just
  // selected; keep the two calls in this order.
  read_checked("RAFGET", DATA.data(), N, ITYPE, IERR);
}

// RFFINO must succeed before RFMFPB looks up IARR, since the latter is not told the file. The
// result is copied from the shared current entry; on failure the caller's entry keeps its old
// contents.
void RAFENT(std::int32_t IFILE, std::int32_t IARR, Entry& entry, std::int32_t& IERR) {
  IERR = 0;
  RFFINO(IFILE, IERR);
  if (IERR == 0) RFMFPB(IARR, IERR);
  if (IERR != 0) {
    RFTRLR("RAFENT");
    return;
  }
  entry = state().current_entry;
}

// Numbers below 1 are refused without a slot search. When the result is false, info has not been
// touched.
bool key_info(std::int32_t IFILE, KeyInfo& info) {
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

namespace keldar::raf {

namespace {

// A number field of the key; -1 when it does not decode.
std::int64_t key_number(std::string_view key, int pos, int width) {
  std::int64_t v = 0;
  return plat::read_int_field(key.substr(static_cast<std::size_t>(pos), width), v) == 0 ? v : -1;
}

std::string key_text(std::string_view key, int pos, int width) {
  return std::string(key.substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(width)));
}

}  // namespace

// The division drops a partial last record: a file of two and a half records gives 2, where
// entries_in_file counts 3.
std::int64_t KeyImage::records() const { return file_bytes / kBytesPerRecord; }

bool read_key_image(const std::string& path, KeyImage& key, std::string& error) {
  const plat::FileReader file(path);
  if (file.open_error() != 0) {
    error = std::string("cannot open it (") + std::strerror(file.open_error()) + ")";
    return false;
  }
  // A negative size is stored as 0. This happens before the length test, so a file too short for
  // its key still reports its size.
  key.file_bytes = file.size() < 0 ? 0 : file.size();
  std::string text(kKeyBytes, ' ');
  std::size_t got = 0;
  file.read_some(0, text.data(), text.size(), got);
  if (got < text.size()) {
    error = txt::printed("shorter than the %d-byte key", kKeyBytes);
    return false;
  }
  key.signature = key_text(text, kPosSignature, static_cast<int>(kSignature.size()));
  key.version = key_number(text, kPosVersion, 4);
  key.revision = key_number(text, kPosVersion + 4, 4);
  key.label = key_text(text, kPosLabel, kLabelLength);
  // For an all-blank label find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
  // label is erased.
  key.label.erase(key.label.find_last_not_of(' ') + 1);
  key.computer_type = key_number(text, kPosType, 4);
  key.created = key_text(text, kPosCreated, kStampLength);
  key.written = key_text(text, kPosWritten, kStampLength);
  key.read = key_text(text, kPosRead, kStampLength);
  key.lock1 = key_number(text, kPosLocks, 4);
  key.lock2 = key_number(text, kPosLocks + 4, 4);
  std::int64_t f[kKeyFields];
  // Each field starts where the one before it ends: if the first width is 8, the second field is
  // read at kPosFields + 8. The step uses the width of field j before j advances.
  for (int j = 0, pos = kPosFields; j < kKeyFields; pos += kKeyFieldWidths[j++])
    f[j] = key_number(text, pos, kKeyFieldWidths[j]);
  key.mfpadr = f[0];
  key.mfpmax = f[1];
  key.mfpcur = f[2];
  key.mfpnxt = f[3];
  // The index jumps from 3 to 6 because KeyImage has no members for f[4] and f[5].
  key.mfplen = f[6];
  key.record_length = key_number(text, kPosRecl, 8);
  return true;
}

bool has_perlox_signature(const std::string& path) {
  const plat::FileReader file(path);
  char sig[kSignature.size()] = {};
  std::size_t got = 0;
  if (file.open_error() != 0) return false;
  file.read_some(0, sig, sizeof sig, got);
  // Only the part of the signature before its first blank is compared, though the file must supply
  // the full signature length; check_layout compares the whole text.
  const std::string_view word = kSignature.substr(0, kSignature.find(' '));
  return got == sizeof sig && std::string_view(sig, word.size()) == word;
}

// Records count from 1, so with 10 records and an MFP at record 3, 10 - 3 + 1 = 8 records are
// available to it. Only whole pages among them count, and a start beyond the end gives 0.
std::int64_t entries_in_file(std::int64_t file_bytes, std::int64_t mfpadr) {
  const std::int64_t records = (file_bytes + kBytesPerRecord - 1) / kBytesPerRecord;
  const std::int64_t pages = (records - mfpadr + 1) / kRecordsPerPage;
  return pages > 0 ? pages * kEntriesPerPage : 0;
}

void check_layout(std::int32_t IFILE, const KeyImage& key, std::vector<std::string>& v) {
  using txt::printed;
  if (key.signature != kSignature)
    v.push_back(printed("key: signature is not '%s'", std::string(kSignature).c_str()));
  if (key.version > kVersion)
    v.push_back(printed("key: version %lld is newer than %d", static_cast<long long>(key.version),
                        kVersion));
  if (!readable_computer_type(key.computer_type))
    v.push_back(printed("key: computer type %lld cannot be read",
                        static_cast<long long>(key.computer_type)));
  // If IFILE is not ready, the fields stay at their zero defaults, which the MFPADR and MFPMAX
  // tests below report and which leave the entry loop nothing to do.
  KeyInfo in;
  key_info(IFILE, in);
  const std::int64_t records = key.records();
  if (key.file_bytes % kBytesPerRecord != 0)
    v.push_back(printed("file: %lld bytes is not a whole number of %d-byte records",
                        static_cast<long long>(key.file_bytes), kBytesPerRecord));
  if (in.mfpadr <= 1)
    v.push_back(printed("key: MFPADR %lld is not above 1", static_cast<long long>(in.mfpadr)));
  if (in.mfpmax <= 0)
    v.push_back(printed("key: MFPMAX %lld is not positive", static_cast<long long>(in.mfpmax)));
  if (in.mfpcur < 0 || in.mfpcur > in.mfpmax)
    v.push_back(printed("key: MFPCUR %lld outside 0..MFPMAX %lld",
                        static_cast<long long>(in.mfpcur), static_cast<long long>(in.mfpmax)));
  // The first record after the MFP, with the entries rounded up to whole pages: one entry more
  // than kEntriesPerPage takes two pages.
  const std::int64_t mfp_last =
      in.mfpadr + kRecordsPerPage * ((in.mfpmax + kEntriesPerPage - 1) / kEntriesPerPage);
  if (in.mfpnxt < mfp_last)
    v.push_back(printed("key: MFPNXT %lld lies inside the MFP (which ends before record %lld)",
                        static_cast<long long>(in.mfpnxt), static_cast<long long>(mfp_last)));
  // The last record in use is MFPNXT - 1, so a file of 100 records allows MFPNXT 101 but not 102.
  if (in.mfpnxt - 1 > records)
    v.push_back(printed("key: MFPNXT %lld lies beyond the file's %lld records",
                        static_cast<long long>(in.mfpnxt), static_cast<long long>(records)));
  // Every allocated entry, and no two data spaces overlapping.
  struct Span {
    std::int64_t from, to, array;
  };
  std::vector<Span> spans;
  const std::int64_t held = entries_in_file(key.file_bytes, in.mfpadr);
  if (in.mfpmax > held)
    v.push_back(printed("key: MFPMAX %lld entries need more records than the file's %lld",
                        static_cast<long long>(in.mfpmax), static_cast<long long>(records)));
  // The loop stops at what the file can hold, so an inflated MFPMAX in the key cannot send it
  // through entries that have no page.
  const std::int64_t last = std::min<std::int64_t>(in.mfpmax, held);
  for (std::int64_t i = 1; i <= last; ++i) {
    Entry e;
    std::int32_t code = 0;
    RAFENT(IFILE, static_cast<std::int32_t>(i), e, code);
    const long long n = i;
    if (code != 0) {
      v.push_back(printed("array %lld: MFP entry cannot be read (PERLOX code %d)", n, code));
      break;
    }
    if (e.address == 0) continue;
    if (i > in.mfpcur)
      v.push_back(printed("array %lld: allocated above MFPCUR %lld", n,
                          static_cast<long long>(in.mfpcur)));
    if (e.address < mfp_last)
      v.push_back(printed("array %lld: address %d inside the MFP", n, e.address));
    // Without an element size the extent cannot be worked out, so the remaining tests are skipped
    // for this array.
    if (type_bytes(e.type) == 0) {
      v.push_back(printed("array %lld: data type %d outside 1..5", n, e.type));
      continue;
    }
    if (e.capacity < 0 || e.count < 0 || e.count > e.capacity)
      v.push_back(printed("array %lld: count %d and capacity %d inconsistent", n, e.count,
                          e.capacity));
    // Bytes are rounded up to 4-byte words, then words to records: 5 elements of type 5 are 5
    // bytes and (5 + 3) / 4 = 2 words. A zero or negative capacity gives no records and skips the
    // extent tests.
    const std::int64_t words = (static_cast<std::int64_t>(e.capacity) * type_bytes(e.type) + 3) / 4;
    const std::int64_t recs = (words + kWordsPerRecord - 1) / kWordsPerRecord;
    // The end is inclusive: address 10 with 3 records ends at 12, so MFPNXT must be at least 13.
    const std::int64_t end = e.address + (recs > 0 ? recs : 1) - 1;
    if (recs > 0 && end >= in.mfpnxt)
      v.push_back(printed("array %lld: data up to record %lld passes MFPNXT %lld", n,
                          static_cast<long long>(end), static_cast<long long>(in.mfpnxt)));
    if (recs > 0 && end > records)
      v.push_back(
          printed("array %lld: data up to record %lld passes the end of the file (%lld records)", n,
                  static_cast<long long>(end), static_cast<long long>(records)));
    if (recs > 0) spans.push_back({e.address, end, i});
  }
  std::sort(spans.begin(), spans.end(),
            [](const Span& x, const Span& y) { return x.from < y.from; });
  // After the sort, comparing neighbours is enough to detect that an overlap exists: if a later
  // span starts inside an earlier one, so does the earlier one's direct successor. Lines are
  // written for neighbours only, not for every overlapping pair.
  for (std::size_t i = 1; i < spans.size(); ++i)
    if (spans[i].from <= spans[i - 1].to)
      v.push_back(printed("arrays %lld and %lld: data spaces overlap",
                          static_cast<long long>(spans[i - 1].array),
                          static_cast<long long>(spans[i].array)));
}

}  // namespace keldar::raf
