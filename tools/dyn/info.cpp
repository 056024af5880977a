// dyn info and dyn check: what a results database holds and whether its
// layout is what the program relies on when it opens and loads it; and
// the same for the program's exports (exportfiles.h).
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "export/timehist.h"
#include "platform/env.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/params.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/exportfiles.h"

namespace keldar::dyn {

namespace {

std::string& said() {
  static std::string* text = new std::string;
  return *text;
}

void say(const char* layout, ...) __attribute__((format(printf, 1, 2)));
void say(const char* layout, ...) {
  char buf[1024];
  va_list args, again;
  va_start(args, layout);
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, layout, args);
  va_end(args);
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    said().append(buf, static_cast<std::size_t>(n));
  } else if (n > 0) {
    // A longer line (a long path) is formatted again whole.
    std::string line(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(line.data(), line.size(), layout, again);
    said().append(line.data(), static_cast<std::size_t>(n));
  }
  va_end(again);
}

using std::int32_t;
using std::int64_t;

constexpr int32_t kUnit = 21;  // the database, opened a second time for inspection

struct Violations {
  std::vector<std::string> lines;
  void add(const std::string& s) { lines.push_back(s); }
};

std::string fmt(const char* f, long long a = 0, long long b = 0, long long c = 0, long long d = 0) {
  char buf[512];
  std::snprintf(buf, sizeof buf, f, a, b, c, d);
  return buf;
}

// One record of the file's key-record table, with its name.
struct Record {
  int32_t w[10] = {};
  int32_t n1 = 0, n2 = 0;
  std::string name;
};

struct Db {
  std::string path;
  raf::KeyImage key;
  raf::KeyInfo info;
  bool open = false;
  std::vector<int32_t> header;
  std::vector<Record> records;
  int32_t a = 0, b = 0, c = 0, base = 0, nw = 0, m = 0;
};

bool read_ints(int32_t num, std::vector<int32_t>& out, raf::Entry& e, int32_t& code) {
  code = 0;
  raf::RAFENT(kUnit, num, e, code);
  if (code != 0 || e.address == 0) return false;
  // The reader's checks first: the count is the file's claim, and memory
  // is taken only for what the file holds.
  raf::check_read(raf::Reader::GIN, e.count, num, kUnit, code);
  if (code != 0) return false;
  out.assign(static_cast<std::size_t>(e.count), 0);
  raf::RAFGIN(keldar::plat::IVec::of(out), e.count, num, kUnit, code);
  return code == 0;
}

// The PERLOX data type the reader of a key record asks for: integers (1)
// for type code 1, single-precision reals (2) for type code 2 and for the
// "RE" arrays (type code 3 with the real flag, read as reals and widened),
// double precision (3) for the other arrays of type code 3.
int32_t stored_type(int32_t type_code, int32_t real) {
  return type_code == 3 && real == 1 ? 2 : type_code;
}

bool structure_class(int32_t code) {
  return code == 1 || code == 4 || code == 5 || code == 11 || code == 13 || code == 50 ||
         code == 51;
}
bool post_class(int32_t code) { return code == 3 || code == 5; }
bool restart_class(int32_t code) { return code == 2 || code == 4; }

// Parameter lookup that never writes: the fixed table or the identifier table.
struct Mstru {
  std::vector<int32_t> words;
  bool ok = false;
  bool ids = false;
  int32_t p = 0;
  keldar::plat::IVec table() {
    return keldar::plat::IVec::of(words).sub(p + 1, static_cast<int64_t>(words.size()) - p);
  }
  // false when the name is absent
  bool get(const std::string& name, int32_t& v) {
    v = 0;
    if (!ok) return false;
    if (!ids) {
      std::string key = name.substr(0, 6);
      key.resize(6, ' ');
      for (int32_t k = 1; k <= rdb::kFixedParameters && k <= static_cast<int32_t>(words.size());
           ++k)
        if (rdb::fixed_parameter_name(k) == key) {
          v = words[k - 1];
          return true;
        }
      return false;
    }
    const int32_t k = rdb::IDXIST(table(), name);
    if (k <= 0) return false;
    v = words[k - 1];
    return true;
  }
};

bool load_mstru(Db& db, Mstru& ms, Violations* viol) {
  for (const Record& r : db.records) {
    if (r.name != "MSTRU") continue;
    const int32_t num =
        rdb::raf_number(db.base, db.a, db.b, db.c, r.w[3], r.w[4], r.w[5], r.w[6], 1);
    raf::Entry e;
    int32_t code = 0;
    if (num <= 0 || !read_ints(num, ms.words, e, code)) {
      if (viol) viol->add(fmt("MSTRU: PERLOX array %lld cannot be read (code %lld)", num, code));
      return false;
    }
    if (ms.words.empty()) {
      if (viol) viol->add("MSTRU: empty");
      return false;
    }
    ms.ids = ms.words[0] < 0;
    if (ms.ids) {
      const int64_t size = static_cast<int64_t>(ms.words.size());
      ms.p = size >= 2 ? ms.words[1] : -1;
      if (ms.p < 0 || static_cast<int64_t>(ms.p) + 5 > size) {
        if (viol)
          viol->add(fmt("MSTRU: identifier table offset %lld outside the %lld words", ms.p, size));
        return false;
      }
      const int32_t n = ms.words[ms.p + 2];
      const int64_t room = (size - ms.p - 5) / 2;
      if (viol && (n < 0 || n > room))
        viol->add(fmt("MSTRU: identifier count %lld outside 0..%lld", n, room));
      if (viol && ms.words[ms.p] < n)
        viol->add(fmt("MSTRU: identifier count %lld above the maximum %lld", n, ms.words[ms.p]));
    }
    ms.ok = true;
    return true;
  }
  if (viol) viol->add("MSTRU: no key record");
  return false;
}

// Reads 101..103 into db; violations are collected when `viol` is given.
bool read_bookkeeping(Db& db, Violations* viol, std::string& error) {
  raf::Entry e;
  int32_t code = 0;
  if (!read_ints(101, db.header, e, code)) {
    error = fmt("array 101 (header) cannot be read (PERLOX code %lld)", code);
    return false;
  }
  if (db.header.size() < 20) {
    error = fmt("array 101 holds %lld words, not 20", static_cast<long long>(db.header.size()));
    return false;
  }
  db.a = db.header[3];
  db.b = db.header[4];
  db.c = db.header[5];
  db.nw = db.header[6];
  db.m = db.header[7];
  db.base = db.header[9];
  if (db.base != 100) {
    error = fmt("array 101 word 10 is %lld, not 100", db.base);
    return false;
  }
  if (db.nw < 1 || db.m < 0 || (static_cast<int64_t>(db.nw) + 2) * db.m > INT32_MAX) {
    error = fmt("array 101: NW' = %lld and M = %lld are not a usable table size", db.nw, db.m);
    return false;
  }
  if (viol && db.nw != 10) viol->add(fmt("array 101: key records of %lld words, not 10", db.nw));
  if (viol && db.header[8] > 8) viol->add(fmt("array 101 word 9 is %lld, above 8", db.header[8]));
  if (viol && (db.a < 0 || db.b < 0 || db.c < 0))
    viol->add(fmt("array 101: A, B, C = %lld, %lld, %lld must not be negative", db.a, db.b, db.c));
  std::vector<int32_t> keys, names;
  if (!read_ints(102, keys, e, code)) {
    error = fmt("array 102 (key records) cannot be read (PERLOX code %lld)", code);
    return false;
  }
  if (!read_ints(103, names, e, code)) {
    error = fmt("array 103 (names) cannot be read (PERLOX code %lld)", code);
    return false;
  }
  if (static_cast<int64_t>(keys.size()) < static_cast<int64_t>(db.nw) * db.m) {
    error = fmt("array 102 holds %lld words, the header asks for %lld",
                static_cast<long long>(keys.size()), static_cast<long long>(db.nw) * db.m);
    return false;
  }
  if (static_cast<int64_t>(names.size()) < 2LL * db.m) {
    error = fmt("array 103 holds %lld words, the header asks for %lld",
                static_cast<long long>(names.size()), 2LL * db.m);
    return false;
  }
  for (int32_t j = 0; j < db.m; ++j) {
    Record r;
    for (int i = 0; i < 10 && i < db.nw; ++i)
      r.w[i] = keys[static_cast<std::size_t>(j) * db.nw + i];
    r.n1 = names[2 * j];
    r.n2 = names[2 * j + 1];
    r.name = (r.n1 == 0 && r.n2 == 0) ? "" : rdb::unpack_identifier(r.n1, r.n2);
    db.records.push_back(r);
  }
  return true;
}

void print_key(const Db& db) {
  const raf::KeyImage& k = db.key;
  say("file        %s (%lld bytes, %lld records)\n", db.path.c_str(),
      static_cast<long long>(k.file_bytes), static_cast<long long>(k.records()));
  say("signature   '%s'  version %lld revision %lld\n", k.signature.c_str(),
      static_cast<long long>(k.version), static_cast<long long>(k.revision));
  say("computer    %lld '%s'\n", static_cast<long long>(k.computer_type), k.label.c_str());
  say("created     '%s'\nlast write  '%s'\nlast read   '%s'\n", k.created.c_str(),
      k.written.c_str(), k.read.c_str());
  say("locks       %lld %lld\n", static_cast<long long>(k.lock1), static_cast<long long>(k.lock2));
  say("MFPADR %lld  MFPMAX %lld  MFPCUR %lld  MFPNXT %lld  MFP records %lld  record length %lld\n",
      static_cast<long long>(k.mfpadr), static_cast<long long>(k.mfpmax),
      static_cast<long long>(k.mfpcur), static_cast<long long>(k.mfpnxt),
      static_cast<long long>(k.mfplen), static_cast<long long>(k.record_length));
}

void print_arrays(const Db& db) {
  say("\nallocated arrays (number, data type, capacity, count, address):\n");
  // A key may claim up to 10**8 entries: only those the file holds are read.
  const int64_t held = raf::entries_in_file(db.key.file_bytes, db.info.mfpadr);
  const int64_t last = std::min<int64_t>(db.info.mfpcur, held);
  for (int64_t i = 1; i <= last; ++i) {
    raf::Entry e;
    int32_t code = 0;
    raf::RAFENT(kUnit, static_cast<int32_t>(i), e, code);
    if (code != 0) {
      say("%10lld  entry cannot be read (PERLOX code %d)\n", static_cast<long long>(i), code);
      return;
    }
    if (e.address == 0) continue;
    say("%10lld %3d %12d %12d %10d\n", static_cast<long long>(i), e.type, e.capacity, e.count,
        e.address);
  }
  if (db.info.mfpcur > held)
    say("  entries %lld to MFPCUR %lld lie beyond the file\n", static_cast<long long>(held + 1),
        static_cast<long long>(db.info.mfpcur));
}

void print_records(const Db& db) {
  say("\nheader (101): A %d  B %d  C %d  NW' %d  M %d  word 9 %d  BASE %d  counters %d %d %d\n",
      db.a, db.b, db.c, db.nw, db.m, db.header[8], db.base, db.header[0], db.header[1],
      db.header[2]);
  say("\n  j name     store type     elements  serials           PERLOX(step 1)\n");
  int j = 0;
  for (const Record& r : db.records) {
    ++j;
    if (r.n1 == 0 && r.n2 == 0) continue;  // a number without an array
    const int32_t num =
        rdb::raf_number(db.base, db.a, db.b, db.c, r.w[3], r.w[4], r.w[5], r.w[6], 1);
    say("%3d %-8s %-4s  %-2s %14d  %5d %5d %5d  %10d\n", j, r.name.c_str(),
        std::string(rdb::store_text(r.w[3])).c_str(),
        std::string(rdb::type_text(r.w[0], r.w[7])).c_str(), r.w[2], r.w[4], r.w[5], r.w[6], num);
  }
}

void print_mstru(Db& db) {
  Mstru ms;
  say("\nstructure parameters (MSTRU):\n");
  if (!load_mstru(db, ms, nullptr)) {
    say("  not readable\n");
    return;
  }
  if (!ms.ids) {
    say("  fixed form, %lld words; named positions holding a value other than 0:\n",
        static_cast<long long>(ms.words.size()));
    for (int32_t k = 1; k <= rdb::kFixedParameters && k <= static_cast<int32_t>(ms.words.size());
         ++k) {
      std::string n(rdb::fixed_parameter_name(k));
      if (n == "      " || ms.words[k - 1] == 0) continue;
      say("  %3d %s %d\n", k, n.c_str(), ms.words[k - 1]);
    }
    return;
  }
  auto t = ms.table();
  say("  identifier table at offset %d: NMAX %d  unit %d  N %d  case option %d  extension %d\n",
      ms.p, t(1), t(2), t(3), t(4), t(5));
  const int64_t room = (t.size() - 5) / 2;
  for (int32_t k = 1; k <= t(3) && k <= room; ++k)
    say("  %3d %-8s %d\n", k, rdb::unpack_identifier(t(2 * k + 4), t(2 * k + 5)).c_str(),
        ms.words[k - 1]);
}

// ---- The checks --------------------------------------------------------------

// A stored array's PERLOX array `num` must exist with the record's type and
// hold its elements (count <= elements <= capacity, as the readers need).
void check_stored(const std::string& what, const Record& r, int64_t num, Violations& v) {
  if (num <= 0) {
    v.add(what + ": no PERLOX array number");
    return;
  }
  raf::Entry e;
  int32_t code = 0;
  raf::RAFENT(kUnit, static_cast<int32_t>(num), e, code);
  if (code != 0 || e.address == 0) {
    v.add(what + fmt(": PERLOX array %lld is not on the file", num));
    return;
  }
  if (e.type != stored_type(r.w[0], r.w[7]))
    v.add(what + fmt(": PERLOX array %lld has data type %lld, the key record type code %lld", num,
                     e.type, r.w[0]));
  if (r.w[2] > e.capacity)
    v.add(what +
          fmt(": %lld elements, PERLOX array %lld holds only %lld", r.w[2], num, e.capacity));
  else if (r.w[2] < e.count)
    v.add(what +
          fmt(": %lld elements, fewer than the %lld of PERLOX array %lld", r.w[2], e.count, num));
}

void check_database(Db& db, Violations& v) {
  // Key records.
  std::set<std::pair<int32_t, int32_t>> seen;
  std::map<std::string, const Record*> by_name;
  std::set<int32_t> ser[3];
  int32_t count[3] = {0, 0, 0};
  int j = 0;
  for (const Record& r : db.records) {
    ++j;
    const std::string id = "record " + std::to_string(j) + " (" + r.name + ")";
    if (r.n1 == 0 && r.n2 == 0) continue;
    if (r.name == "?")
      v.add(fmt("record %lld: name pair %lld %lld is no legal name", j, r.n1, r.n2));
    if (!seen.insert({r.n1, r.n2}).second) v.add(id + ": name given twice");
    by_name[r.name] = &r;
    const int32_t t = r.w[0], nwpe = r.w[1], code = r.w[3], real = r.w[7];
    if (t < 1 || t > 3)
      v.add(id + fmt(": type code %lld outside 1..3", t));
    else if (nwpe != (t == 3 ? 2 : 1))
      v.add(id + fmt(": %lld words per element for type code %lld", nwpe, t));
    if (real != 0 && !(real == 1 && t == 3)) v.add(id + fmt(": real flag %lld", real));
    if (rdb::store_text(code) == "????")
      v.add(id + fmt(": store code %lld outside the table", code));
    if (r.w[2] < 0) v.add(id + fmt(": %lld elements", r.w[2]));
    const bool cls[3] = {structure_class(code), post_class(code), restart_class(code)};
    const int32_t lim[3] = {db.a, db.b, db.c};
    const char* cname[3] = {"structure", "post", "restart"};
    for (int c = 0; c < 3; ++c) {
      if (!cls[c]) continue;
      ++count[c];
      const int32_t s = r.w[4 + c];
      if (s < 1 || s > lim[c])
        v.add(id + ": " + cname[c] + fmt(" serial %lld outside 1..%lld", s, lim[c]));
      else if (!ser[c].insert(s).second)
        v.add(id + ": " + cname[c] + " serial " + std::to_string(s) + " given twice");
    }
  }
  const int32_t lim[3] = {db.a, db.b, db.c};
  const char* letter[3] = {"A", "B", "C"};
  for (int c = 0; c < 3; ++c)
    if (count[c] != lim[c])
      v.add(std::string("header: ") + letter[c] + " = " + std::to_string(lim[c]) + " but " +
            std::to_string(count[c]) + " key records of that class");
  const int32_t bk_ser[3] = {1, 2, 3};
  const char* bk[3] = {"NUMRAF", "KEYRAF", "IARRNM"};
  for (int i = 0; i < 3; ++i) {
    auto it = by_name.find(bk[i]);
    if (it == by_name.end()) {
      v.add(std::string(bk[i]) + ": no key record");
      continue;
    }
    if (it->second->w[3] != 51 || it->second->w[4] != bk_ser[i])
      v.add(std::string(bk[i]) + fmt(": store code %lld and structure serial %lld, not 51 and %lld",
                                     it->second->w[3], it->second->w[4], bk_ser[i]));
  }

  // Required arrays.
  const char* required[] = {"MSTRU", "MPKELD", "MKELD", "KELDAR", "ICKELD"};
  for (const char* n : required)
    if (!by_name.count(n)) v.add(std::string(n) + ": required array has no key record");
  auto is = [&](const char* n) { return by_name.count(n) ? by_name[n] : nullptr; };
  for (const char* n : {"MSTRU", "MPKELD", "MKELD", "ICKELD"})
    if (const Record* r = is(n)) {
      const int32_t c = r->w[3];
      // Recalled by the control, structure or (step 1) result data.
      if (c != 1 && c != 3 && c != 4 && c != 5 && c != 11)
        v.add(std::string(n) + ": store info " + std::string(rdb::store_text(c)) +
              " is not recalled on opening");
      if (std::string(n) != "MPKELD" && std::string(n) != "MKELD" && r->w[0] != 1)
        v.add(std::string(n) + ": not an integer array");
    }
  if (const Record* r = is("KELDAR")) {
    if (!post_class(r->w[3]))
      v.add("KELDAR: store info " + std::string(rdb::store_text(r->w[3])) +
            " is not stored per step");
    if (r->w[0] != 2) v.add("KELDAR: not a single-precision array");
  }

  // Where every stored array lies.
  Mstru ms;
  const bool have_ms = load_mstru(db, ms, &v);
  int32_t loadst = 0;
  if (have_ms) {
    if (!ms.get("LOADST", loadst)) ms.get("LSTSTO", loadst);
  }
  const int64_t steps = std::max<int64_t>(1, loadst);
  for (const Record& r : db.records) {
    if (r.name.empty() || r.w[3] == 0) continue;
    const int32_t code = r.w[3];
    if (structure_class(code))
      check_stored(r.name + " (structure part)", r,
                   rdb::raf_number(db.base, db.a, db.b, db.c, code, r.w[4], r.w[5], r.w[6], 0), v);
    if (post_class(code) || restart_class(code)) {
      int reported = 0;
      for (int64_t s = 1; s <= steps && reported < 5; ++s) {
        const std::size_t before = v.lines.size();
        check_stored(r.name + " step " + std::to_string(s), r,
                     rdb::raf_number(db.base, db.a, db.b, db.c, code, r.w[4], r.w[5], r.w[6], s),
                     v);
        if (v.lines.size() != before) ++reported;
      }
    }
  }

  // The structure parameters the loading and the listing use.
  if (!have_ms || !ms.ids) {
    if (have_ms && ms.words.size() >= 50 && ms.words[49] < 0)
      v.add(fmt("MSTRU: LSTSTO %lld is negative", ms.words[49]));
    return;
  }
  int32_t nk = 0, ncol = 0, np = 0, ns = 0;
  ms.get("nKeldar", nk);
  ms.get("nCol", ncol);
  ms.get("nDRpack", np);
  ms.get("nDRStep", ns);
  if (loadst < 0) v.add(fmt("MSTRU: LOADST %lld is negative", loadst));
  if (nk < 0) v.add(fmt("MSTRU: nKeldar %lld is negative", nk));
  if (np < 0) v.add(fmt("MSTRU: nDRpack %lld is negative", np));
  if (ns < 0) v.add(fmt("MSTRU: nDRStep %lld is negative", ns));
  if (ncol < 0 || ncol > 256) v.add(fmt("MSTRU: nCol %lld outside 0..256", ncol));
  if (const Record* r = is("ICKELD"); r && nk > 0) {
    const int64_t len = r->w[2];
    const int64_t width = ncol > 0 ? ncol : len / nk;
    if (ncol == 0 && width > 256) v.add(fmt("ICKELD: rows of %lld words, above 256", width));
    if (width < 1) v.add(fmt("ICKELD: %lld words cannot hold %lld names", len, nk));
    if (len < width * nk) v.add(fmt("ICKELD: %lld words, nKeldar x nCol = %lld", len, width * nk));
  }
  if (const Record* r = is("KELDAR"); r && nk >= 0 && np >= 0) {
    const int64_t need = static_cast<int64_t>(np > 0 ? np : 1) * (static_cast<int64_t>(nk) + 1);
    if (r->w[2] < need)
      v.add(fmt("KELDAR: %lld values per step, a pack needs nDRpack x (nKeldar+1) = %lld", r->w[2],
                need));
  }
}

}  // namespace

}  // namespace keldar::dyn

namespace keldar::dyn {

namespace {

// Keeps the times of the rows.
class TimesSink final : public RowSink {
 public:
  bool rows(const RowBlock& b, std::string&) override {
    for (std::int64_t i = 0; i < b.n; ++i) times.push_back(b.time(i));
    return true;
  }
  std::vector<float> times;
};

std::string short_number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.7g", v);
  return buf;
}

// The counts, times, grid and work array in plain words.
bool plain_words(const std::string& file, std::string& error) {
  Database db;
  if (!open_database(file, db, error)) return false;
  TimesSink sink;
  if (!walk_rows(db, {}, Window{}, 1 << 16, sink, error)) return false;
  const std::int64_t n = static_cast<std::int64_t>(sink.times.size());
  say("\nin plain words:\n");
  say("  results      %d\n", db.results());
  if (db.shape.entries > 1 || n != db.shape.steps)
    say("  steps        %lld rows from %d stored steps in packs of up to %d entries\n",
        static_cast<long long>(n), db.shape.steps, db.shape.entries);
  else
    say("  steps        %lld stored steps, one entry each\n", static_cast<long long>(n));
  if (n > 0)
    say("  times        %s to %s\n", short_number(sink.times.front()).c_str(),
        short_number(sink.times.back()).c_str());
  const plat::RVec t = plat::RVec::of(sink.times);
  const std::int32_t n32 = static_cast<std::int32_t>(n);
  if (n < 2) {
    say("  grid         fewer than 2 steps: no even grid\n");
  } else if (!exp::times_finite_and_rising(t, n32, 0)) {
    say("  grid         the times are not finite and rising: no even grid\n");
  } else {
    float dte = 0;
    std::int32_t neq = 0;
    exp::EQSTEP(t, n32, dte, neq);
    const double d0 = exp::first_step(t, n32);
    if (n32 > neq + 1)
      say("  grid         uneven: first step %s, resampled to %d steps of %s\n",
          short_number(d0).c_str(), neq, short_number(dte).c_str());
    else
      say("  grid         even, step %s\n", short_number(d0).c_str());
  }
  const std::int64_t open = keldar_millions_to_open(db);
  const std::int64_t spectrum = keldar_millions_for_spectrum(db, n);
  say("  keldar       a work array of %lld million words opens it (keldar %lld); a frequency "
      "distribution needs %lld (keldar %lld)\n",
      static_cast<long long>(open), static_cast<long long>(open), static_cast<long long>(spectrum),
      static_cast<long long>(spectrum));
  if (open > 2147)
    say("               keldar's largest work array is 2147 million words: use dyn\n");
  return true;
}

// A file that starts as a PERLOX file, or that is named as a results
// database and is no export (its own reading then says what is wrong).
// The caller has found that it can be opened.
bool is_database(const std::string& file) {
  if (raf::has_perlox_signature(file)) return true;
  return file.size() > drv::kDatabaseSuffix.size() && file.ends_with(drv::kDatabaseSuffix) &&
         export_kind(file) == ExportKind::None;
}

int emit(const std::string& file) {
  const std::string text = said();
  said().clear();
  return write_stdout(file, text);
}

// What is wrong with a path before it is read: "" when it can be read.
std::string unreadable(const std::string& file) {
  plat::FileId id;
  if (std::string why = not_a_file(file, id); !why.empty()) return why;
  int fd = -1;
  if (const int e = plat::env().open(file, plat::OpenMode::Read, fd); e != 0)
    return std::strerror(e);
  plat::env().close(fd);
  return {};
}

// Reads the key of `file` and opens it on kUnit for inspection. False with
// `error` set when the key cannot be read; `perlox` false (and the PERLOX
// failure in `error`) when the library refuses the file.
bool open_for_inspection(const std::string& file, Db& db, bool& perlox, std::string& error) {
  db.path = file;
  perlox = true;
  if (!raf::read_key_image(file, db.key, error)) return false;
  raf::rafini(kOpenMessages);
  raf::forget_failure();
  std::vector<char> fname(db.path.begin(), db.path.end());
  int32_t ierr = 0;
  raf::RAFOLD(kUnit, fname, ierr);
  if (ierr < 0) {
    perlox = false;
    error = failure_detail();
    return false;
  }
  raf::key_info(kUnit, db.info);
  return true;
}

}  // namespace

int info_command(const std::string& file) {
  said().clear();
  if (const std::string why = unreadable(file); !why.empty()) return fail(file, why);
  if (!is_database(file)) {
    const ExportKind kind = export_kind(file);
    if (kind == ExportKind::None)
      return fail(file, "neither a results database nor an export of the program");
    std::string error;
    if (!describe_export(file, kind, said(), error)) return fail(file, error);
    return emit(file);
  }
  Db db;
  std::string error;
  bool perlox = true;
  if (!open_for_inspection(file, db, perlox, error)) return fail(file, error);
  int32_t ierr = 0;
  print_key(db);
  print_arrays(db);
  const bool bookkeeping = read_bookkeeping(db, nullptr, error);
  if (bookkeeping) {
    print_records(db);
    print_mstru(db);
  }
  raf::RAFCLS(kUnit, ierr);
  if (!bookkeeping) {
    if (const int status = emit(file)) return status;
    return fail(file, error);
  }
  std::string plain_error;
  const bool plain = plain_words(file, plain_error);
  if (const int status = emit(file)) return status;
  if (!plain) return fail(file, plain_error);
  return 0;
}

int check_command(const std::string& file) {
  said().clear();
  if (const std::string why = unreadable(file); !why.empty()) return fail(file, why);
  std::vector<std::string> lines;
  if (!is_database(file)) {
    const ExportKind kind = export_kind(file);
    if (kind == ExportKind::None)
      return fail(file, "neither a results database nor an export of the program");
    check_export(file, kind, lines);
  } else {
    Db db;
    std::string error;
    bool perlox = true;
    if (!open_for_inspection(file, db, perlox, error)) {
      if (perlox) return fail(file, error);
      lines.push_back("not a readable PERLOX file: " + error);
    } else {
      int32_t ierr = 0;
      Violations v;
      raf::check_layout(kUnit, db.key, v.lines);
      std::string bk_error;
      if (read_bookkeeping(db, &v, bk_error))
        check_database(db, v);
      else
        v.add(bk_error);
      raf::RAFCLS(kUnit, ierr);
      lines = v.lines;
    }
  }
  for (const std::string& line : lines) say("%s\n", line.c_str());
  if (lines.empty()) say("%s: layout ok\n", file.c_str());
  if (const int status = emit(file)) return status;
  return lines.empty() ? 0 : kExitFailed;
}

}  // namespace keldar::dyn
