// Opening a results database: the PERLOX file, the DMS set-up with the
// declared names, the merge of the file's key records and the recall of
// whole categories of arrays.
#include "resultsdb/opening.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "dms/dms.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/access_internal.h"
#include "resultsdb/booking.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::rdb {

using detail::cut;

// The steps run in a lambda so that each failure can leave early with its message in msg; an empty
// banner afterwards means success. Failure sets ierr to -1 whatever it held, and success leaves it
// as it was.
void INIRAF(std::string_view status, std::string_view file, std::int32_t iopt, int ludb, int lu,
            int luraf, std::int32_t& ierr) {
  const std::string_view name = cut(file);
  detail::Message msg;
  [&] {
    if (name.empty()) {
      msg = detail::message("*** ERROR IN INIRAF ***", "No File name Specified");
      return;
    }
    const detail::Message open_failed =
        detail::message("*** ERROR IN INIRAF ***",
                        std::string("Error Opening raf_file   : ") + std::string(name));
    raf::rafini(luraf);
    std::int32_t st = 0;
    // The unit is closed before the open, and a failure here is reported with the same text as a
    // failed open.
    raf::RAFCLS(ludb, st);
    if (st < 0) {
      msg = open_failed;
      return;
    }
    std::string fname(name);
    // Only the first three characters of status count: "OLD" opens an existing file, and anything
    // else, a blank status included, goes to RAFNEW. iopt matters only on that second path.
    if (status.substr(0, 3) == "OLD")
      raf::RAFOLD(ludb, fname, st);
    else
      raf::RAFNEW(ludb, fname, "U", iopt, st);
    if (st < 0) msg = open_failed;
  }();
  if (!msg.banner.empty()) {
    ierr = -1;
    MSGSTO(lu, msg);
  }
}

// Opens the DMS on the work array, then lets ARINI1 declare the names and merge the file's key
// records. ARINI1 reads through ludb, so INIRAF must have opened the file first.
void INIDMS(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nnames,
            std::int32_t nmaxc, int ludb, int lu, std::int32_t& ierr) {
  std::int32_t loc = 0;
  // The slot count must be a 32-bit number; anything larger cannot fit any
  // work array and is refused as the DMS refuses too few words.
  const std::int64_t slots = std::int64_t{nnames} + 3;
  // The count goes to the DMS negated and covers nnames plus the three book-keeping arrays: 100
  // names give -103. Computing in 64 bits keeps nnames + 3 from overflowing before the range test.
  const std::int32_t nla = slots > std::numeric_limits<std::int32_t>::max()
                               ? std::numeric_limits<std::int32_t>::min()
                               : static_cast<std::int32_t>(-slots);
  dms::DMSOPN(w, w.nwiwa, nla, 0, lu, loc);
  if (loc == 0) ARINI1(w, names, nmaxc, nnames, ludb, lu, loc);
  if (loc != 0) {
    ierr = -1;
    MSGSTO(lu, detail::message("*** ERROR IN INIDMS ***"));
  }
}

namespace {

// Position f (1-based) of the name list: its first 6 characters, cut at the
// last non-blank; empty for a missing or blank entry.
std::string_view declared_name(std::span<const std::string_view> names, std::int32_t f) {
  // nnames may exceed the length of the list; the positions beyond it count as blank, so their
  // array numbers stay undeclared.
  if (f < 1 || static_cast<std::size_t>(f) > names.size()) return {};
  const std::string_view n = names[static_cast<std::size_t>(f - 1)];
  return cut(n.substr(0, std::min<std::size_t>(6, n.size())));
}

}  // namespace

// Builds the in-core book-keeping for a database without reading the file: defines the arrays,
// then fills header, key records and name pairs. ARINI1 afterwards overlays what the file holds.
// The three book-keeping arrays take the numbers nnames + 1 to nnames + 3, right after the
// declared names.
void ARINIT(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nmaxc,
            std::int32_t nnames, std::int32_t iopt, int lu, std::int32_t& ierr) {
  const bool ok = [&] {
    if (nmaxc > kLongestArrayName) return false;
    dms::DMSANN(w, iopt, 0, 0);
    if (dms::DMSIER(w) < 0) return false;
    const std::int64_t l3 = std::int64_t{nnames} + 3;
    const std::int32_t slots = dms::DMSSTA(w, 1);
    if (l3 > slots) {
      txt::error_banner(lu, "*** ERROR IN ARINIT ***");
      plat::write(lu,
                  "/,6X,'DMS initiated with too few array_numbers ',/,6X,'Required : ',I8,"
                  "/,6X,'Available: ',I8",
                  {l3, slots});
      // This path has written its own lines, so it lowers ierr itself and returns true to keep the
      // general banner below from being added. The caller still sees a failure through ierr.
      ierr -= 1;
      MSGSTO(lu, "");
      return true;  // reported here, not as a general failure
    }
    // KEYRAF needs 10 words per array number, the largest of the lengths here, so this one test
    // also covers 2 * n3 and the narrowing of l3.
    if (10 * l3 > std::numeric_limits<std::int32_t>::max()) return false;
    const std::int32_t n3 = static_cast<std::int32_t>(l3);
    // Numbers 1 to 10 are passed over here, in the packing loop below and in the recall walks, so
    // a name at those positions is not declared.
    for (std::int32_t f = 11; f <= nnames; ++f) {
      const std::string_view nm = declared_name(names, f);
      if (!nm.empty()) dms::DMSDEF(w, nm, f, 0, 10, 0);
    }
    dms::DMSDEF(w, "NUMRAF", nnames + 1, kHeaderWords, 1, 0);
    dms::DMSDEF(w, "KEYRAF", nnames + 2, 10 * n3, 1, 0);
    dms::DMSDEF(w, "IARRNM", n3, 2 * n3, 1, 0);
    if (dms::DMSIER(w) < 0) return false;

    const std::int32_t ipk = dms::DMSPTR(w, "KEYRAF", 0);
    const std::int32_t ipn = dms::DMSPTR(w, "NUMRAF", 0);
    const std::int32_t ipi = dms::DMSPTR(w, "IARRNM", 0);
    if (dms::DMSIER(w) < 0) return false;
    const plat::IVec keyraf = detail::dms_words(w, "KEYRAF", ipk);
    const plat::IVec numraf = detail::dms_words(w, "NUMRAF", ipn);
    const plat::IVec iarrnm = detail::dms_words(w, "IARRNM", ipi);
    // The sizes must match exactly, because the fills and the set calls below index these views by
    // array number up to n3.
    if (keyraf.size() != 10 * l3 || numraf.size() != kHeaderWords || iarrnm.size() != 2 * l3)
      return false;
    keyraf.fill(0);
    numraf.fill(0);
    iarrnm.fill(0);

    numraf.set(kHeaderEntries, n3);
    numraf.set(kHeaderNameLength, nmaxc);
    numraf.set(kHeaderRecordWords, kKeyRecordWords);
    numraf.set(kHeaderBase, kBase);
    std::int32_t loc = 0;
    // Word 1 of the header serves as a running serial: it is 1, 2 and 3 for the three ARINFO
    // calls, so each book-keeping record gets its own. The order of these calls therefore fixes
    // which record gets which serial.
    numraf.set(1, 1);
    ARINFO(keyraf, nnames + 1, "-AR-", "IN", 20, 1, 10, {numraf(1), numraf(2), numraf(3)}, ipn, lu,
           loc);
    numraf.set(1, 2);
    ARINFO(keyraf, nnames + 2, "-AR-", "IN", 10 * n3, 1, 10, {numraf(1), numraf(2), numraf(3)}, ipk,
           lu, loc);
    numraf.set(1, 3);
    ARINFO(keyraf, n3, "-AR-", "IN", 2 * n3, 1, 10, {numraf(1), numraf(2), numraf(3)}, ipi, lu,
           loc);
    if (loc != 0) return false;

    // The pair of number num lies at words 2*num - 1 and 2*num, so number 11 uses words 21 and 22.
    // Numbers never packed keep the pair 0 0, which the merge in ARINI1 takes as having no name.
    auto pack = [&](std::string_view nm, std::int32_t num) {
      std::int32_t n1 = 0, n2 = 0;
      dms::NAMPAK(w, nm, 0, n1, n2);
      iarrnm.set(2 * std::int64_t{num} - 1, n1);
      iarrnm.set(2 * std::int64_t{num}, n2);
    };
    for (std::int32_t f = 11; f <= nnames; ++f) {
      const std::string_view nm = declared_name(names, f);
      if (!nm.empty()) pack(nm, f);
    }
    pack("NUMRAF", nnames + 1);
    pack("KEYRAF", nnames + 2);
    pack("IARRNM", n3);
    return dms::DMSIER(w) >= 0;
  }();
  if (!ok) {
    ierr = -1;
    MSGSTO(lu, detail::message("*** ERROR IN ARINIT ***"));
  }
}

// Sets up the in-core tables with ARINIT and then fills them from the file: header first, then key
// records and names into a scratch array, then the merge. ARINIT must come first, since it creates
// the NUMRAF, KEYRAF and IARRNM that are updated here.
void ARINI1(plat::WorkArray& w, std::span<const std::string_view> names, std::int32_t nmaxc,
            std::int32_t nnames, int ludb, int lu, std::int32_t& ierr) {
  std::string detail_text;
  const bool ok = [&] {
    std::vector<std::int32_t> header(kHeaderWords, 0);
    std::int32_t loc = 0;
    ARINIT(w, names, nmaxc, nnames, 0, lu, loc);
    if (loc != 0) return false;

    const plat::IVec hdr = plat::IVec::of(header);
    GTARAF(hdr, hdr.as<float>(), kHeaderWords, kHeaderArray, 1, 0, ludb, lu, loc);
    if (loc != 0) return false;
    if (hdr(kHeaderBase) != kBase) return false;

    const std::int32_t ipn = detail::dms_pointer(w, "NUMRAF");
    const plat::IVec numraf = detail::dms_words(w, "NUMRAF", ipn);
    if (numraf.size() < kHeaderWords) return false;
    // Only the three words from kHeaderA on are taken over. The entry count and record length in
    // core stay those of ARINIT, because KEYRAF is laid out for this program's names and not for
    // the file's.
    for (int k = kHeaderA; k < kHeaderA + 3; ++k) numraf.set(k, hdr(k));

    // The file's record length and number of entries decide the scratch
    // length; both are checked before they size anything.
    const std::int64_t nwf = hdr(kHeaderRecordWords), m = hdr(kHeaderEntries);
    // Each entry needs nwf record words and 2 name words: nwf = 10 and m = 200 give 2400. The
    // product is formed in 64 bits, and once it passes the test below, nwf * m and 2 * m also fit
    // 32 bits.
    const std::int64_t words = (nwf + 2) * m;
    if (nwf < 1 || m < 0 || words > std::numeric_limits<std::int32_t>::max()) {
      std::string t = "Illegal key-record header on file: NW = ";
      t += std::to_string(nwf) + ", entries = " + std::to_string(m);
      detail_text = t;
      return false;
    }
    // The two reads are checked before the scratch array is booked: what
    // the file cannot hold fails as GTARAF's read would.
    const std::int32_t n_records = static_cast<std::int32_t>(nwf * m);
    const std::int32_t n_pairs = static_cast<std::int32_t>(2 * m);
    if (detail::check_read(1, 0, n_records, kKeyRecordArray, ludb) != 0 ||
        detail::check_read(1, 0, n_pairs, kNameArray, ludb) != 0) {
      MSGSTO(lu, detail::message("*** ERROR IN GTARAF ***"));
      return false;
    }
    std::int32_t ips = 0;
    ARBOOK(w, "MSCRA", ips, static_cast<std::int32_t>(words), "SKIP", "IN", lu, loc);
    if (loc != 0) return false;
    const plat::IVec all = w.iwa();
    if (!all.contains(ips, words)) return false;
    const plat::IVec mscra = all.sub(ips, words);
    // The scratch array holds all records first and the name pairs after them; with nwf = 10 and m
    // = 200 the pairs start at word 2001.
    const plat::IVec records = mscra.sub(1, nwf * m);
    const plat::IVec pairs = mscra.sub(nwf * m + 1, 2 * m);
    GTARAF(records, records.as<float>(), n_records, kKeyRecordArray, 1, 0, ludb, lu, loc);
    if (loc != 0) return false;
    GTARAF(pairs, pairs.as<float>(), n_pairs, kNameArray, 1, 0, ludb, lu, loc);
    if (loc != 0) return false;

    // Merge by name: the in-core records are 10 words apart; a file record
    // gives at most its first 10 words.
    const std::int32_t ipk = detail::dms_pointer(w, "KEYRAF");
    const std::int32_t ipi = detail::dms_pointer(w, "IARRNM");
    const plat::IVec keyraf = detail::dms_words(w, "KEYRAF", ipk);
    const plat::IVec iarrnm = detail::dms_words(w, "IARRNM", ipi);
    const std::int64_t take = std::min<std::int64_t>(nwf, 10);
    // Matching goes by name because the file may number its arrays differently from this program.
    // File names that are not declared here are dropped, and declared names the file lacks keep
    // their zero record. Stopping at nnames protects the three book-keeping records that ARINIT
    // wrote.
    for (std::int64_t i = 1; i <= nnames; ++i) {
      if (!iarrnm.contains(2 * i - 1, 2) || !keyraf.contains(10 * (i - 1) + 1, 10)) break;
      const std::int32_t a1 = iarrnm(2 * i - 1), a2 = iarrnm(2 * i);
      if (a1 == 0 && a2 == 0) continue;
      for (std::int64_t j = 1; j <= m; ++j) {
        const std::int32_t f1 = pairs(2 * j - 1), f2 = pairs(2 * j);
        if ((f1 == 0 && f2 == 0) || f1 != a1 || f2 != a2) continue;
        // The two sides have different strides. With nwf = 12, file record 3 starts at word 25 and
        // its words 11 and 12 are dropped, while in-core record 15 starts at word 141. With nwf =
        // 8, words 9 and 10 in core stay 0.
        for (std::int64_t k = 1; k <= take; ++k)
          keyraf.set(10 * (i - 1) + k, records(nwf * (j - 1) + k));
        // The first file entry with the name wins; later duplicates are ignored.
        break;
      }
    }

    ARFREE(w, "MSCRA", "NOCLEAN", lu, loc);
    return loc == 0;
  }();
  if (!ok) {
    ierr = -1;
    MSGSTO(lu, detail::message("*** ERROR IN ARINI1 ***", detail_text));
  }
}

namespace {

// Store codes chosen by each recall instruction. The sets overlap: 4 belongs to structure and
// restart, 5 to structure and result, so such arrays come in with either recall.
constexpr std::int32_t kStructureCodes[] = {1, 4, 5};
constexpr std::int32_t kControlCodes[] = {11};
constexpr std::int32_t kGlobalCodes[] = {13};
constexpr std::int32_t kExclusiveCodes[] = {50};
constexpr std::int32_t kResultCodes[] = {3, 5};
constexpr std::int32_t kRestartCodes[] = {2, 4};

// The book-keeping code is refused even if a list were to name it, so a recall cannot book over
// the arrays that are steering it.
bool selects(std::span<const std::int32_t> codes, std::int32_t code) {
  return code != kBookkeepingStore && std::find(codes.begin(), codes.end(), code) != codes.end();
}

// The store code of key record i (1-based) in records of `nw` words;
// false when the records hold no such word (or are shorter than a key
// record), which ends a walk over them.
bool store_code_of(plat::IVec keyraf, std::int32_t nw, std::int32_t i, std::int32_t& code) {
  // For nw = 10 and i = 11 this is word 104. The product is taken in 64 bits since nw and i come
  // from header words.
  const std::int64_t word4 = std::int64_t{nw} * (i - 1) + 4;
  if (nw < kKeyRecordWords || !keyraf.contains(word4, 1)) return false;
  code = keyraf(word4);
  return true;
}

}  // namespace

// An unknown instruction gives an empty span, which ARRECL reports as an error and recall_words
// treats as selecting nothing. The spans refer to constants of static lifetime, so callers may
// keep them.
std::span<const std::int32_t> recall_store_codes(std::string_view instr) {
  const std::string text = detail::field(instr, 25);
  if (text == kRecallStructure) return kStructureCodes;
  if (text == kRecallControl) return kControlCodes;
  if (text == kRecallGlobal) return kGlobalCodes;
  if (text == kRecallExclusive) return kExclusiveCodes;
  if (text == kRecallResult) return kResultCodes;
  if (text == kRecallRestart) return kRestartCodes;
  return {};
}

bool recalled_on_opening(std::int32_t code) {
  for (std::string_view instr : kOpeningRecalls)
    if (selects(recall_store_codes(instr), code)) return true;
  return false;
}

// Estimates the work-array words that recalling these categories for step istep would take,
// without booking or reading any array. It walks the key records as ARRECL does, but an array
// whose keys cannot be resolved is skipped instead of ending the walk.
std::int64_t recall_words(plat::WorkArray& w, std::span<const std::string_view> instrs,
                          std::int32_t istep, int ludb) {
  const plat::IVec numraf = detail::dms_words(w, "NUMRAF", detail::dms_pointer(w, "NUMRAF"));
  const plat::IVec keyraf = detail::dms_words(w, "KEYRAF", detail::dms_pointer(w, "KEYRAF"));
  if (numraf.size() < kHeaderWords) return 0;
  const std::int32_t nw = numraf(kHeaderRecordWords), n8 = numraf(kHeaderEntries);
  // An upper bound for a believable element count. Adding 1 after the cut at 0 keeps it at least 1
  // even when the size comes back negative, so the clamp below has a valid range.
  const std::int64_t file_words = std::max<std::int64_t>(raf::file_bytes(ludb), 0) / 4 + 1;
  std::int64_t words = 0;
  std::int32_t c = 0;
  for (std::int32_t i = 11; i <= n8 && store_code_of(keyraf, nw, i, c); ++i) {
    // One flag across all instructions counts an array once, even when two of them select its
    // code, as with code 4 under structure and restart.
    bool selected = false;
    for (std::string_view instr : instrs)
      selected = selected || selects(recall_store_codes(instr), c);
    if (!selected) continue;
    char name8[8];
    std::int32_t nch = 0;
    dms::DMSNAM(w, i, 0, name8, nch);
    if (nch <= 0) continue;
    const std::string_view nm(name8, static_cast<std::size_t>(std::min(nch, 8)));
    std::int32_t iraf = 0, itype = 0, nwpe = 0, nelem = 0, icode = 0, s1 = 0, s2 = 0, s3 = 0,
                 ireal = 0, flag = 0;
    char store[4], type[2];
    ARKEYS(w, nm, istep, iraf, itype, nwpe, nelem, icode, s1, s2, s3, ireal, store, type, 0, flag);
    if (flag != 0 || iraf <= 0) continue;
    // Each array is charged one element beyond its length: 1000 elements of 2 words add 2002. The
    // clamps keep a damaged count from inflating the sum or making it negative.
    const std::int64_t per = std::clamp<std::int64_t>(nwpe, 1, 2);
    words += std::clamp<std::int64_t>(nelem, 0, file_words) * per + per;
  }
  return words;
}

// Brings every array of one category into the work array for step istep: find its keys, check the
// read, book the space, read. The first failure ends the recall and lowers ierr by one; arrays
// recalled before it stay booked.
void ARRECL(plat::WorkArray& w, std::string_view instr, std::int32_t istep, int ludb, int lu,
            std::int32_t& ierr) {
  detail::Message msg;
  const std::string text = detail::field(instr, 25);
  [&] {
    std::int32_t loc = 0, ipn = 0, ipk = 0;
    ARPOIN(w, "NUMRAF", ipn, lu, loc);
    ARPOIN(w, "KEYRAF", ipk, lu, loc);
    // Views are taken only when both pointers were found; otherwise they are empty and the test
    // below leaves before they are used.
    const plat::IVec numraf = loc == 0 ? detail::dms_words(w, "NUMRAF", ipn) : plat::IVec();
    const plat::IVec keyraf = loc == 0 ? detail::dms_words(w, "KEYRAF", ipk) : plat::IVec();
    const std::string no_name = "Occured during recall  of: ";
    if (loc != 0 || numraf.size() < kHeaderWords) {
      msg = detail::message("*** ERROR IN ARRECL ***", no_name + std::string(8, ' '));
      ierr -= 1;
      return;
    }
    const std::int32_t nw = numraf(kHeaderRecordWords), n8 = numraf(kHeaderEntries);

    const std::span<const std::int32_t> codes = recall_store_codes(text);
    if (codes.empty()) {
      msg = detail::message("*** ERROR IN ARRECL ***", "Unknown Instruction      : " + text);
      ierr -= 1;
      return;
    }

    std::int32_t c = 0;
    // The walk ends at the in-core entry count, or earlier if KEYRAF is too short to hold the next
    // record.
    for (std::int32_t i = 11; i <= n8 && store_code_of(keyraf, nw, i, c); ++i) {
      if (!selects(codes, c)) continue;
      char name8[8];
      std::int32_t nch = 0;
      dms::DMSNAM(w, i, 0, name8, nch);
      if (nch <= 0) continue;
      const std::string_view nm(name8, static_cast<std::size_t>(std::min(nch, 8)));

      std::int32_t iraf = 0, itype = 0, nwpe = 0, nelem = 0, icode = 0;
      std::int32_t s1 = 0, s2 = 0, s3 = 0, ireal = 0, ip = 0;
      char store[4], type[2];
      ARKEYS(w, nm, istep, iraf, itype, nwpe, nelem, icode, s1, s2, s3, ireal, store, type, lu,
             loc);
      if (loc != 0) {
        msg = detail::message("*** ERROR IN ARRECL ***");
        ierr -= 1;
        return;
      }
      // File number 0 means there is nothing to read for this step, so the array is passed over
      // without being booked.
      if (iraf == 0) continue;
      // The read is checked before booking, so a length the file cannot supply does not claim
      // space in the work array.
      if (detail::check_read(itype, ireal, nelem, iraf, ludb) != 0) {
        msg = detail::message("*** ERROR IN ARRECL ***", no_name + detail::field(nm, 8));
        ierr -= 1;
        return;
      }
      // store and type are bare character arrays filled by ARKEYS, so their lengths are given
      // explicitly. ip receives the position that the read below writes to.
      ARBOOK(w, nm, ip, nelem, std::string_view(store, 4), std::string_view(type, 2), lu, loc);
      if (loc != 0) {
        msg = detail::message("*** ERROR IN ARRECL ***");
        ierr -= 1;
        return;
      }
      bool fits = true;
      const std::int32_t st = detail::read_into(w, itype, ireal, ip, nelem, iraf, ludb, fits);
      // A failed read and a booked range too small for the data are separate outcomes, and both
      // must be tested before the array counts as recalled.
      if (st != 0 || !fits) {
        msg = detail::message("*** ERROR IN ARRECL ***", no_name + detail::field(nm, 8));
        ierr -= 1;
        return;
      }
    }
  }();
  if (ierr < 0) MSGSTO(lu, msg);
}

}  // namespace keldar::rdb
