// Named arrays: the name table after the book-keeping, packing of names
// into two integers, and the operations by name built on the numbered ones.
//
// Name table (2L words, entries counted from 1): 1 the next number for
// implicit numbering (0: explicit numbering), 2 the case-folding option
// (1 = fold), 3 the highest number named so far, 4..20 reserved, and the
// packed pair of array i in entries 2i-1 and 2i.
#include <cstdint>
#include <span>
#include <string_view>

#include "dms/dms.h"
#include "dms/dms_internal.h"

namespace keldar::dms {

using detail::Book;
using detail::i32;
using detail::i64;

namespace {

constexpr i64 kWeights[4] = {1000000, 10000, 100, 1};

// Packs without reporting: 0, 11 (too long) or 12 (illegal character).
int pack(std::string_view name, bool fold, i32& n1, i32& n2) {
  n1 = 0;
  n2 = 0;
  if (name.size() > 8) return 11;
  i64 p[2] = {0, 0};
  for (std::size_t k = 0; k < name.size(); ++k) {
    int c = static_cast<unsigned char>(name[k]);
    if (c < 33 || c > 126) return 12;
    if (fold && c >= 'a' && c <= 'z') c -= 'a' - 'A';
    p[k / 4] += (c - 30) * kWeights[k % 4];
  }
  n1 = static_cast<i32>(p[0]);
  n2 = static_cast<i32>(p[1]);
  return 0;
}

// Unpacks into name (already blank) from position nch on. Returns false and
// the offending character code when a group is not a printable character.
bool unpack(i32 n1, i32 n2, std::span<char> name, i32& nch, i64& bad) {
  const i32 words[2] = {n1, n2};
  for (int part = 0; part < 2; ++part) {
    const i64 v = words[part];
    if (part == 1 && v <= 0) return true;
    for (int g = 0; g < 4; ++g) {
      // The leading group keeps every higher digit, so that an oversized
      // word shows as an illegal code instead of passing as a character.
      const i64 group = g == 0 ? v / kWeights[0] : (v / kWeights[g]) % 100;
      if (group == 0) return true;
      const i64 c = group + 30;
      if (c < 33 || c > 126) {
        bad = c;
        return false;
      }
      if (static_cast<std::size_t>(nch) >= name.size()) return true;
      name[static_cast<std::size_t>(nch)] = static_cast<char>(c);
      ++nch;
    }
  }
  return true;
}

void blank(std::span<char> s) {
  for (char& c : s) c = ' ';
}

// The tables of a DMS as the name operations see them.
struct Names {
  Book b;
  bool book_ok = false;
  int state = 0;  // detail::load_names: 0 not active, 1 table, -1 corrupt
  plat::IVec t;

  explicit Names(const plat::WorkArray& wa) {
    book_ok = detail::load_book(wa, b);
    if (book_ok) state = detail::load_names(b, t);
  }
  bool active() const { return book_ok && state == 1; }
  bool corrupt() const { return !book_ok || state < 0; }
  bool fold() const { return active() && t(2) == 1; }
  i32 search(i32 n1, i32 n2) const { return active() ? NAMSRC(t, n1, n2) : 0; }
  void store(i64 i, i32 n1, i32 n2) const {
    t.set(2 * i - 1, n1);
    t.set(2 * i, n2);
  }
  void raise_highest(i64 i) const {
    if (i > t(3)) t.set(3, static_cast<i32>(i));
  }
};

// Packs with reporting: code 11 or 12 from NAMPAK, then the follow-up
// line. false on failure.
bool pack_reported(plat::WorkArray& wa, std::string_view name, i32 label, i32& n1, i32& n2) {
  const Names s(wa);
  const int code = pack(name, s.fold(), n1, n2);
  if (code == 0) return true;
  detail::dms_report(wa, code, name, 0, label);
  detail::dms_report(wa, 51, name, 0, label);
  return false;
}

// A corrupt table met by an operation without a code of its own for it:
// the numbered-array report (counted once), then the follow-up line.
void corrupt_reported(plat::WorkArray& wa, std::string_view name, i32 label) {
  i32 ignored = 0;
  detail::mcm_fail(wa, 13, 0, 0, 0, label, ignored);
  detail::dms_report(wa, 51, name, 0, label);
}

}  // namespace

std::int32_t NAMSRC(plat::IVec table, std::int32_t N1, std::int32_t N2) {
  if (table.size() < 3) return 0;
  i64 highest = table(3);
  if (highest > table.size() / 2) highest = table.size() / 2;
  for (i64 i = 11; i <= highest; ++i)
    if (table(2 * i - 1) == N1 && table(2 * i) == N2) return static_cast<i32>(i);
  return 0;
}

plat::IVec name_table(const plat::WorkArray& wa) {
  const Names s(wa);
  return s.active() ? s.t : plat::IVec();
}

void NAMPAK(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL, std::int32_t& N1,
            std::int32_t& N2) {
  const Names s(wa);
  const int code = pack(NAME, s.fold(), N1, N2);
  if (code != 0) detail::dms_report(wa, code, NAME, 0, LABEL);
}

void NAMUNP(plat::WorkArray& wa, std::int32_t N1, std::int32_t N2, std::int32_t LABEL,
            std::span<char> NAME, std::int32_t& NCH) {
  blank(NAME);
  NCH = 0;
  i64 bad = 0;
  if (!unpack(N1, N2, NAME, NCH, bad)) detail::dms_report(wa, 13, "", bad, LABEL);
}

void DMSANN(plat::WorkArray& wa, std::int32_t IOPT, std::int32_t ICASE, std::int32_t LABEL) {
  Book b;
  if (!detail::load_book(wa, b)) return detail::dms_report(wa, 14, " ", 0, LABEL);
  const i64 L = b.L;
  const i64 fresh_end = 2 * static_cast<i64>(b.w(9)) + 3 * L + 1;
  if (b.w(1) != 2 * L || b.first_free > fresh_end || b.A(5) != 0)
    return detail::dms_report(wa, 14, " ", 0, LABEL);
  const i64 c = b.first_free;
  const i64 last = c + 2 * L - 1;
  if (last > b.last_usable) return detail::dms_report(wa, 15, " ", last - b.last_usable, LABEL);
  b.set_A(5, c);
  b.set_first_free(last + 1);
  // Zeroed in both modes: in zero-on-open mode the words are zero already
  // unless a caller wrote there directly.
  const plat::IVec t = b.w.sub(c, 2 * L);
  t.fill(0);
  t.set(1, IOPT == 1 ? 11 : 0);
  t.set(2, ICASE);
  t.set(3, 10);
  b.w.set(2, static_cast<i32>(b.w(2) + 2 * L));
}

void DMSDEF(plat::WorkArray& wa, std::string_view NAME, std::int32_t INUM, std::int32_t NDIM,
            std::int32_t NWPE, std::int32_t LABEL) {
  i32 n1 = 0, n2 = 0;
  if (!pack_reported(wa, NAME, LABEL, n1, n2)) return;
  const Names s(wa);
  if (s.corrupt()) return detail::dms_report(wa, 20, NAME, 0, LABEL);
  const i64 L = s.b.L;
  const i64 next = s.active() ? s.t(1) : 0;
  i32 err = 0;

  if (INUM == 0) {
    if (next < 11) return detail::dms_report(wa, 16, NAME, 0, LABEL);
    if (next > L) return detail::dms_report(wa, 18, NAME, L, LABEL);
    if (const i32 owner = s.search(n1, n2); owner != 0)
      return detail::dms_report(wa, 17, NAME, owner, LABEL);
    MCMDEF(wa, static_cast<i32>(next), NDIM, NWPE, LABEL, err);
    if (err < 0) return;  // MCMDEF's own message stands
    s.store(next, n1, n2);
    s.t.set(3, static_cast<i32>(next));
    s.t.set(1, static_cast<i32>(next + 1));
    return;
  }

  if (INUM < 11 || INUM > L) return detail::dms_report(wa, 21, NAME, INUM, LABEL);
  if (!s.active()) return detail::dms_report(wa, 20, NAME, 0, LABEL);
  const i32 S = s.b.S(INUM);
  if (S < 0) return detail::dms_report(wa, 20, NAME, 0, LABEL);
  const i32 owner = s.search(n1, n2);
  if (S > 0) {
    if (owner != 0 && owner != INUM) return detail::dms_report(wa, 17, NAME, owner, LABEL);
  } else {
    if (next != 0) return detail::dms_report(wa, 19, NAME, 0, LABEL);
    if (owner != 0) return detail::dms_report(wa, 17, NAME, owner, LABEL);
  }
  MCMDEF(wa, INUM, NDIM, NWPE, LABEL, err);
  if (err < 0) return detail::dms_report(wa, 51, NAME, 0, LABEL);
  s.store(INUM, n1, n2);
  // Also for a renamed array defined by number alone before: every named
  // array must lie within the searched range.
  s.raise_highest(INUM);
}

std::int32_t DMSPTR(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL) {
  i32 n1 = 0, n2 = 0;
  if (!pack_reported(wa, NAME, LABEL, n1, n2)) return 0;
  const Names s(wa);
  if (s.corrupt()) {
    detail::dms_report(wa, 25, NAME, 0, LABEL);
    return 0;
  }
  const i32 i = s.search(n1, n2);
  if (i == 0 || s.b.S(i) == 0) {
    detail::dms_report(wa, 24, NAME, 0, LABEL);
    return 0;
  }
  // The whole array must lie in the work array before its pointer is used.
  const i64 S = s.b.S(i), A = s.b.A(i), D = s.b.D(i);
  if (S < 0 || A < 0 || D < 0 ||
      (A != 0 && (A > s.b.last_usable || A + S * D - 1 > s.b.last_usable))) {
    detail::dms_report(wa, 25, NAME, 0, LABEL);
    return 0;
  }
  if (A == 0) {
    i32 ptr = 0, err = 0;
    MCMALL(wa, i, ptr, LABEL, err);
    if (err < 0) {
      detail::dms_report(wa, 51, NAME, 0, LABEL);
      return 0;
    }
    return ptr;
  }
  if ((A - 1) % S != 0) {
    detail::dms_report(wa, 25, NAME, 0, LABEL);
    return 0;
  }
  return static_cast<i32>((A - 1) / S + 1);
}

std::int32_t DMSNUM(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL) {
  i32 n1 = 0, n2 = 0;
  if (!pack_reported(wa, NAME, LABEL, n1, n2)) return 0;
  const Names s(wa);
  if (s.corrupt()) {
    corrupt_reported(wa, NAME, LABEL);
    return 0;
  }
  return s.search(n1, n2);
}

std::int32_t DMSINF(const plat::WorkArray& wa, std::string_view NAME, std::int32_t ICODE) {
  if (NAME.empty()) return -1;
  const Names s(wa);
  if (!s.active()) return -1;
  i32 n1 = 0, n2 = 0;
  if (pack(NAME, s.fold(), n1, n2) != 0) return -1;
  const i32 i = s.search(n1, n2);
  if (i == 0) return -1;
  switch (ICODE) {
    case 1: return s.b.D(i);
    case 2: return s.b.S(i);
    case 3: return s.b.A(i);
    case 4:
    case 5: {
      const i64 slot = ICODE + 5;  // the auxiliary tables are slots 9 and 10
      const i64 dim = s.b.D(slot), at = s.b.A(slot);
      if (dim <= 0 || at < 1 || i > dim || at + i - 1 > s.b.nw) return 0;
      return s.b.w(at + i - 1);
    }
    default: return 0;
  }
}

void DMSREL(plat::WorkArray& wa, std::string_view NAME, std::int32_t LABEL) {
  const i32 i = DMSNUM(wa, NAME, LABEL);
  if (i <= 10) return detail::dms_report(wa, 22, NAME, 0, LABEL);
  i32 err = 0;
  MCMREL(wa, i, LABEL, err);
  if (err < 0) detail::dms_report(wa, 51, NAME, 0, LABEL);
}

void DMSNAM(plat::WorkArray& wa, std::int32_t I, std::int32_t LABEL, std::span<char> NAME,
            std::int32_t& NCH) {
  blank(NAME);
  NCH = 0;
  const Names s(wa);
  if (!s.book_ok) {
    i32 ignored = 0;
    return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, ignored);
  }
  if (!s.b.is_data_array(I)) return detail::dms_report(wa, 23, "", I, LABEL);
  if (s.state == 0) return;  // names not active: no array has a name
  if (s.state < 0) {
    i32 ignored = 0;
    return detail::mcm_fail(wa, 13, 0, 0, 0, LABEL, ignored);
  }
  i64 bad = 0;
  if (!unpack(s.t(2 * static_cast<i64>(I) - 1), s.t(2 * static_cast<i64>(I)), NAME, NCH, bad)) {
    detail::dms_report(wa, 13, "", bad, LABEL);
    const std::string_view so_far(NAME.data(), static_cast<std::size_t>(NCH));
    detail::dms_report(wa, 51, so_far, 0, LABEL);
  }
}

std::int32_t DMSMOD(plat::WorkArray& wa) {
  i32 ignored = 0;
  auto corrupt = [&] { detail::mcm_fail(wa, 13, 0, 0, 0, 0, ignored); };
  Book b;
  if (!detail::load_book(wa, b)) {
    corrupt();
    return 0;
  }
  i32 value = 0;
  const i32 d9 = b.D(9);
  if (d9 < 0) {
    corrupt();
    return value;
  }
  if (d9 > 0) value = 10;
  const i32 at = b.A(5);
  if (at < 0) {
    corrupt();
    return value;
  }
  if (at == 0) return value + 3;
  plat::IVec t;
  if (detail::load_names(b, t) != 1) {
    corrupt();
    return value;
  }
  const i32 next = t(1);
  if (next > 10) return value + 1;
  if (next == 0) return value + 2;
  corrupt();
  return value;
}

}  // namespace keldar::dms
