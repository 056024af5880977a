/*
 * Packs array names into integer pairs and writes small results databases for tests.
 * MiniDyn::build() turns each array's store text into flags, hands out serials, assembles the
 * header, key records and name pairs in memory, and then creates the file. The serials decide the
 * number under which each data vector is written, so they are settled before the key records and
 * the data. After a failed write the later ones are skipped, but the unit is still closed.
 */
#include "resultsdb/test_access_support.h"

#include <algorithm>

#include "raf/raf.h"

namespace rdbtest {

using keldar::plat::IVec;
using keldar::plat::RVec;
using keldar::plat::DVec;

// Characters 1 to 4 go into n1 and 5 to 8 into n2, the first with the highest weight; further ones
// are ignored. "NUMRAF" gives 48554752 and 35400000: positions without a character stay 00,
// whereas a blank would give 02.
void pack_name(std::string_view name, std::int32_t& n1, std::int32_t& n2) {
  n1 = n2 = 0;
  for (std::size_t k = 0; k < name.size() && k < 8; ++k) {
    const std::int32_t v = static_cast<unsigned char>(name[k]) - 30;
    std::int32_t weight = 1;
    for (std::size_t j = k % 4; j < 3; ++j) weight *= 100;
    (k < 4 ? n1 : n2) += v * weight;
  }
}

std::int32_t DynArray::elements() const {
  if (!ints.empty()) return static_cast<std::int32_t>(ints[0].size());
  if (!reals.empty()) return static_cast<std::int32_t>(reals[0].size());
  if (!doubles.empty()) return static_cast<std::int32_t>(doubles[0].size());
  return 0;
}

std::size_t DynArray::steps() const {
  return std::max({ints.size(), reals.size(), doubles.size()});
}

// The data become a single step, so a post or restart array made here exists for step 1 only.
DynArray int_array(std::string name, std::string store, std::vector<std::int32_t> data) {
  DynArray a{std::move(name), std::move(store), "IN", {std::move(data)}, {}, {}};
  return a;
}

DynArray real_array(std::string name, std::string store, std::vector<float> data) {
  DynArray a{std::move(name), std::move(store), "SP", {}, {std::move(data)}, {}};
  return a;
}

namespace {

struct Codes {
  int store = 0;
  bool stru = false, post = false, rest = false;
};

// An unlisted store text gives code 0 and no flags: the array still gets a key record, but build()
// writes no data for it.
Codes codes_of(const std::string& s) {
  if (s == "STRU") return {1, true, false, false};
  if (s == "REST") return {2, false, false, true};
  if (s == "POST") return {3, false, true, false};
  if (s == "S+RS" || s == "RS+S") return {4, true, false, true};
  if (s == "S+PO" || s == "PO+S") return {5, true, true, false};
  if (s == "CTRL") return {11, true, false, false};
  if (s == "GLOB") return {13, true, false, false};
  if (s == "EXCL") return {50, true, false, false};
  if (s == "-AR-") return {51, true, false, false};
  return {0, false, false, false};
}

// "DP" and "RE" share code 3; the eighth word of the key record, 1 for "RE", tells them apart.
int type_code(const std::string& t) {
  if (t == "IN") return 1;
  if (t == "SP") return 2;
  return 3;
}

}  // namespace

int MiniDyn::build(const std::string& path, int unit) {
  using namespace keldar;
  const std::size_t n = arrays.size();
  ser1.assign(n, 0);
  ser2.assign(n, 0);
  ser3.assign(n, 0);
  // The book-keeping arrays own structure serials 1 to 3, so the first structure array gets serial
  // 4 and file number 104.
  std::int32_t s1 = 3, s2 = 0, s3 = 0;
  std::size_t nsteps = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const Codes c = codes_of(arrays[k].store);
    if (c.stru) ser1[k] = ++s1;
    if (c.post) ser2[k] = ++s2;
    if (c.rest) ser3[k] = ++s3;
    if (c.post || c.rest) nsteps = std::max(nsteps, arrays[k].steps());
  }
  a = s1, b = s2, c = s3;
  const std::int32_t m = static_cast<std::int32_t>(n) + 3;

  std::vector<std::int32_t> header(20, 0);
  header[0] = s1, header[1] = s2, header[2] = s3;
  header[3] = a, header[4] = b, header[5] = c;
  header[6] = nw, header[7] = m, header[8] = 8, header[9] = 100;
  std::vector<std::int32_t> keys(static_cast<std::size_t>(nw) * m, 0);
  std::vector<std::int32_t> names(2 * static_cast<std::size_t>(m), 0);
  auto put_key = [&](int j, std::vector<std::int32_t> rec, std::string_view nm) {
    // With nw above 10 the extra words stay 0; with nw below 10 the record is cut.
    for (int k = 0; k < nw && k < 10; ++k)
      keys[static_cast<std::size_t>(nw) * j + k] = rec[static_cast<std::size_t>(k)];
    pack_name(nm, names[2 * static_cast<std::size_t>(j)], names[2 * static_cast<std::size_t>(j) + 1]);
  };
  put_key(0, {1, 1, 20, 51, 1, 0, 0, 0, 0, 0}, "NUMRAF");
  put_key(1, {1, 1, nw * m, 51, 2, 0, 0, 0, 0, 0}, "KEYRAF");
  put_key(2, {1, 1, 2 * m, 51, 3, 0, 0, 0, 0, 0}, "IARRNM");
  for (std::size_t k = 0; k < n; ++k) {
    const DynArray& d = arrays[k];
    const int tc = type_code(d.type);
    put_key(static_cast<int>(k) + 3,
            {tc, tc == 3 ? 2 : 1, d.elements(), codes_of(d.store).store, ser1[k], ser2[k],
             ser3[k], d.type == "RE" ? 1 : 0, 0, 0},
            d.name);
  }
  // The serials are already fixed, so a change made here alters what the file says about its
  // arrays, not the numbers their data are written under.
  if (tamper) tamper(header, keys, names);

  // Room for all steps and ten more: with a = 4, b = c = 1 and 4 steps this is 122, while the last
  // number used is 112.
  const std::int64_t maxnum = 100 + a + static_cast<std::int64_t>(b + c) * std::max<std::size_t>(nsteps, 1) + 10;
  raf::rafini(6);
  std::string fname = path;
  std::int32_t st = 0;
  raf::RAFNEW(unit, fname, "U", static_cast<std::int32_t>(maxnum), st);
  if (st != 0) return st;
  auto put_ints = [&](std::int32_t num, std::vector<std::int32_t>& v) {
    if (skip.count(num) || st != 0) return;
    raf::RAFPIN(IVec::of(v), static_cast<std::int32_t>(v.size()), num, unit, st);
  };
  auto put_data = [&](std::int32_t num, const DynArray& d, std::size_t s) {
    if (skip.count(num) || st != 0) return;
    if (d.type == "IN") {
      std::vector<std::int32_t> v = d.ints.at(s);
      raf::RAFPIN(IVec::of(v), static_cast<std::int32_t>(v.size()), num, unit, st);
    } else if (d.type == "DP") {
      std::vector<double> v = d.doubles.at(s);
      raf::RAFPDP(DVec::of(v), static_cast<std::int32_t>(v.size()), num, unit, st);
    } else {
      std::vector<float> v = d.reals.at(s);
      raf::RAFPRE(RVec::of(v), static_cast<std::int32_t>(v.size()), num, unit, st);
    }
  };
  put_ints(101, header);
  put_ints(102, keys);
  put_ints(103, names);
  for (std::size_t k = 0; k < n; ++k) {
    const Codes cd = codes_of(arrays[k].store);
    if (cd.stru) put_data(100 + ser1[k], arrays[k], 0);
  }
  for (std::size_t s = 0; s < nsteps; ++s) {
    // s counts from 0. With a = 4 and b = c = 1, step 3 has first = 108, its post array 109 and
    // its restart array 110.
    const std::int32_t first = 100 + a + (b + c) * static_cast<std::int32_t>(s);
    for (std::size_t k = 0; k < n; ++k) {
      const Codes cd = codes_of(arrays[k].store);
      // An array with fewer steps leaves its later numbers unwritten; the spacing of b + c per
      // step does not change.
      if (cd.post && s < arrays[k].steps()) put_data(first + ser2[k], arrays[k], s);
      if (cd.rest && s < arrays[k].steps()) put_data(first + b + ser3[k], arrays[k], s);
    }
  }
  std::int32_t st2 = 0;
  raf::RAFCLS(unit, st2);
  // A write failure takes precedence over the status of the close.
  return st != 0 ? st : st2;
}

}  // namespace rdbtest
