// Shared internals of the DMS: a checked reading of the book-keeping
// tables, and the bookkeeping of failures.
#pragma once

#include <cstdint>
#include <limits>
#include <string_view>

#include "platform/workarray.h"

namespace keldar::dms::detail {

using i64 = std::int64_t;
using i32 = std::int32_t;

// Lowers a flag or count by 1; it stays at the most negative value instead
// of wrapping.
inline void lower(i32& flag) {
  if (flag > std::numeric_limits<i32>::min()) --flag;
}

// Word k of the work array, or `fallback` when the array has no word k.
inline i32 word_or(const plat::WorkArray& wa, i64 k, i32 fallback = 0) {
  if (k < 1 || k > wa.nwiwa) return fallback;
  return wa.iwa()(k);
}
// Sets word k when the work array has it.
inline void set_word(const plat::WorkArray& wa, i64 k, i32 v) {
  if (k >= 1 && k <= wa.nwiwa) wa.iwa().set(k, v);
}

// Header words of the dimension table (fixed positions).
constexpr i64 kErrorCountWord = 3;
constexpr i64 kPrintUnitWord = 4;
constexpr i64 kZeroModeWord = 5;

inline i32 print_unit(const plat::WorkArray& wa) { return word_or(wa, kPrintUnitWord); }
// Lowers the error count (word 3) by 1.
inline void count_error(const plat::WorkArray& wa) {
  if (wa.nwiwa < kErrorCountWord) return;
  i32 c = wa.iwa()(kErrorCountWord);
  lower(c);
  wa.iwa().set(kErrorCountWord, c);
}

// The book-keeping tables as found in the work array, checked so that every
// table entry 1..L of slots 6, 7, 8 and the header words of the address
// table lie inside the work array, and the first free word and the last
// usable word are within it.
struct Book {
  plat::IVec w;
  i64 nw = 0;           // words in the block
  i64 L = 0;            // array slots
  i64 off = 0;          // word 1: address-table entry i is word off + i
  i64 dim_at = 0;       // word address of the dimension table
  i64 size_at = 0;      // word address of the element-size table
  i64 addr_at = 0;      // word address of the address table
  i64 last_usable = 0;  // address-table entry 2 (NWIWA of DMSOPN)
  i64 first_free = 0;   // address-table entry 1

  i32 D(i64 i) const { return w(dim_at + i - 1); }
  i32 S(i64 i) const { return w(size_at + i - 1); }
  i32 A(i64 i) const { return w(addr_at + i - 1); }
  void set_D(i64 i, i64 v) const { w.set(dim_at + i - 1, static_cast<i32>(v)); }
  void set_S(i64 i, i64 v) const { w.set(size_at + i - 1, static_cast<i32>(v)); }
  void set_A(i64 i, i64 v) const { w.set(addr_at + i - 1, static_cast<i32>(v)); }

  i32 high_water() const { return A(3); }
  void set_first_free(i64 v) {
    first_free = v;
    set_A(1, v);
  }
  bool zero_on_open() const { return w(kZeroModeWord) == 0; }
  bool is_data_array(i64 i) const { return i >= 11 && i <= L; }
};

// Reads and checks the tables; false when they are missing or inconsistent.
bool load_book(const plat::WorkArray& wa, Book& b);

// Name-table state: 0 = names not active, 1 = table found (view set),
// -1 = address negative or the table does not fit the work array.
int load_names(const Book& b, plat::IVec& table);

// Reports a numbered-array failure: IERR - 1, error count - 1, message.
void mcm_fail(const plat::WorkArray& wa, i32 code, i64 v1, i64 v2, i64 v3, i32 label, i32& ierr);
// Reports a named-array code through DMSERR with the count in word 3.
void dms_report(const plat::WorkArray& wa, i32 code, std::string_view name, i64 v1, i32 label);

}  // namespace keldar::dms::detail
