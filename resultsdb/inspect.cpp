// The book-keeping, the structure parameters and the layout check of a
// results database, read through the PERLOX inquiries.
#include "resultsdb/inspect.h"

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <utility>

#include "platform/workarray.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "resultsdb/listing.h"
#include "resultsdb/opening.h"
#include "resultsdb/params.h"
#include "text/printed.h"

namespace keldar::rdb {

namespace {

using std::int32_t;
using std::int64_t;
using txt::printed;

// The arrays the opening looks up after its recalls, as it requires them.
constexpr std::string_view kRequired[] = {"MSTRU", "MPKELD", "MKELD", "KELDAR", "ICKELD"};
// The book-keeping arrays by structure serial.
constexpr std::string_view kBookkeepingNames[] = {"NUMRAF", "KEYRAF", "IARRNM"};
// The store classes in the order of the serials of a key record.
constexpr const char* kClassNames[] = {"structure", "post", "restart"};
// Header counter of each class, under the same index 0, 1, 2 that in_class, kClassNames and
// KeyRecord::serial use.
constexpr const char* kClassLetters[] = {"A", "B", "C"};
// The faults reported per stored array, over all its steps.
constexpr int kFaultsPerArray = 5;

// c must be 0, 1 or 2; any other value is treated as restart. The classes may overlap, so callers
// test all three.
bool in_class(int c, int32_t code) {
  return c == 0   ? stored_in_structure(code)
         : c == 1 ? stored_as_post(code)
                  : stored_as_restart(code);
}

// The integers of PERLOX array `num`, its current count of them: the
// reader's checks first (the count is the file's claim), so that memory is
// taken only for what the file holds.
bool read_ints(int32_t unit, int32_t num, std::vector<int32_t>& out, int32_t& code) {
  code = 0;
  raf::Entry e;
  raf::RAFENT(unit, num, e, code);
  // An entry with address 0 has no data on the file. This case returns false with code still 0, so
  // a message that quotes code 0 can mean an absent array.
  if (code != 0 || e.address == 0) return false;
  raf::check_read(raf::Reader::GIN, e.count, num, unit, code);
  if (code != 0) return false;
  // The count becomes a memory size only here, once the reader's checks have accepted it.
  out.assign(static_cast<std::size_t>(e.count), 0);
  raf::RAFGIN(plat::IVec::of(out), e.count, num, unit, code);
  return code == 0;
}

// The PERLOX data type the reader of a key record asks for: integers (1)
// for type code 1, single-precision reals (2) for type code 2 and for the
// "RE" arrays (type code 3 with the real flag, read as reals and widened),
// double precision (3) for the other arrays of type code 3.
int32_t stored_type(int32_t type_code, int32_t real) {
  return type_code == 3 && real == 1 ? 2 : type_code;
}

// Returns the first match, as a pointer into bk.records that is good only while that vector is
// unchanged. The name map in check_database keeps the last match instead, which differs when a
// name is given twice.
const KeyRecord* named(const Bookkeeping& bk, std::string_view name) {
  for (const KeyRecord& r : bk.records)
    if (r.name == name) return &r;
  return nullptr;
}

// A stored array's PERLOX array `num` must exist with the record's type and
// hold its elements (count <= elements <= capacity, as the readers need).
void check_stored(int32_t unit, const std::string& what, const KeyRecord& r, int64_t num,
                  std::vector<std::string>& v) {
  // Tested before the narrowing below, so only positive numbers reach the inquiry.
  if (num <= 0) {
    v.push_back(what + ": no PERLOX array number");
    return;
  }
  const long long n = num;
  raf::Entry e;
  int32_t code = 0;
  raf::RAFENT(unit, static_cast<int32_t>(num), e, code);
  if (code != 0 || e.address == 0) {
    v.push_back(what + printed(": PERLOX array %lld is not on the file", n));
    return;
  }
  // Type and length are judged separately, so one array can add two lines.
  if (e.type != stored_type(r.type_code(), r.real_flag()))
    v.push_back(what + printed(": PERLOX array %lld has data type %d, the key record type code %d",
                               n, e.type, r.type_code()));
  // With a capacity of 500 and a count of 300, a record of 400 elements passes, 600 is too many
  // and 200 is too few.
  if (r.elements() > e.capacity)
    v.push_back(what + printed(": %d elements, PERLOX array %lld holds only %d", r.elements(), n,
                               e.capacity));
  else if (r.elements() < e.count)
    v.push_back(what + printed(": %d elements, fewer than the %d of PERLOX array %lld",
                               r.elements(), e.count, n));
}

}  // namespace

// Needs the base and the counters A, B and C from the header, so read_bookkeeping must have
// succeeded first. check_database asks with step 0 for the structure part and from step 1 on for
// the data per step.
int32_t Bookkeeping::raf_number(const KeyRecord& r, int64_t step) const {
  return rdb::raf_number(base, a, b, c, r.store_code(), r.serial(0), r.serial(1), r.serial(2),
                         step);
}

// Faults come in two grades. Those that make the tables unusable set error and return false; the
// others go to viol, when it is not null, and reading goes on. The header is read first because
// its sizes decide whether the other two arrays are long enough. After a false return bk may be
// partly filled.
bool read_bookkeeping(int32_t unit, Bookkeeping& bk, std::vector<std::string>* viol,
                      std::string& error) {
  int32_t code = 0;
  if (!read_ints(unit, kHeaderArray, bk.header, code)) {
    error = printed("array %d (header) cannot be read (PERLOX code %d)", kHeaderArray, code);
    return false;
  }
  // Must come before the first header_word call, which relies on a full header.
  if (bk.header.size() < static_cast<std::size_t>(kHeaderWords)) {
    error =
        printed("array %d holds %zu words, not %d", kHeaderArray, bk.header.size(), kHeaderWords);
    return false;
  }
  bk.a = bk.header_word(kHeaderA);
  bk.b = bk.header_word(kHeaderA + 1);
  bk.c = bk.header_word(kHeaderA + 2);
  bk.nw = bk.header_word(kHeaderRecordWords);
  bk.m = bk.header_word(kHeaderEntries);
  bk.base = bk.header_word(kHeaderBase);
  // Every PERLOX array number is worked out from this base, so a different value is an error and
  // not just a finding.
  if (bk.base != kBase) {
    error = printed("array %d word %d is %d, not %d", kHeaderArray, kHeaderBase, bk.base, kBase);
    return false;
  }
  // Each entry takes nw words of key record and two of name: nw = 10 and M = 100 make 1200 words
  // in all. The total must fit 32 bits and is formed in 64, where it cannot overflow. M = 0 is
  // accepted and gives no records.
  if (bk.nw < 1 || bk.m < 0 ||
      (static_cast<int64_t>(bk.nw) + 2) * bk.m > std::numeric_limits<int32_t>::max()) {
    error = printed("array %d: NW' = %d and M = %d are not a usable table size", kHeaderArray,
                    bk.nw, bk.m);
    return false;
  }
  if (viol) {
    if (bk.nw != kKeyRecordWords)
      viol->push_back(printed("array %d: key records of %d words, not %d", kHeaderArray, bk.nw,
                              kKeyRecordWords));
    if (bk.header_word(kHeaderNameLength) > kLongestArrayName)
      viol->push_back(printed("array %d word %d is %d, above %d", kHeaderArray, kHeaderNameLength,
                              bk.header_word(kHeaderNameLength), kLongestArrayName));
    if (bk.a < 0 || bk.b < 0 || bk.c < 0)
      viol->push_back(printed("array %d: A, B, C = %d, %d, %d must not be negative", kHeaderArray,
                              bk.a, bk.b, bk.c));
  }
  std::vector<int32_t> keys, names;
  if (!read_ints(unit, kKeyRecordArray, keys, code)) {
    error =
        printed("array %d (key records) cannot be read (PERLOX code %d)", kKeyRecordArray, code);
    return false;
  }
  if (!read_ints(unit, kNameArray, names, code)) {
    error = printed("array %d (names) cannot be read (PERLOX code %d)", kNameArray, code);
    return false;
  }
  const int64_t record_words = static_cast<int64_t>(bk.nw) * bk.m;
  // A longer array is accepted, as only the first M records are used. This test and the one on the
  // names keep the indices in the loop below inside both vectors.
  if (static_cast<int64_t>(keys.size()) < record_words) {
    error = printed("array %d holds %zu words, the header asks for %lld", kKeyRecordArray,
                    keys.size(), static_cast<long long>(record_words));
    return false;
  }
  if (static_cast<int64_t>(names.size()) < 2LL * bk.m) {
    error = printed("array %d holds %zu words, the header asks for %lld", kNameArray, names.size(),
                    2LL * bk.m);
    return false;
  }
  bk.records.clear();
  bk.records.reserve(static_cast<std::size_t>(bk.m));
  // At most the words a KeyRecord has room for are taken, while the distance between records stays
  // nw: with nw = 12 the third record starts at index 24, whatever the number of words taken.
  const int32_t take = std::min(kKeyRecordWords, bk.nw);
  for (int32_t j = 0; j < bk.m; ++j) {
    KeyRecord r;
    r.number = j + 1;
    for (int32_t i = 0; i < take; ++i)
      r.words[static_cast<std::size_t>(i)] =
          keys[static_cast<std::size_t>(static_cast<int64_t>(j) * bk.nw + i)];
    r.name1 = names[2 * static_cast<std::size_t>(j)];
    r.name2 = names[2 * static_cast<std::size_t>(j) + 1];
    // An unused entry keeps an empty name but is still stored, so that record j of the vector
    // always has number j + 1. check_database skips entries by that empty name.
    if (!r.empty()) r.name = unpack_identifier(r.name1, r.name2);
    bk.records.push_back(std::move(r));
  }
  return true;
}

bool StructureParameters::get(std::string_view name, int32_t& value) {
  return find_parameter(plat::IVec::of(words), name, value);
}

// Returns false when the words cannot be used: no record, no readable or empty array, or an
// identifier table outside the array. A wrong identifier count is only reported and still returns
// true, because list_parameters limits itself to the room there is.
bool read_parameters(int32_t unit, const Bookkeeping& bk, StructureParameters& p,
                     std::vector<std::string>* viol) {
  auto say = [&](std::string line) {
    if (viol) viol->push_back(std::move(line));
  };
  const KeyRecord* r = named(bk, "MSTRU");
  if (r == nullptr) {
    say("MSTRU: no key record");
    return false;
  }
  const int32_t num = bk.raf_number(*r, 1);
  int32_t code = 0;
  if (num <= 0 || !read_ints(unit, num, p.words, code)) {
    say(printed("MSTRU: PERLOX array %d cannot be read (code %d)", num, code));
    return false;
  }
  if (p.words.empty()) {
    say("MSTRU: empty");
    return false;
  }
  // A negative first word says that the parameters are found by an identifier table; otherwise
  // each has a fixed position.
  p.identifiers = p.words[0] < 0;
  if (!p.identifiers) return true;
  const int64_t size = static_cast<int64_t>(p.words.size());
  p.offset = size >= 2 ? p.words[1] : -1;
  // The five leading words of the table must lie inside the array. A one-word array has no offset,
  // gets -1 above and fails here too.
  if (p.offset < 0 || static_cast<int64_t>(p.offset) + 5 > size) {
    say(printed("MSTRU: identifier table offset %d outside the %lld words", p.offset,
                static_cast<long long>(size)));
    return false;
  }
  const int32_t n = p.words[static_cast<std::size_t>(p.offset) + 2];
  // What remains after the five words, at two words per identifier: 100 words with offset 60 leave
  // 35, which is room for 17.
  const int64_t room = (size - p.offset - 5) / 2;
  if (n < 0 || n > room)
    say(printed("MSTRU: identifier count %d outside 0..%lld", n, static_cast<long long>(room)));
  if (p.words[static_cast<std::size_t>(p.offset)] < n)
    say(printed("MSTRU: identifier count %d above the maximum %d", n,
                p.words[static_cast<std::size_t>(p.offset)]));
  return true;
}

// p must come from a read_parameters call that returned true, because the table words are fetched
// by the offset without another test.
ParameterListing list_parameters(const StructureParameters& p) {
  ParameterListing l;
  l.identifiers = p.identifiers;
  l.words = static_cast<int64_t>(p.words.size());
  if (!p.identifiers) {
    const int64_t last = std::min<int64_t>(kFixedParameters, l.words);
    for (int32_t k = 1; k <= last; ++k) {
      const std::string_view name = fixed_parameter_name(k);
      const int32_t value = p.words[static_cast<std::size_t>(k - 1)];
      // Positions without a name and parameters equal to 0 are left out, so the numbers of the
      // entries can have gaps.
      if (name.find_first_not_of(' ') == std::string_view::npos || value == 0) continue;
      l.entries.push_back({k, std::string(name), value});
    }
    return l;
  }
  l.offset = p.offset;
  // Table word t is word offset + t of "MSTRU".
  auto t = [&](int64_t k) { return p.words[static_cast<std::size_t>(p.offset + k - 1)]; };
  for (int k = 1; k <= 5; ++k) l.table[static_cast<std::size_t>(k - 1)] = t(k);
  const int64_t room = (l.words - p.offset - 5) / 2;
  // Identifier k sits in table words 2k + 4 and 2k + 5, so the first follows the five leading
  // words as words 6 and 7. Its value is word k of the array itself. The second condition stops a
  // count that is too large from leading past the end.
  for (int32_t k = 1; k <= t(3) && k <= room; ++k)
    l.entries.push_back({k, unpack_identifier(t(2 * k + 4), t(2 * k + 5)),
                         p.words[static_cast<std::size_t>(k - 1)]});
  return l;
}

// Each fault adds a line and the check goes on, so one call gathers them all. The pass over the
// records comes first because it fills by_name, which the tests on single arrays use; the MSTRU
// parameters are read next, since they give the number of steps to look at.
void check_database(int32_t unit, const Bookkeeping& bk, std::vector<std::string>& v) {
  // Key records.
  std::set<std::pair<int32_t, int32_t>> seen;
  std::map<std::string, const KeyRecord*> by_name;
  std::set<int32_t> serials[3];
  int32_t count[3] = {0, 0, 0};
  const int32_t limit[3] = {bk.a, bk.b, bk.c};
  for (const KeyRecord& r : bk.records) {
    if (r.empty()) continue;
    const std::string id = "record " + std::to_string(r.number) + " (" + r.name + ")";
    if (r.name == "?")
      v.push_back(printed("record %d: name pair %d %d is no legal name", r.number, r.name1,
                          r.name2));
    if (!seen.insert({r.name1, r.name2}).second) v.push_back(id + ": name given twice");
    by_name[r.name] = &r;
    const int32_t t = r.type_code(), code = r.store_code(), real = r.real_flag();
    if (t < 1 || t > 3)
      v.push_back(id + printed(": type code %d outside 1..3", t));
    else if (r.words_per_element() != (t == 3 ? 2 : 1))
      v.push_back(id +
                  printed(": %d words per element for type code %d", r.words_per_element(), t));
    if (real != 0 && !(real == 1 && t == 3)) v.push_back(id + printed(": real flag %d", real));
    if (store_text(code) == "????")
      v.push_back(id + printed(": store code %d outside the table", code));
    if (r.elements() < 0) v.push_back(id + printed(": %d elements", r.elements()));
    // A record that belongs to two classes is counted in both and needs a valid serial in each.
    for (int c = 0; c < 3; ++c) {
      if (!in_class(c, code)) continue;
      ++count[c];
      const int32_t s = r.serial(c);
      if (s < 1 || s > limit[c])
        v.push_back(id + ": " + kClassNames[c] + printed(" serial %d outside 1..%d", s, limit[c]));
      else if (!serials[c].insert(s).second)
        v.push_back(id + ": " + kClassNames[c] + " serial " + std::to_string(s) + " given twice");
    }
  }
  // Together with the tests above this shows the serials to be complete: inside 1..limit, none
  // twice and as many as the limit means each number is used once.
  for (int c = 0; c < 3; ++c)
    if (count[c] != limit[c])
      v.push_back(std::string("header: ") + kClassLetters[c] + " = " + std::to_string(limit[c]) +
                  " but " + std::to_string(count[c]) + " key records of that class");
  for (int i = 0; i < 3; ++i) {
    const std::string name(kBookkeepingNames[i]);
    auto it = by_name.find(name);
    if (it == by_name.end()) {
      v.push_back(name + ": no key record");
      continue;
    }
    // The position in the list fixes the structure serial: NUMRAF 1, KEYRAF 2, IARRNM 3.
    if (it->second->store_code() != kBookkeepingStore || it->second->serial(0) != i + 1)
      v.push_back(name + printed(": store code %d and structure serial %d, not %d and %d",
                                 it->second->store_code(), it->second->serial(0), kBookkeepingStore,
                                 i + 1));
  }

  // Required arrays.
  for (std::string_view n : kRequired)
    if (!by_name.count(std::string(n)))
      v.push_back(std::string(n) + ": required array has no key record");
  auto is = [&](std::string_view n) -> const KeyRecord* {
    auto it = by_name.find(std::string(n));
    return it == by_name.end() ? nullptr : it->second;
  };
  for (std::string_view n : {"MSTRU", "MPKELD", "MKELD", "ICKELD"})
    if (const KeyRecord* r = is(n)) {
      // Recalled by the control, structure or (step 1) result data.
      if (!recalled_on_opening(r->store_code()))
        v.push_back(std::string(n) + ": store info " + std::string(store_text(r->store_code())) +
                    " is not recalled on opening");
      // Only MSTRU and ICKELD have to be integer arrays; the type of the other two is left open.
      if (n != "MPKELD" && n != "MKELD" && r->type_code() != 1)
        v.push_back(std::string(n) + ": not an integer array");
    }
  if (const KeyRecord* r = is("KELDAR")) {
    if (!stored_as_post(r->store_code()))
      v.push_back("KELDAR: store info " + std::string(store_text(r->store_code())) +
                  " is not stored per step");
    if (r->type_code() != 2) v.push_back("KELDAR: not a single-precision array");
  }

  // Where every stored array lies.
  StructureParameters ms;
  const bool have_ms = read_parameters(unit, bk, ms, &v);
  int32_t loadst = 0;
  // LSTSTO stands in when LOADST is not found. Whatever comes out, at least step 1 is looked at,
  // even when MSTRU could not be read or the value is negative.
  if (have_ms && !ms.get("LOADST", loadst)) ms.get("LSTSTO", loadst);
  const int64_t steps = std::max<int64_t>(1, loadst);
  for (const KeyRecord& r : bk.records) {
    if (r.name.empty() || r.store_code() == 0) continue;
    const int32_t code = r.store_code();
    // An array can have a structure part and data per step as well; then both places are checked.
    if (stored_in_structure(code))
      check_stored(unit, r.name + " (structure part)", r, bk.raf_number(r, 0), v);
    if (stored_as_post(code) || stored_as_restart(code)) {
      int reported = 0;
      int32_t previous = 0;
      bool previous_sound = false;
      for (int64_t s = 1; s <= steps && reported < kFaultsPerArray; ++s) {
        // With no arrays per step in the header (B + C = 0) every step
        // names the array of the step before: once that was sound, so are
        // all the steps after it (LOADST may be 2**31).
        const int32_t num = bk.raf_number(r, s);
        if (s > 1 && num == previous && previous_sound) break;
        previous = num;
        // Whether the step is sound is read from the growth of v. A step that adds two lines
        // counts as one fault, so the limit of five is a limit on steps, not on lines.
        const std::size_t before = v.size();
        check_stored(unit, r.name + " step " + std::to_string(s), r, num, v);
        previous_sound = v.size() == before;
        if (!previous_sound) ++reported;
      }
    }
  }

  // The structure parameters the loading and the listing use.
  if (!have_ms || !ms.identifiers) {
    int32_t lststo = 0;
    if (have_ms && ms.get("LSTSTO", lststo) && lststo < 0)
      v.push_back(printed("MSTRU: LSTSTO %d is negative", lststo));
    return;
  }
  int32_t nk = 0, ncol = 0, np = 0, ns = 0;
  ms.get("nKeldar", nk);
  ms.get("nCol", ncol);
  ms.get("nDRpack", np);
  ms.get("nDRStep", ns);
  if (loadst < 0) v.push_back(printed("MSTRU: LOADST %d is negative", loadst));
  if (nk < 0) v.push_back(printed("MSTRU: nKeldar %d is negative", nk));
  if (np < 0) v.push_back(printed("MSTRU: nDRpack %d is negative", np));
  if (ns < 0) v.push_back(printed("MSTRU: nDRStep %d is negative", ns));
  if (ncol < 0 || ncol > kListingWidth)
    v.push_back(printed("MSTRU: nCol %d outside 0..%d", ncol, kListingWidth));
  // nk > 0 also guards the division below.
  if (const KeyRecord* r = is("ICKELD"); r && nk > 0) {
    const int64_t len = r->elements();
    // Without a positive nCol the row width follows from the length: 60 words for 5 names give
    // rows of 12.
    const int64_t width = ncol > 0 ? ncol : len / nk;
    // Only the derived width is tested here, as a given nCol has been held against the same limit
    // above.
    if (ncol == 0 && width > kListingWidth)
      v.push_back(printed("ICKELD: rows of %lld words, above %d", static_cast<long long>(width),
                          kListingWidth));
    // Happens when there are fewer words than names: 3 words for 5 names give a width of 0.
    if (width < 1)
      v.push_back(printed("ICKELD: %lld words cannot hold %d names", static_cast<long long>(len),
                          nk));
    // A derived width is rounded down and so fits any length from 0 up; there the test bites only
    // for a given nCol. With 60 words, 5 names and nCol = 16, 80 are needed.
    if (len < width * nk)
      v.push_back(printed("ICKELD: %lld words, nKeldar x nCol = %lld", static_cast<long long>(len),
                          static_cast<long long>(width * nk)));
  }
  if (const KeyRecord* r = is("KELDAR"); r && nk >= 0 && np >= 0) {
    // A pack count of 0 is taken as one: nKeldar = 20 needs 84 values with nDRpack = 4 and 21 with
    // nDRpack = 0. The product is formed in 64 bits because both factors come from the file.
    const int64_t need = static_cast<int64_t>(np > 0 ? np : 1) * (static_cast<int64_t>(nk) + 1);
    if (r->elements() < need)
      v.push_back(printed("KELDAR: %d values per step, a pack needs nDRpack x (nKeldar+1) = %lld",
                          r->elements(), static_cast<long long>(need)));
  }
}

}  // namespace keldar::rdb
