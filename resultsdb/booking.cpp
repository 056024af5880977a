// Array booking, recall from the results file, clearing, release and copy.
#include "resultsdb/booking.h"

#include <algorithm>
#include <string>

#include "dms/dms.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/access_internal.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::rdb {

using detail::cut;

namespace detail {

// The switch pairs type code and real flag with a reader just as read_into does: 1 is GIN, 2 is
// GRE, 3 with flag 1 is GRD and 3 with another flag is GDP. The two must change together, or this
// check would vouch for a reader other than the one that later moves the data.
std::int32_t check_read(std::int32_t itype, std::int32_t ireal, std::int32_t n, std::int32_t iraf,
                        int ludb) {
  raf::Reader reader = raf::Reader::GIN;
  switch (itype) {
    case 1: break;
    case 2: reader = raf::Reader::GRE; break;
    case 3: reader = ireal == 1 ? raf::Reader::GRD : raf::Reader::GDP; break;
    // A 0 here looks like a passed check, so ARREC1 goes on to book such an array and read_into
    // then leaves it unread.
    default: return 0;
  }
  std::int32_t st = 0;
  raf::check_read(reader, n, iraf, ludb, st);
  return st;
}

// The type code chooses the view of the work array, and ip counts elements of that view, not
// 4-byte words. Each case returns the reader's status itself; a case that breaks out of the switch
// has found that the stretch does not fit.
std::int32_t read_into(plat::WorkArray& w, std::int32_t itype, std::int32_t ireal, std::int32_t ip,
                       std::int32_t n, std::int32_t iraf, int ludb, bool& fits) {
  fits = true;
  std::int32_t st = 0;
  // A negative n asks for an empty stretch, so forming the view cannot go wrong; the reader still
  // receives n itself.
  const std::int64_t count = std::max<std::int32_t>(n, 0);
  switch (itype) {
    case 1: {
      const plat::IVec v = w.iwa();
      if (!v.contains(ip, count)) break;
      raf::RAFGIN(v.sub(ip, count), n, iraf, ludb, st);
      return st;
    }
    case 2: {
      const plat::RVec v = w.rwa();
      if (!v.contains(ip, count)) break;
      raf::RAFGRE(v.sub(ip, count), n, iraf, ludb, st);
      return st;
    }
    case 3: {
      const plat::DVec v = w.dwa();
      if (!v.contains(ip, count)) break;
      if (ireal == 1)
        raf::RAFGRD(v.sub(ip, count), n, iraf, ludb, st);
      else
        raf::RAFGDP(v.sub(ip, count), n, iraf, ludb, st);
      return st;
    }
    default: return 0;
  }
  // Reached only through the breaks above, when the elements from ip on leave the view.
  fits = false;
  return 0;
}

}  // namespace detail

namespace {

// The serial counters a store info counts in (header words 1, 2, 3).
void count_serials(plat::IVec numraf, std::string_view store) {
  // The three tests are independent, so a store code that belongs to two classes raises two
  // counters.
  const std::int32_t code = store_code(store);
  if (stored_in_structure(code)) numraf.set(1, numraf(1) + 1);
  if (stored_as_post(code)) numraf.set(2, numraf(2) + 1);
  if (stored_as_restart(code)) numraf.set(3, numraf(3) + 1);
}

}  // namespace

namespace detail {

// The steps run in a lambda called on the spot, so that each early return still reaches the one
// message write at the end. ierr is lowered, not set: a negative value brought in by the caller
// stays and leads to a message too.
void arbook(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t nelem,
            std::string_view store, std::string_view type, int lu, std::int32_t& ierr,
            const KeyTables* tables, std::int32_t known_num) {
  detail::Message msg;
  const std::string_view nm = cut(name);
  auto fail = [&](std::string_view detail_text = {}) {
    msg = detail::message("*** ERROR IN ARBOOK ***", detail_text);
    ierr -= 1;
  };
  [&] {
    // 1. The book-keeping arrays.
    plat::IVec numraf, keyraf;
    if (tables != nullptr) {
      numraf = tables->numraf;
      keyraf = tables->keyraf;
    } else {
      const std::int32_t ipn = detail::dms_pointer(w, "NUMRAF");
      const std::int32_t ipk = detail::dms_pointer(w, "KEYRAF");
      numraf = detail::dms_words(w, "NUMRAF", ipn);
      keyraf = detail::dms_words(w, "KEYRAF", ipk);
    }
    // KeyTables does not carry IARRNM, so it is looked up on both paths. Its size is tested in
    // either numbering mode, though only implicit numbering writes to it below.
    const std::int32_t ipi = detail::dms_pointer(w, "IARRNM");
    const plat::IVec iarrnm = detail::dms_words(w, "IARRNM", ipi);

    // 2. Words per element; an unknown type is reported with the record.
    std::int32_t tcode = 0, nwpe = 1, real = 0;
    if (!type_info(type, tcode, nwpe, real)) nwpe = 1;

    // 3. Numbering mode.
    const std::int32_t mode = dms::DMSMOD(w);
    const bool implicit = mode == 1 || mode == 11;
    const bool explicit_numbers = mode == 2 || mode == 12;
    if (!implicit && !explicit_numbers) {
      fail(std::string("DMS not prepared for Name Option  \nOccured during booking of: ") +
           std::string(nm));
      return;
    }
    // Without the book-keeping arrays (the DMS has reported why) nothing
    // can be booked.
    if (numraf.size() < kHeaderWords || keyraf.size() < 1 || iarrnm.size() < 1) {
      fail();
      return;
    }
    // Words per key record. The record of array num starts at word nw * (num - 1) + 1 of KEYRAF:
    // with nw = 10, array 12 starts at word 111.
    const std::int32_t nw = numraf(7);

    // 4. What the DMS knows of the name.
    // By number (tables of slots 6, 7, 8) when the number is known; an
    // empty name, which DMSNUM matches to an unnamed number, is asked by
    // name as always (the DMS knows no array of that name).
    const bool by_number = known_num > 0 && !nm.empty();
    // Code 1 asks for the dimension, 2 for the element size and 3 for the word address; adding 5
    // turns them into slots 6, 7 and 8.
    auto info = [&](std::int32_t code) {
      return by_number ? dms::MCMGET(w, 5 + code, known_num) : dms::DMSINF(w, nm, code);
    };
    std::int32_t d = info(1);
    std::int32_t s = info(2);
    // The word address, asked once: nothing changes it before step 6.
    std::int32_t a = 0;
    // Both branches bring the DMS's answer for a name without a definition down to s = 0. That
    // value skips the tests for existing arrays and is later needed, with an empty record, for a
    // new key record to be made.
    if (explicit_numbers) {
      a = info(3);
      if (d == 0 && a <= 0 && s == 10) s = 0;
    } else if (d == -1 && s == -1) {
      d = s = 0;
    }

    // 5./6. New, defined without storage, or stored.
    bool redefine = false;
    if (s > 0) {
      // With implicit numbers the address has not been asked for yet.
      if (!explicit_numbers) a = info(3);
      if (s != nwpe) {
        fail(std::string("Re-allocatng with new data-type for array: ") + std::string(nm));
        return;
      }
      // The length must match only when there is storage. A definition without storage may take a
      // new length, but not a new element size.
      if (a > 0) {
        if (d != nelem) {
          fail(std::string("Re-allocatng with new lengthfor array: ") + std::string(nm));
          return;
        }
        // The key record is not touched on this path, so a store info that differs from the one
        // recorded has no effect here.
        ip = dms::DMSPTR(w, nm, 0);
        if (dms::DMSIER(w) < 0) fail();
        return;
      }
      redefine = true;
    }

    // 7. Free space, in 64-bit words.
    const std::int64_t free_words = std::int64_t{dms::DMSSTA(w, 5)} - dms::DMSSTA(w, 4) + 1;
    if (std::int64_t{nelem} * nwpe > free_words) {
      fail(std::string("Insufficient space for array ") + std::string(nm));
      return;
    }

    // 8. Define and reserve.
    std::int32_t num = 0;
    // The order of the two calls matters. With explicit numbers, or for a name already defined,
    // the number exists and the definition must land on it; otherwise the definition is made with
    // number 0 and DMSNUM then tells which number the name got.
    if (explicit_numbers || redefine) {
      num = dms::DMSNUM(w, nm, 0);
      dms::DMSDEF(w, nm, num, nelem, nwpe, 0);
    } else {
      dms::DMSDEF(w, nm, 0, nelem, nwpe, 0);
      num = dms::DMSNUM(w, nm, 0);
    }
    ip = dms::DMSPTR(w, nm, 0);
    // No status is tested between the calls above, so this is the one place where a failed
    // definition or reservation stops the booking before the key record is written.
    if (dms::DMSIER(w) < 0) {
      fail();
      return;
    }

    // 9./10. The key record.
    const bool record_fits = num >= 1 && keyraf.contains(std::int64_t{nw} * (num - 1) + 1, 1);
    const bool fresh = record_fits && keyraf(std::int64_t{nw} * (num - 1) + 1) == 0;
    std::int32_t loc = 0;
    if (fresh && s == 0) {
      if (implicit) {
        std::int32_t n1 = 0, n2 = 0;
        dms::NAMPAK(w, nm, 0, n1, n2);
        // Each name takes two words of IARRNM: array 12 has words 23 and 24. The pair is tested as
        // a whole before either word is set.
        if (!iarrnm.contains(2 * std::int64_t{num} - 1, 2)) {
          fail();
          return;
        }
        iarrnm.set(2 * std::int64_t{num} - 1, n1);
        iarrnm.set(2 * std::int64_t{num}, n2);
      }
      // The counters go up first because ARINFO takes their new values as the serials of the
      // record: a post counter of 6 becomes 7, and 7 is handed over.
      count_serials(numraf, store);
      ARINFO(keyraf, num, store, type, nelem, nwpe, nw, {numraf(1), numraf(2), numraf(3)}, ip, lu,
             loc);
      if (loc != 0) {
        fail();
        return;
      }
      // Only the path of a new record can clear the storage. An array whose record already existed
      // takes the update below and is not cleared by this routine.
      if (dms::DMSSTA(w, 3) == 0) {
        ARZERO(w, nm, lu, loc);
        if (loc != 0) fail();
      }
      return;
    }
    // No serials are handed over and no counter is raised, since the array was counted when its
    // record was made.
    ARUPDA(keyraf, num, store, type, nelem, nwpe, nw, ip, lu, loc);
    if (loc != 0) fail();
  }();
  if (ierr < 0) MSGSTO(lu, msg);
}

}  // namespace detail

void ARBOOK(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t nelem,
            std::string_view store, std::string_view type, int lu, std::int32_t& ierr) {
  detail::arbook(w, name, ip, nelem, store, type, lu, ierr, nullptr, 0);
}

// The order is number, key record, check against the file, booking, read. A fault up to the check
// leaves the work array unbooked; a fault in the read itself comes after the booking, so the array
// stays booked and ip is set.
void ARREC1(plat::WorkArray& w, std::string_view name, std::int32_t& ip, std::int32_t istep,
            int ludb, int lu, std::int32_t& ierr) {
  detail::Message msg;
  const std::string_view nm = cut(name);
  auto not_read = [nm] { return std::string("Error During Recallin Array: ") + std::string(nm); };
  [&] {
    const std::int32_t num = dms::DMSNUM(w, nm, 0);
    if (num <= 0) return;
    std::int32_t loc = 0, iraf = 0, itype = 0, nwpe = 0, nelem = 0, icode = 0;
    std::int32_t s1 = 0, s2 = 0, s3 = 0, ireal = 0;
    char store[4], type[2];
    // The number just found and the book-keeping arrays ARKEYS finds are
    // handed on, so that the DMS is not asked the same again.
    detail::KeyTables tables;
    // arkeys leaves the tables untouched when a lookup fails. The -1 then survives and makes the
    // call below pass a null pointer, so that arbook asks for the arrays itself. The default 0
    // could not tell the two cases apart.
    tables.ipn = -1;
    detail::arkeys(w, nm, istep, iraf, itype, nwpe, nelem, icode, s1, s2, s3, ireal, store, type,
                   lu, loc, num, &tables);
    if (loc != 0) {
      msg = detail::message("*** ERROR IN ARREC1 ***");
      ierr -= 1;
      return;
    }
    // An array number of 0 is refused first, so check_read is not asked about it.
    if (iraf == 0 || detail::check_read(itype, ireal, nelem, iraf, ludb) != 0) {
      msg = detail::message("*** ERROR IN ARREC1 ***", not_read());
      ierr -= 1;
      return;
    }
    // loc is 0 again at this point, so arbook writes a message only for a fault of its own. The
    // two character fields have no terminating null, hence the views with explicit lengths.
    detail::arbook(w, nm, ip, nelem, std::string_view(store, 4), std::string_view(type, 2), lu, loc,
                   tables.ipn >= 0 ? &tables : nullptr, num);
    if (loc != 0) {
      msg = detail::message("*** ERROR IN ARREC1 ***");
      ierr -= 1;
      return;
    }
    bool fits = true;
    const std::int32_t st = detail::read_into(w, itype, ireal, ip, nelem, iraf, ludb, fits);
    if (st != 0 || !fits) {
      msg = detail::message("*** ERROR IN ARREC1 ***", not_read());
      ierr -= 1;
    }
  }();
  if (ierr < 0) MSGSTO(lu, msg);
}

// The bounds are tested against the caller's buffers, counted from element 1, before a reader is
// called. A stretch that does not fit is reported just like a failed read.
void GTARAF(plat::IVec ibuf, plat::RVec rbuf, std::int32_t n, std::int32_t iraf, std::int32_t itype,
            std::int32_t ireal, int ludb, int lu, std::int32_t& ierr) {
  detail::Message msg;
  std::int32_t st = 0;
  const std::int64_t count = std::max<std::int32_t>(n, 0);
  bool fits = true;
  switch (itype) {
    case 1:
      if ((fits = ibuf.contains(1, count))) raf::RAFGIN(ibuf.sub(1, count), n, iraf, ludb, st);
      break;
    case 2:
      if ((fits = rbuf.contains(1, count))) raf::RAFGRE(rbuf.sub(1, count), n, iraf, ludb, st);
      break;
    case 3: {
      // Seen as 8-byte elements the buffer has half as many places: 200 words hold 100 elements,
      // and n = 101 is refused.
      const plat::DVec d = rbuf.as<double>();
      if (!(fits = d.contains(1, count))) break;
      if (ireal == 1)
        raf::RAFGRD(d.sub(1, count), n, iraf, ludb, st);
      else
        raf::RAFGDP(d.sub(1, count), n, iraf, ludb, st);
      break;
    }
    default: break;
  }
  if (st != 0 || !fits) {
    ierr = -1;
    msg = detail::message("*** ERROR IN GTARAF ***");
  }
  if (ierr < 0) MSGSTO(lu, msg);
}

void ARZERO(plat::WorkArray& w, std::string_view name, int lu, std::int32_t& ierr) {
  const std::string_view nm = cut(name);
  // The DMS status is taken before and after the inquiries, so a fault already pending also stops
  // the clearing.
  const bool dms_ok_before = dms::DMSIER(w) >= 0;
  const std::int64_t d = dms::DMSINF(w, nm, 1);
  const std::int64_t s = dms::DMSINF(w, nm, 2);
  const std::int64_t a = dms::DMSINF(w, nm, 3);
  // The DMS answers -1 to all three inquiries for a name it does not know. An address of 0 is
  // different: the array is known but has no storage, and the call succeeds without clearing.
  const bool known = !(d == -1 && s == -1 && a == -1);
  bool ok = dms_ok_before && known && dms::DMSIER(w) >= 0;
  if (ok && a != 0) {
    const plat::IVec iwa = w.iwa();
    const std::int64_t words = d * s;
    // The signs are tested before the product is used as a length. 50 elements of two words must
    // have 100 words inside the work array from address a on.
    if (a < 1 || d < 0 || s < 1 || !iwa.contains(a, words))
      ok = false;
    else
      dms::IFILL(iwa.sub(a, words), d, s, 0);
  }
  if (!ok) {
    txt::error_banner(lu, "*** ERROR IN ARZERO ***");
    ierr -= 1;
  }
}

void ARFREE(plat::WorkArray& w, std::string_view name, std::string_view option, int lu,
            std::int32_t& ierr) {
  std::string layout, item;
  bool failed = false;
  auto fail = [&](std::string_view detail_layout = {}) {
    failed = true;
    layout = detail_layout;
  };
  [&] {
    const std::int32_t ipn = detail::dms_pointer(w, "NUMRAF");
    const std::int32_t ipk = detail::dms_pointer(w, "KEYRAF");
    const plat::IVec numraf = detail::dms_words(w, "NUMRAF", ipn);
    const plat::IVec keyraf = detail::dms_words(w, "KEYRAF", ipk);
    // Only the leading characters count, so text after the option is ignored. "NOCLEAN" does not
    // begin with "CLEAN", so the two cannot both match.
    const bool clean = option.substr(0, 5) == "CLEAN";
    const bool keep = option.substr(0, 7) == "NOCLEAN";
    if (!clean && !keep) {
      fail("6X,'Illegal release message for array :',A,/");
      return;
    }
    if (numraf.size() < kHeaderWords || keyraf.size() < 1) {
      fail();
      return;
    }
    const std::int32_t nw = numraf(7);
    const std::string_view nm = cut(name);
    const std::int32_t num = dms::DMSNUM(w, nm, 0);
    // Array numbers 1 to 10, the blank positions at the head of kArrayNames, cannot be released
    // here. The ten words tested are those cleared below; a shorter record would let that loop run
    // into the next one.
    if (dms::DMSIER(w) < 0 || num < 11 || nw < 10 ||
        !keyraf.contains(std::int64_t{nw} * (num - 1) + 1, 10)) {
      fail();
      return;
    }
    // ARZERO finds the storage through the DMS, so the clearing has to come before DMSREL gives it
    // back.
    if (clean) {
      std::int32_t loc = 0;
      ARZERO(w, nm, lu, loc);
      if (loc != 0) {
        fail();
        return;
      }
    }
    // Offset of the record, so that its word k is r + k: with nw = 10 and number 12, word 4 is
    // KEYRAF word 114.
    const std::int64_t r = std::int64_t{nw} * (num - 1);
    // A 0 in word 4 marks a scratch array, whose words 5 to 7 must be 0 as well. If they are not,
    // the release stops with record and storage still in place, though with CLEAN the contents are
    // already zero.
    if (keyraf(r + 4) == 0) {
      if (keyraf(r + 5) != 0 || keyraf(r + 6) != 0 || keyraf(r + 7) != 0) {
        fail("6X,'Illegal raf - number for array :',A,/");
        return;
      }
      // With its first word back at 0 the record counts as empty, and a later booking can fill it
      // anew. Other arrays keep their record and so their serials.
      for (int k = 1; k <= 10; ++k) keyraf.set(r + k, 0);
    }
    dms::DMSREL(w, nm, 0);
    if (dms::DMSIER(w) < 0) fail();
  }();
  if (!failed) return;
  if (lu > 5) {
    txt::error_banner(lu, "*** ERROR IN ARFREE ***");
    if (!layout.empty()) plat::write(lu, layout, {name});
  }
  ierr -= 1;
}

void arcopy_2(plat::WorkArray& w, std::string_view from, std::string_view to, int lu,
              std::int32_t& ierr) {
  // Names in 8-character fields, in upper case.
  std::string f = detail::field(cut(from), 8), t = detail::field(cut(to), 8);
  UPCASE(f);
  UPCASE(t);
  // These are views into f and t, which must stay unchanged from here on.
  const std::string_view fn = cut(f), tn = cut(t);
  const bool ok = [&] {
    std::int32_t loc = 0, iraf = 0, itype = 0, nwpe_f = 0, nelem_f = 0, icode = 0;
    std::int32_t s1 = 0, s2 = 0, s3 = 0, ireal = 0, nwpe_t = 0, nelem_t = 0;
    char store[4], type[2];
    ARKEYS(w, fn, 0, iraf, itype, nwpe_f, nelem_f, icode, s1, s2, s3, ireal, store, type, lu, loc);
    if (loc != 0) return false;
    // The second call overwrites what the first returned, except for the element size and length,
    // which have variables of their own for each array.
    ARKEYS(w, tn, 0, iraf, itype, nwpe_t, nelem_t, icode, s1, s2, s3, ireal, store, type, lu, loc);
    if (loc != 0) return false;
    // The shorter array sets the length: from 100 elements to 80 copies 80, which is 160 words
    // when an element has two. The rest of a longer target keeps its contents.
    const std::int64_t n = std::min(nelem_f, nelem_t);
    if (nwpe_f != nwpe_t) return false;
    const std::int64_t af = dms::DMSINF(w, fn, 3), at = dms::DMSINF(w, tn, 3);
    if (dms::DMSIER(w) < 0 || af <= 0 || at <= 0) return false;
    const std::int64_t words = n * nwpe_f;
    // Nothing to copy counts as success, but only after both arrays have been found to have
    // storage.
    if (words <= 0) return true;
    // The stretch copied must lie inside both arrays' storage.
    const std::int64_t room_f = std::int64_t{dms::DMSINF(w, fn, 1)} * dms::DMSINF(w, fn, 2);
    const std::int64_t room_t = std::int64_t{dms::DMSINF(w, tn, 1)} * dms::DMSINF(w, tn, 2);
    const plat::IVec iwa = w.iwa();
    if (words > room_f || words > room_t || !iwa.contains(af, words) || !iwa.contains(at, words))
      return false;
    dms::ICOPY(iwa.sub(af, words), iwa.sub(at, words), words);
    return true;
  }();
  if (!ok) {
    txt::error_banner(lu, "*** ERROR IN arcopy_2 ***");
    ierr -= 1;
  }
}

}  // namespace keldar::rdb
