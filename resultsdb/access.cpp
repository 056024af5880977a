// Array access layer: codes, the PERLOX number rule, lookups by name and
// the key records.
#include "resultsdb/access.h"

#include <algorithm>
#include <limits>

#include "dms/dms.h"
#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"
#include "resultsdb/access_internal.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::rdb {

namespace detail {

// Banner and detail share one budget of kMsgLen characters, with one position held back between
// them. A banner of kMsgLen - 1 characters therefore leaves an empty detail, and a full one skips
// the branch, which keeps the subtraction from wrapping below zero.
Message message(std::string_view banner, std::string_view detail) {
  Message m;
  m.banner = std::string(banner.substr(0, kMsgLen));
  if (!detail.empty() && m.banner.size() < kMsgLen)
    m.detail = std::string(detail.substr(0, kMsgLen - m.banner.size() - 1));
  return m;
}

// The result is a view into the caller's text and must not outlive it. A name of blanks only
// becomes empty. Tabs and other white space are kept.
std::string_view cut(std::string_view name) {
  // The text up to its last non-blank (LASTNB), by a plain backward scan:
  // names are short.
  std::size_t n = name.size();
  while (n > 0 && name[n - 1] == ' ') --n;
  return name.substr(0, n);
}

// Returns an owned copy of exactly n characters, cut or blank-padded. This is how codes are
// brought to a fixed width before they are compared.
std::string field(std::string_view text, std::size_t n) {
  std::string f(text.substr(0, std::min(n, text.size())));
  f.resize(n, ' ');
  return f;
}

// The size of the span sets the width: longer text is cut and the rest is filled with blanks, with
// no terminating zero.
void put_text(std::span<char> out, std::string_view text) {
  std::size_t k = 0;
  for (; k < out.size() && k < text.size(); ++k) out[k] = text[k];
  for (; k < out.size(); ++k) out[k] = ' ';
}

std::int32_t dms_pointer(plat::WorkArray& w, std::string_view name) {
  return dms::DMSPTR(w, name, 0);
}

plat::IVec words_at(const plat::WorkArray& w, std::int32_t ip, std::int32_t d, std::int32_t s) {
  // An empty view stands for anything that cannot be read as words: no valid pointer, a negative
  // dimension, an element size other than 1, or a range outside the work array. Callers detect it
  // by its size.
  if (ip < 1 || d < 0 || s != 1) return {};
  const plat::IVec all = w.iwa();
  if (!all.contains(ip, d)) return {};
  return all.sub(ip, d);
}

plat::IVec dms_words(plat::WorkArray& w, std::string_view name, std::int32_t ip) {
  return words_at(w, ip, dms::DMSINF(w, name, 1), dms::DMSINF(w, name, 2));
}

}  // namespace detail

using detail::cut;

// ---------------------------------------------------------------------
// Codes.

namespace {

struct StoreEntry {
  std::string_view text;
  std::int32_t code;
};

// Codes 4 and 5 have two spellings each, and code 0 has two texts. Going from text to code and
// back through store_text therefore turns "RS+S" into "S+RS" and "SCRA" into "SKIP".
constexpr StoreEntry kStores[] = {
    {"SKIP", 0}, {"SCRA", 0}, {"STRU", 1},  {"REST", 2},  {"POST", 3},  {"S+RS", 4},  {"RS+S", 4},
    {"S+PO", 5}, {"PO+S", 5}, {"CTRL", 11}, {"GLOB", 13}, {"EXCL", 50}, {"-AR-", 51},
};

}  // namespace

std::int32_t store_code(std::string_view store) {
  // Text beyond four characters is ignored and shorter text is padded. No entry of the table
  // contains a blank, so a shorter text gives -1. Case matters.
  const std::string f = detail::field(store, 4);
  for (const StoreEntry& e : kStores)
    if (f == e.text) return e.code;
  return -1;
}

std::string_view store_text(std::int32_t code) {
  switch (code) {
    case 0: return "SKIP";
    case 1: return "STRU";
    case 2: return "REST";
    case 3: return "POST";
    case 4: return "S+RS";
    case 5: return "S+PO";
    case 11: return "CTRL";
    case 13: return "GLOB";
    case 50: return "EXCL";
    case 51: return "-AR-";
    default: return "????";
  }
}

// "DP" and "RE" share type code 3 and two words per element; only the real flag tells them apart,
// so type_text needs both values. On failure real is already 0, while code and nwpe keep what the
// caller had.
bool type_info(std::string_view type, std::int32_t& code, std::int32_t& nwpe, std::int32_t& real) {
  const std::string f = detail::field(type, 2);
  real = 0;
  if (f == "IN") {
    code = 1, nwpe = 1;
  } else if (f == "SP") {
    code = 2, nwpe = 1;
  } else if (f == "DP") {
    code = 3, nwpe = 2;
  } else if (f == "RE") {
    code = 3, nwpe = 2, real = 1;
  } else {
    return false;
  }
  return true;
}

std::string_view type_text(std::int32_t code, std::int32_t real) {
  switch (code) {
    case 1: return "IN";
    case 2: return "SP";
    case 3: return real != 0 ? "RE" : "DP";
    default: return "??";
  }
}

bool stored_in_structure(std::int32_t code) {
  return code == 1 || code == 4 || code == 5 || code == 11 || code == 13 || code == 50 ||
         code == kBookkeepingStore;
}
bool stored_as_post(std::int32_t code) { return code == 3 || code == 5; }
bool stored_as_restart(std::int32_t code) { return code == 2 || code == 4; }

// The file is numbered as a structure part after base, then a numbers, then b post and c restart
// numbers for each step. With base 100, a 10, b 3, c 2 and step 3, the earlier steps take 5 * 2 =
// 10 numbers. Post serial 2 is then 100 + 10 + 10 + 2 = 122, and restart serial 1 is 120 + 3 + 1 =
// 124. Structure serial 2 is 102 and does not depend on the step.
std::int32_t raf_number(std::int64_t base, std::int64_t a, std::int64_t b, std::int64_t c,
                        std::int32_t code, std::int64_t ser_stru, std::int64_t ser_post,
                        std::int64_t ser_rest, std::int64_t step) {
  // Every sum and product is checked, so any 64-bit inputs are safe (32-bit
  // inputs, as in the key records, never overflow).
  std::int64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum) || __builtin_add_overflow(sum, c, &sum)) return 0;
  // A layout whose counts add up to nothing has no array to number, so the result is 0 for all
  // store codes.
  if (sum <= 0) return 0;
  const bool per_step = stored_as_post(code) || stored_as_restart(code);
  std::int64_t r = 0;
  // Codes 4 and 5 belong to the structure class and to a per-step class. The step decides: from 1
  // on they are numbered per step, and at 0 or below by their structure serial.
  if (step >= 1 && per_step) {
    std::int64_t per_step = 0, steps = 0;
    if (__builtin_add_overflow(b, c, &per_step) ||
        __builtin_mul_overflow(per_step, step - 1, &steps) || __builtin_add_overflow(base, a, &r) ||
        __builtin_add_overflow(r, steps, &r))
      return 0;
    if (stored_as_post(code)) {
      if (__builtin_add_overflow(r, ser_post, &r)) return 0;
    } else {
      // Within a step the restart arrays come after the post arrays, hence the extra b.
      if (__builtin_add_overflow(r, b, &r) || __builtin_add_overflow(r, ser_rest, &r)) return 0;
    }
  } else if (stored_in_structure(code) && (step <= 0 || !per_step)) {
    if (__builtin_add_overflow(base, ser_stru, &r)) return 0;
  } else {
    // Reached by code 0, by codes outside the table, and by the purely per-step codes 2 and 3 when
    // the step is below 1.
    return 0;
  }
  // A number beyond 32 bits lies on no file: it is kept at the nearest
  // 32-bit value, which the reader refuses like any number outside the
  // file's range (as it refuses a negative one).
  constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::clamp(r, lo, hi));
}

// ---------------------------------------------------------------------
// Lookups.

namespace {

enum class Status { Ok, NotAllocated, Released, DmsFailed };

// The status decision shared by ARGTIP and ARPOIN.
Status array_status(plat::WorkArray& w, std::string_view name, std::int32_t& p, std::int32_t& d,
                    std::int32_t& s) {
  d = dms::DMSINF(w, name, 1);
  s = dms::DMSINF(w, name, 2);
  const std::int32_t a = dms::DMSINF(w, name, 3);
  // This test comes before the one on a, so an entry with size 10 and dimension 0 counts as not
  // allocated even when a is 0 too.
  if (s == 10 && d == 0) return Status::NotAllocated;
  if (a == 0) return Status::Released;
  // p is assigned only once both tests above have passed. For the first two failures the caller's
  // value survives; after a DMS failure p holds what DMSPTR returned.
  p = dms::DMSPTR(w, name, 0);
  if (dms::DMSIER(w) < 0) return Status::DmsFailed;
  return Status::Ok;
}

// For DmsFailed only the banner is written here, as neither text describes that case.
void status_message(int lu, std::string_view banner, Status st, std::string_view name) {
  txt::error_banner(lu, banner);
  if (st == Status::NotAllocated)
    plat::write(lu, "/,2X,'*** Array not allocated : ',A,/,/", {name});
  else if (st == Status::Released)
    plat::write(lu, "/,2X,'*** Array is released   : ',A,/,/", {name});
}

}  // namespace

std::int32_t ARGTIP(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr) {
  const std::string_view nm = cut(name);
  std::int32_t p = 0, d = 0, s = 0;
  const Status st = array_status(w, nm, p, d, s);
  if (st == Status::Ok) return p;
  // lu only controls the message. The flag is lowered in any case, so a caller with a low unit
  // still learns of the failure. For an array not allocated or released, the value returned is the
  // initial 0.
  if (lu > 5) status_message(lu, "*** ERROR IN ARGTIP ***", st, nm);
  ierr -= 1;
  return p;
}

namespace {

// ARPOIN; on success d and s are the array's DMS dimension and element size.
bool arpoin(plat::WorkArray& w, std::string_view name, std::int32_t& ip, int lu, std::int32_t& ierr,
            std::int32_t& d, std::int32_t& s) {
  const std::string_view nm = cut(name);
  std::int32_t p = ip;
  const Status st = array_status(w, nm, p, d, s);
  // ip is left as the caller had it when the array is not allocated or released. arkeys relies on
  // this: its pointers start at 0 and then give empty views.
  if (st == Status::Ok || st == Status::DmsFailed) ip = p;
  if (st == Status::Ok) return true;
  status_message(lu, "*** ERROR IN ARPOIN ***", st, nm);
  ierr -= 1;
  return false;
}

}  // namespace

void ARPOIN(plat::WorkArray& w, std::string_view name, std::int32_t& ip, int lu,
            std::int32_t& ierr) {
  std::int32_t d = 0, s = 0;
  arpoin(w, name, ip, lu, ierr, d, s);
}

void ARNUMB(plat::WorkArray& w, std::string_view name, std::int32_t& num, int lu,
            std::int32_t& ierr) {
  // num is assigned before the error test, so it changes on failure too. An unknown name gives 0
  // without lowering the flag, and callers must test for 0 themselves, as ARSIZE and arkeys do.
  num = dms::DMSNUM(w, cut(name), 0);
  if (dms::DMSIER(w) < 0) {
    txt::error_banner(lu, "*** ERROR IN ARNUMB ***");
    ierr -= 1;
  }
}

namespace {

// The key-record table and header after successful lookups; nw and n8 are
// the header's words 7 and 8. False when they cannot be used safely.
struct Books {
  // Views of the two book-keeping arrays. nw and n8 stay 0 until usable() has read them, and with
  // nw at 0 record_ok refuses every number, so usable() has to come first.
  plat::IVec numraf, keyraf;
  std::int32_t nw = 0, n8 = 0;
  // Word k (1..10) of record `num`, or nothing when it lies outside KEYRAF.
  bool record_ok(std::int32_t num) const {
    // A spacing below 10 words would make neighbouring records overlap. The product below is taken
    // in 64 bits, so a large number from the file cannot wrap into range. With nw 10, record 11
    // covers words 101 to 110.
    if (num < 11 || nw < 10) return false;
    const std::int64_t first = std::int64_t{nw} * (num - 1) + 1;
    return keyraf.contains(first, 10);
  }
  std::int64_t at(std::int32_t num, int k) const { return std::int64_t{nw} * (num - 1) + k; }
  bool usable() {
    // The size is tested before words 7 and 8 are read. An empty view from words_at fails here.
    if (numraf.size() < kHeaderWords || keyraf.size() < 1) return false;
    nw = numraf(7);
    n8 = numraf(8);
    return true;
  }
};

bool books(plat::WorkArray& w, std::int32_t ipn, std::int32_t ipk, Books& b) {
  b.numraf = detail::dms_words(w, "NUMRAF", ipn);
  b.keyraf = detail::dms_words(w, "KEYRAF", ipk);
  return b.usable();
}

}  // namespace

std::int32_t ARSIZE(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr) {
  // loc collects the failures of the three lookups, so ierr drops by one however many of them
  // fail. Each failing lookup still writes its own banner ahead of the one for ARSIZE.
  std::int32_t loc = 0, num = 0, ipn = 0, ipk = 0;
  ARNUMB(w, name, num, lu, loc);
  ARPOIN(w, "NUMRAF", ipn, lu, loc);
  ARPOIN(w, "KEYRAF", ipk, lu, loc);
  Books b;
  // The order matters: books() fills b, including nw, before record_ok uses it, and neither runs
  // after a failed lookup or for an unknown name.
  if (loc != 0 || num == 0 || !books(w, ipn, ipk, b) || !b.record_ok(num)) {
    txt::error_banner(lu, "*** ERROR IN ARSIZE ***");
    ierr -= 1;
    return 0;
  }
  return b.keyraf(b.at(num, 3));
}

namespace detail {

// Finds the number of the array, then the two book-keeping tables, then reads the record and
// derives iraf from it. A positive known_num skips the number lookup. tables, when given, receives
// the pointers and views so that the caller need not look them up again.
void arkeys(plat::WorkArray& w, std::string_view name, std::int32_t istep, std::int32_t& iraf,
            std::int32_t& itype, std::int32_t& nwpe, std::int32_t& nelem, std::int32_t& icode,
            std::int32_t& iser1, std::int32_t& iser2, std::int32_t& iser3, std::int32_t& ireal,
            std::span<char> store, std::span<char> type, int lu, std::int32_t& ierr,
            std::int32_t known_num, KeyTables* tables) {
  std::int32_t loc = 0, num = known_num;
  if (num > 0) {
    // DMSNUM has just given this number for this name: asking again would
    // give it again, with no report; only the error count is tested.
    if (dms::DMSIER(w) < 0) {
      txt::error_banner(lu, "*** ERROR IN ARNUMB ***");
      loc -= 1;
    }
  } else {
    ARNUMB(w, name, num, lu, loc);
  }
  std::int32_t loc2 = 0, ipn = 0, ipk = 0;
  Books b;
  bool found = false;
  if (loc == 0 && num != 0) {
    // Failures of these two lookups only print; the record is read only
    // when both pointers address the book-keeping arrays.
    std::int32_t dn = 0, sn = 0, dk = 0, sk = 0;
    // Errors go to loc2, which is not tested below. What decides is whether usable views result,
    // through found.
    const bool okn = arpoin(w, "NUMRAF", ipn, lu, loc2, dn, sn);
    const bool okk = arpoin(w, "KEYRAF", ipk, lu, loc2, dk, sk);
    if (okn && okk) {
      // Both lookups succeeded: their dimensions and sizes are those a
      // second query would give.
      b.numraf = words_at(w, ipn, dn, sn);
      b.keyraf = words_at(w, ipk, dk, sk);
      found = b.usable();
    } else {
      // At least one lookup failed. A pointer still at 0 yields an empty view and found stays
      // false, but one set despite a DMS failure is tried with freshly queried dimensions.
      found = books(w, ipn, ipk, b);
    }
    // tables is filled before the record itself is checked, so it can be set even when the call
    // then fails for this array. It is untouched when either lookup failed.
    if (tables != nullptr && okn && okk && found) {
      tables->ipn = ipn;
      tables->ipk = ipk;
      tables->numraf = b.numraf;
      tables->keyraf = b.keyraf;
    }
  }
  // No output describing the record has been assigned up to here, which is what keeps them
  // unchanged on failure.
  if (loc != 0 || num == 0 || !found || !b.record_ok(num)) {
    txt::error_banner(lu, "*** ERROR IN ARKEYS ***");
    ierr -= 1;
    return;
  }
  itype = b.keyraf(b.at(num, 1));
  nwpe = b.keyraf(b.at(num, 2));
  nelem = b.keyraf(b.at(num, 3));
  icode = b.keyraf(b.at(num, 4));
  iser1 = b.keyraf(b.at(num, 5));
  iser2 = b.keyraf(b.at(num, 6));
  iser3 = b.keyraf(b.at(num, 7));
  ireal = b.keyraf(b.at(num, 8));
  // The header words are BASE, A, B and C, followed by the structure, post and restart serials in
  // the order the record holds them.
  iraf = raf_number(b.numraf(10), b.numraf(4), b.numraf(5), b.numraf(6), icode, iser1, iser2, iser3,
                    istep);
  put_text(type, type_text(itype, ireal));
  put_text(store, store_text(icode));
}

}  // namespace detail

void ARKEYS(plat::WorkArray& w, std::string_view name, std::int32_t istep, std::int32_t& iraf,
            std::int32_t& itype, std::int32_t& nwpe, std::int32_t& nelem, std::int32_t& icode,
            std::int32_t& iser1, std::int32_t& iser2, std::int32_t& iser3, std::int32_t& ireal,
            std::span<char> store, std::span<char> type, int lu, std::int32_t& ierr) {
  // The 0 makes the helper look the number up by name, and the null pointer means that no tables
  // are handed back.
  detail::arkeys(w, name, istep, iraf, itype, nwpe, nelem, icode, iser1, iser2, iser3, ireal, store,
                 type, lu, ierr, 0, nullptr);
}

namespace {

// The two checks of ARINFO and ARUPDA, array type first; writes the
// routine's banner and its lines, the last one `leaving`, on failure.
bool check_codes(std::string_view banner, std::string_view leaving, std::string_view store,
                 std::string_view type, std::int32_t& tcode, std::int32_t& real,
                 std::int32_t& scode, int lu) {
  // The words per element found here are dropped, since the callers write the nwpe they were
  // given. When the store text is the one that fails, tcode and real have already been set, so
  // they are valid only on a true result.
  std::int32_t nwpe_of_type = 0;
  if (!type_info(type, tcode, nwpe_of_type, real)) {
    txt::error_banner(lu, banner);
    plat::write(lu, "6X,'UNKNOWN ARRAY-TYPE:',A,/,6X,A,/,/,/", {detail::field(type, 2), leaving});
    return false;
  }
  scode = store_code(store);
  if (scode < 0) {
    txt::error_banner(lu, banner);
    plat::write(lu, "6X,'UNKNOWN STORE-INFO:',A,/,6X,A,/,/,/", {detail::field(store, 4), leaving});
    return false;
  }
  return true;
}

// Record `num` of the table (10 words from nw·(num − 1) + 1) lies inside it.
bool record_fits(plat::IVec keyraf, std::int32_t num, std::int32_t nw) {
  // Unlike Books::record_ok, this accepts numbers from 1 and any positive spacing, as long as ten
  // words fit in the table.
  if (num < 1 || nw < 1) return false;
  return keyraf.contains(std::int64_t{nw} * (num - 1) + 1, 10);
}

}  // namespace

void ARINFO(plat::IVec keyraf, std::int32_t num, std::string_view store, std::string_view type,
            std::int32_t nelem, std::int32_t nwpe, std::int32_t nw, std::array<std::int32_t, 3> ser,
            std::int32_t ip, int lu, std::int32_t& ierr) {
  std::int32_t tcode = 0, real = 0, scode = 0;
  if (!check_codes("*** ERROR IN ARINFO ***", "LEAVING ARINFO", store, type, tcode, real, scode,
                   lu)) {
    ierr -= 1;
    return;
  }
  // Both checks come before the first set, so a failing call leaves no half-written record.
  if (!record_fits(keyraf, num, nw)) {
    txt::error_banner(lu, "*** ERROR IN ARINFO ***");
    ierr -= 1;
    return;
  }
  const std::int64_t r = std::int64_t{nw} * (num - 1);
  keyraf.set(r + 1, tcode);
  keyraf.set(r + 2, nwpe);
  keyraf.set(r + 3, nelem);
  keyraf.set(r + 4, scode);
  // With code 0 the serials are not written, and words 5 to 7 keep their former contents. Readers
  // must look at the store code before using them.
  if (scode != 0) {
    keyraf.set(r + 5, ser[0]);
    keyraf.set(r + 6, ser[1]);
    keyraf.set(r + 7, ser[2]);
  }
  keyraf.set(r + 8, real);
  // The text is compared, not the code, because "SKIP" and "SCRA" both have code 0. Only a scratch
  // array leaves the pointer word as it was.
  if (detail::field(store, 4) != "SCRA") keyraf.set(r + 10, ip);
}

void ARUPDA(plat::IVec keyraf, std::int32_t num, std::string_view store, std::string_view type,
            std::int32_t nelem, std::int32_t nwpe, std::int32_t nw, std::int32_t ip, int lu,
            std::int32_t& ierr) {
  std::int32_t tcode = 0, real = 0, scode = 0;
  if (!check_codes("*** ERROR IN ARUPDA ***", "LEAVING ARUPDA", store, type, tcode, real, scode,
                   lu)) {
    ierr -= 1;
    return;
  }
  if (!record_fits(keyraf, num, nw)) {
    txt::error_banner(lu, "*** ERROR IN ARUPDA ***");
    ierr -= 1;
    return;
  }
  const std::int64_t r = std::int64_t{nw} * (num - 1);
  // The decision rests on the store code already in the record, not on the store argument. For a
  // stored array the type, serials and code stay, since its place on the file is derived from
  // them. The argument texts must be valid even so, because check_codes has run before.
  if (keyraf(r + 4) != 0) {
    keyraf.set(r + 3, nelem);
    keyraf.set(r + 10, ip);
    return;
  }
  keyraf.set(r + 1, tcode);
  keyraf.set(r + 2, nwpe);
  keyraf.set(r + 3, nelem);
  // The code stays 0 whatever store says: booking again with "POST" does not turn an unstored
  // array into a stored one, which would have no serials.
  keyraf.set(r + 4, 0);
  keyraf.set(r + 8, real);
  if (detail::field(store, 4) != "SCRA") keyraf.set(r + 10, ip);
}

void MSGSTO(int lu, std::string_view text) {
  if (lu > 0) plat::unit_write(lu, txt::trimmed(text));
}

void MSGSTO(int lu, const detail::Message& message) {
  if (lu <= 0) return;
  {
    // The banner frames the failure; the detail says what it is.
    plat::Framing frame(message.banner);
    // The banner loses its trailing blanks only when it stands alone. With a detail to follow, it
    // is written as stored.
    plat::unit_write(lu, message.detail.empty() ? txt::trimmed(message.banner)
                                                : std::string_view(message.banner));
  }
  if (!message.detail.empty()) plat::unit_write(lu, txt::trimmed(message.detail));
}

void UPCASE(std::span<char> text) {
  // Tests the letter range directly, so the result does not depend on the locale, and bytes
  // outside a to z, such as those of accented letters, pass unchanged.
  for (char& ch : text)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
}

}  // namespace keldar::rdb
