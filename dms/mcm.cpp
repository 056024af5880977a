// Book-keeping of numbered arrays in the work array: opening, definition,
// reservation, shrinking and release, status queries and the word fill and
// copy helpers.
#include <cstdint>
#include <cstring>
#include <functional>

#include "dms/dms.h"
#include "dms/dms_internal.h"
#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"

namespace keldar::dms {

using detail::Book;
using detail::i32;
using detail::i64;

namespace detail {

// Each value read from the block is range-checked before it serves as an index for the next read,
// so the order of the tests matters. On false, b may be only partly filled.
bool load_book(const plat::WorkArray& wa, Book& b) {
  b.w = wa.iwa();
  b.nw = wa.nwiwa;
  if (b.nw < 33) return false;  // not even the tables of 11 slots
  b.L = b.w(6);
  if (b.L < 11 || 3 * b.L > b.nw) return false;
  b.off = b.w(1);
  if (b.off < 0 || b.off + b.L > b.nw) return false;
  // The last start at which a table of L words still fits: 90 for 100 words and L = 11, covering
  // words 90..100.
  const i64 highest_table = b.nw - b.L + 1;
  b.dim_at = b.w(b.off + 6);
  b.size_at = b.w(b.off + 7);
  b.addr_at = b.w(b.off + 8);
  for (i64 at : {b.dim_at, b.size_at, b.addr_at})
    if (at < 1 || at > highest_table) return false;
  // The address table is located twice, by word 1 and by its own entry 8, and the two must agree.
  // With L = 11 they are 22 and 23.
  if (b.addr_at != b.off + 1) return false;
  b.first_free = b.A(1);
  b.last_usable = b.A(2);
  if (b.last_usable < 1 || b.last_usable > b.nw) return false;
  // One past the last usable word is valid here: it means the block is full.
  if (b.first_free < 1 || b.first_free > b.last_usable + 1) return false;
  return true;
}

int load_names(const Book& b, plat::IVec& table) {
  table = plat::IVec();
  const i64 at = b.A(5);
  if (at == 0) return 0;
  if (at < 0 || at + 2 * b.L - 1 > b.last_usable) return -1;
  table = b.w.sub(at, 2 * b.L);
  return 1;
}

}  // namespace detail

namespace {

// Zeroes words first..last of the work array (nothing when last < first).
void zero_words(const plat::IVec& w, i64 first, i64 last) {
  if (last < first) return;
  std::memset(w.bytes(first, last - first + 1), 0, static_cast<std::size_t>(last - first + 1) * 4u);
}

// Needs value >= 0 and step > 0; round_up(13, 4) is 16.
i64 round_up(i64 value, i64 step) { return (value + step - 1) / step * step; }

}  // namespace

void DMSOPN(plat::WorkArray& wa, std::int32_t NWIWA, std::int32_t NLA, std::int32_t IEXT,
            std::int32_t LPU, std::int32_t& IERR) {
  // Widened before the sign change, since the most negative 32-bit value has no positive
  // counterpart.
  const i64 L = NLA < 0 ? -static_cast<i64>(NLA) : static_cast<i64>(NLA);
  const bool ext = IEXT != 0;
  // One word more than the tables take, hence also the first free word: 34 in the basic layout
  // with L = 11, 56 in the extended one.
  const i64 n = (ext ? 5 : 3) * L + 1;
  if (L < 11 || NWIWA < n || NWIWA > wa.nwiwa) {
    detail::count_error(wa);
    detail::lower(IERR);
    if (LPU > 0) {
      {
        plat::Framing frame;
        plat::write(LPU, "/,/,/,' *** ERROR RETURN - K Y B LIBRARY ROUTINE DMSOPN ***'");
      }
      plat::write(LPU, "5X,'ILLEGAL PARAMETER(S) : NWIWA, NLA  =',2I8", {NWIWA, NLA});
    }
    return;
  }
  const plat::IVec w = wa.iwa();
  // Must come before the puts below. Even in no-zero mode the tables are cleared, because S = 0
  // marks an undefined array and A = 0 one without storage.
  zero_words(w, 1, NLA > 0 ? static_cast<i64>(NWIWA) : n);
  auto put = [&](i64 k, i64 v) { w.set(k, static_cast<i32>(v)); };
  put(1, 2 * L);
  put(2, n - 1);
  put(3, 0);
  put(4, LPU);
  put(5, NLA < 0 ? 1 : 0);
  const int slots = ext ? 10 : 8;
  // The tables describe themselves as arrays in slots 6 and up; with L = 11 they start at words 1,
  // 12 and 23, then 34 and 45 in the extended layout.
  for (int k = 6; k <= slots; ++k) {
    put(k, L);                        // dimension of the table of slot k
    put(L + k, 1);                    // its element size
    put(2 * L + k, (k - 6) * L + 1);  // its address
  }
  put(2 * L + 1, n);      // first free word
  put(2 * L + 2, NWIWA);  // last usable word
  put(2 * L + 3, n);      // high-water mark
}

void MCMDEF(plat::WorkArray& wa, std::int32_t I, std::int32_t NDIM, std::int32_t NWPE,
            std::int32_t LABEL, std::int32_t& IERR) {
  Book b;
  if (!detail::load_book(wa, b)) return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR);
  if (!b.is_data_array(I)) return detail::mcm_fail(wa, 11, I, 0, 0, LABEL, IERR);
  if (NWPE < 1 || NWPE > 10) return detail::mcm_fail(wa, 12, NWPE, I, 0, LABEL, IERR);
  if (NDIM < 0) return detail::mcm_fail(wa, 26, I, 0, 0, LABEL, IERR);
  // D and S describe how existing storage is laid out, so they may not change under it; MCMREL has
  // to come first.
  if (b.A(I) != 0) return detail::mcm_fail(wa, 30, I, 0, 0, LABEL, IERR);
  b.set_D(I, NDIM);
  b.set_S(I, NWPE);
}

void MCMALL(plat::WorkArray& wa, std::int32_t I, std::int32_t& PTR, std::int32_t LABEL,
            std::int32_t& IERR) {
  PTR = 0;
  Book b;
  if (!detail::load_book(wa, b)) return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR);
  if (!b.is_data_array(I)) return detail::mcm_fail(wa, 11, I, 0, 0, LABEL, IERR);
  const i64 D = b.D(I), S = b.S(I), A = b.A(I);
  if (D < 0 || S < 0 || A < 0) return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR);
  if (S == 0) return detail::mcm_fail(wa, 24, I, 0, 0, LABEL, IERR);
  // Only MCMDEF writes element sizes, and it keeps them within 1..10.
  if (S > 10) return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR);
  if (A != 0) {
    if (A > b.last_usable || A + S * D - 1 > b.last_usable)
      return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR);
    PTR = static_cast<i32>((A - 1) / S + 1);
    MCMERR(1, I, 0, 0, LABEL, detail::print_unit(wa));
    return;
  }
  // Rounds up to whole elements of S words. With first free word 34, S = 4 and D = 5: q = 9, start
  // = 37, end = 57 and PTR = 10.
  const i64 q = (b.first_free - 1 + S - 1) / S;
  const i64 start = q * S + 1;
  const i64 end = D == 0 ? start + 1 : start + S * D;  // 64-bit: never wraps
  // end is one past the storage, so an array may finish exactly on the last usable word. The
  // second message value is the number of words lacking.
  if (end > b.last_usable + 1)
    return detail::mcm_fail(wa, 14, b.last_usable, end - b.last_usable - 1, I, LABEL, IERR);
  b.set_A(I, start);
  b.set_first_free(end);
  // The mark only rises here, and MCMSHR leaves it alone when it lowers the first free word.
  if (end - 1 > b.high_water()) b.set_A(3, end - 1);
  PTR = static_cast<i32>(q + 1);
}

// Compacts in ascending address order: each pass of the loop finds the next array above the packed
// part and moves it down. D(I) is written only on success.
void MCMSHR(plat::WorkArray& wa, std::int32_t I, std::int32_t NEWDIM, std::int32_t LABEL,
            std::int32_t& IERR) {
  Book b;
  auto corrupt = [&] { detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, IERR); };
  if (!detail::load_book(wa, b)) return corrupt();
  if (!b.is_data_array(I)) return detail::mcm_fail(wa, 11, I, 0, 0, LABEL, IERR);
  if (NEWDIM < 0) return detail::mcm_fail(wa, 26, I, 0, 0, LABEL, IERR);
  const i64 D = b.D(I);
  if (NEWDIM > D) return detail::mcm_fail(wa, 27, I, 0, 0, LABEL, IERR);
  if (NEWDIM == D) return;
  const i64 A = b.A(I);
  if (A == 0) {
    b.set_D(I, NEWDIM);
    return;
  }
  const i64 S = b.S(I);
  if (S <= 0 || S > 10) return corrupt();
  const i64 last = b.first_free - 1;
  // The array must lie wholly below the first free word.
  if (A < 1 || A + S * D - 1 > last) return corrupt();

  // The highest number with an element size bounds the searches below, sparing the unused slots
  // after it.
  i64 top = 0;
  for (i64 k = b.L; k >= 1; --k)
    if (b.S(k) > 0) {
      top = k;
      break;
    }
  if (top == 0) return corrupt();

  i64 newend = A + S * NEWDIM;
  i64 g = 11;
  for (;;) {
    // The array lying lowest above newend (ties: the lowest number), and
    // the lowest number that lies above it at all.
    i64 j = 0, h = 0, l = 0;
    for (i64 k = g; k <= top; ++k) {
      // Skips array I, the arrays already packed and those without storage, whose address is 0.
      const i64 a = b.A(k);
      if (a <= newend) continue;
      if (l == 0) l = k;
      if (j == 0 || a < h) {
        j = k;
        h = a;
      }
    }
    if (j == 0) break;
    const i64 m = b.S(j), dj = b.D(j);
    if (m <= 0 || m > 10 || dj < 0 || h + m * dj - 1 > last) return corrupt();
    // With newend = 42 and 4-word elements the array goes to word 45, as 44 is the next multiple
    // of 4 from 41.
    const i64 o = round_up(newend - 1, m) + 1;
    // An aligned array above newend can never need to move up, so this means its address or
    // element size is wrong.
    if (o > h) return corrupt();
    // The alignment gap has absorbed the freed words, so the first free word stays as it is too.
    if (o == h) {  // already in its place: nothing above moves
      b.set_D(I, NEWDIM);
      return;
    }
    const i64 words = m * dj;
    b.set_A(j, o);
    // The target lies below the source and may overlap it, which ICOPY allows. An array of 0
    // elements only gets its new address.
    if (words > 0) ICOPY(b.w.sub(h, words), b.w.sub(o, words), words);
    newend = o + words;
    // Numbers below l lie at or under newend, which never decreases, so later passes need not look
    // at them again.
    g = l;
  }
  if (b.zero_on_open()) zero_words(b.w, newend, last);
  b.set_first_free(newend);
  b.set_D(I, NEWDIM);
}

void MCMREL(plat::WorkArray& wa, std::int32_t I, std::int32_t LABEL, std::int32_t& IERR) {
  Book b;
  i64 D = 0;
  if (detail::load_book(wa, b) && b.is_data_array(I)) D = b.D(I);
  // A separate flag shows whether this shrink failed even if the caller's IERR is already
  // negative; MCMSHR has counted the error by then, so only IERR is lowered.
  i32 err = 0;
  MCMSHR(wa, I, 0, LABEL, err);
  if (err < 0) {
    detail::lower(IERR);
    return;
  }
  // A successful shrink leaves the table positions as they were.
  b.set_D(I, D);
  // Address 0 lets MCMDEF redefine the array and MCMALL place it afresh.
  b.set_A(I, 0);
}

// Follows word 1 to the address table, and its entry K to the table wanted. With L = 11 after
// DMSOPN, K = 8 and I = 1 read words 1, 30 and 23, giving 34. It does not call load_book, so the
// tables need not be consistent.
std::int32_t MCMGET(const plat::WorkArray& wa, std::int32_t K, std::int32_t I) {
  const i64 off = detail::word_or(wa, 1, -1);
  if (off < 0) return 0;
  const i64 at = detail::word_or(wa, off + K, 0);
  if (at < 1) return 0;
  return detail::word_or(wa, at + static_cast<i64>(I) - 1, 0);
}

void MCMPUT(plat::WorkArray& wa, std::int32_t K, std::int32_t I, std::int32_t VALUE) {
  const i64 off = detail::word_or(wa, 1, -1);
  if (off < 0) return;
  const i64 at = detail::word_or(wa, off + K, 0);
  if (at < 1) return;
  detail::set_word(wa, at + static_cast<i64>(I) - 1, VALUE);
}

std::int32_t DMSSTA(const plat::WorkArray& wa, std::int32_t ICODE) {
  switch (ICODE) {
    case 1: return detail::word_or(wa, 6);
    case 2: return detail::word_or(wa, detail::kPrintUnitWord);
    case 3: return detail::word_or(wa, detail::kZeroModeWord);
    case 4:
    case 5:
    // Codes 4..6 are entries 1..3 of the address table, which is itself slot 8.
    case 6: return MCMGET(wa, 8, ICODE - 3);
    case 7:
    case 8:
    case 9: {
      Book b;
      if (!detail::load_book(wa, b)) return 0;
      plat::IVec t;
      if (detail::load_names(b, t) != 1) return 0;
      return t(ICODE - 6);
    }
    default: return 0;
  }
}

std::int32_t DMSIER(const plat::WorkArray& wa) {
  return detail::word_or(wa, detail::kErrorCountWord);
}

void IFILL(plat::IVec A, std::int64_t M, std::int64_t N, std::int32_t VALUE) {
  // The count is the product M*N: two negative factors give a positive one.
  if (M == 0 || N == 0 || (M < 0) != (N < 0)) return;
  // Negated as unsigned, so that the most negative value does not overflow.
  const std::uint64_t m = M < 0 ? 0 - static_cast<std::uint64_t>(M) : static_cast<std::uint64_t>(M);
  const std::uint64_t n = N < 0 ? 0 - static_cast<std::uint64_t>(N) : static_cast<std::uint64_t>(N);
  const std::uint64_t size = static_cast<std::uint64_t>(A.size());
  // Dividing tests m * n against the size without forming a product that could wrap: for 10 words,
  // m = 3 and n = 4 fail since 4 > 10 / 3 = 3.
  if (m > size || n > size / m) plat::view_index_fault(A.size() + 1, A.size());
  const i64 count = static_cast<i64>(m * n);
  unsigned char* p = A.bytes(1, count);
  if (VALUE == 0) {
    std::memset(p, 0, static_cast<std::size_t>(count) * 4u);
    return;
  }
  for (i64 k = 0; k < count; ++k) std::memcpy(p + k * 4, &VALUE, 4);
}

void ICOPY(plat::IVec A, plat::IVec B, std::int64_t N) {
  if (N <= 0) return;
  const unsigned char* src = A.cbytes(1, N);
  unsigned char* dst = B.unmarked_bytes(1, N);
  const std::size_t bytes = static_cast<std::size_t>(N) * 4u;
  // std::less orders pointers into different blocks too, where a plain < has no specified result.
  const std::less<const unsigned char*> before;
  // A destination that starts inside the source range, above its start,
  // sees words it has already written: copy word by word upwards.
  if (before(src, dst) && before(dst, src + bytes)) {
    B.bytes(1, N);  // counted as written
    // The overlap shows in the result: copying three words one place up repeats the first word in
    // all three.
    for (std::size_t k = 0; k < bytes; k += 4) std::memmove(dst + k, src + k, 4);
    return;
  }
  plat::move_bytes(dst, src, bytes);
}

}  // namespace keldar::dms
