// Writes results databases through the PERLOX array writer.
#include "tools/dynbuild/dynbuild.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/units.h"
#include "platform/workarray.h"
#include "raf/raf.h"
#include "raf/write.h"
#include "resultsdb/params.h"

namespace keldar::dynbuild {
namespace {

using std::int32_t;
using std::int64_t;

constexpr double kPi = 3.14159265358979323846;

// A stateless 64-bit mixer; the multiplications are meant to wrap around, which unsigned
// arithmetic allows.
std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// Uniform in [0, 1) from a counter.
double unit_random(std::uint64_t seed, std::uint64_t a, std::uint64_t b) {
  // The value depends on seed, a and b alone, so entries can be computed in any order, or twice,
  // with the same outcome. The top 53 bits divided by 2^53 fit a double exactly, and the largest
  // result is 1 - 2^-53.
  std::uint64_t h = splitmix(seed ^ splitmix(a * 0x100000001B3ull + b));
  return static_cast<double>(h >> 11) * (1.0 / 9007199254740992.0);
}

// One array of the file with its key record.
struct Array {
  std::string name;
  std::string store;  // store info text
  int32_t code = 0;   // store code
  int32_t type = 1;   // type code 1 IN, 2 SP, 3 DP
  // 2 for type 3 and 1 otherwise, as make_array sets it.
  int32_t nwpe = 1;
  int32_t nelem = 0;
  // 1 marks a type 3 array whose contents are written as reals.
  int32_t real = 0;
  // The three class counters as they stood when this array was booked; write_file fills them and
  // derives the array's numbers in the file from them.
  int32_t ser[3] = {0, 0, 0};
  bool per_step = false;             // post or restart class
  bool write = true;                 // false: record only (omitted book-keeping arrays)
  std::vector<int32_t> ints;         // contents of a structure-part integer array
  std::vector<double> doubles;       // contents of a double-precision array
  std::vector<float> reals;          // contents of an "RE" array (reals on the file)
  const ArrayData* given = nullptr;  // write_arrays: the caller's description
};

bool omitted(const Options& o, const std::string& name) {
  return std::find(o.omit.begin(), o.omit.end(), name) != o.omit.end();
}

// Gives 0 for an unknown text. No class test below accepts 0, so such an array would be recorded
// but never written; write_arrays refuses it for that reason.
int32_t code_of(const std::string& store) {
  if (store == "STRU") return 1;
  if (store == "REST") return 2;
  if (store == "POST") return 3;
  if (store == "S+RS") return 4;
  if (store == "S+PO") return 5;
  if (store == "CTRL") return 11;
  if (store == "GLOB") return 13;
  if (store == "EXCL") return 50;
  if (store == "-AR-") return 51;
  return 0;
}
// Codes 4 and 5 belong to two classes: S+RS is structure and restart, S+PO structure and post.
// Such an array is written once in the structure part and again per step.
bool structure_class(int32_t code) {
  return code == 1 || code == 4 || code == 5 || code == 11 || code == 13 || code == 50 ||
         code == 51;
}
bool post_class(int32_t code) { return code == 3 || code == 5; }
bool restart_class(int32_t code) { return code == 2 || code == 4; }

// Only the first 8 characters count, so longer names that agree in them pack alike. Folding
// touches ASCII letters only. build_ids takes a negative word as the sign of an illegal name.
void pack_name(std::string_view name, bool fold, int32_t& n1, int32_t& n2) {
  std::string w(name.substr(0, 8));
  if (fold)
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  n1 = n2 = 0;
  rdb::IDPACK(w, static_cast<int32_t>(w.size()), n1, n2);
}

// "MSTRU" in the identifier-table form.
bool build_ids(const Options& o, const std::vector<std::pair<std::string, int32_t>>& std_params,
               std::vector<int32_t>& out, std::string& error) {
  // IDTABL must stay the second entry, because its value is filled in through ids[1] once the size
  // of the table is known.
  std::vector<std::pair<std::string, int32_t>> ids = {{"IDFORM", -1}, {"IDTABL", 0}};
  const bool fold = o.case_opt == 1;
  // Names are compared in packed form, so with folding "nnp" and "NNP" are one parameter.
  auto same = [&](const std::string& a, const std::string& b) {
    int32_t a1, a2, b1, b2;
    pack_name(a, fold, a1, a2);
    pack_name(b, fold, b1, b2);
    return a1 == b1 && a2 == b2;
  };
  // Replaces the value of a name already there. As the caller's parameters are set after the
  // standard ones, they override them without a second entry.
  auto set = [&](const std::string& name, int32_t value) {
    for (auto& id : ids)
      if (same(id.first, name)) {
        id.second = value;
        return;
      }
    ids.emplace_back(name, value);
  };
  for (const auto& p : std_params) set(p.first, p.second);
  for (const auto& p : o.params) {
    int32_t n1, n2;
    pack_name(p.first, fold, n1, n2);
    // The length needs its own test: pack_name cuts at 8 characters, so a longer name would pass
    // as its beginning.
    if (p.first.empty() || p.first.size() > 8 || n1 < 0 || n2 < 0) {
      error = "illegal parameter name: '" + p.first + "'";
      return false;
    }
    set(p.first, p.second);
  }
  const int32_t n = static_cast<int32_t>(ids.size());
  // Leaves 16 spare entries. With 12 identifiers nmax is 28: words 1 to 28 take the values, 29 to
  // 33 the head of the table and the packed names start at word 34, in 89 words altogether.
  const int32_t nmax = n + 16;
  const int32_t p = nmax;  // the values 1..NMAX come before the table
  // IDTABL gets the number of words before the table, unless a parameter has already given it a
  // value other than 0.
  if (ids[1].second == 0 && same(ids[1].first, "IDTABL")) ids[1].second = p;
  out.assign(static_cast<std::size_t>(p + 5 + 2 * nmax), 0);
  for (int32_t k = 1; k <= n; ++k) out[k - 1] = ids[k - 1].second;
  out[p + 0] = nmax;
  out[p + 1] = plat::kConsoleOut;  // the table's message unit
  out[p + 2] = n;
  out[p + 3] = o.case_opt;
  out[p + 4] = o.ext ? 1 : 0;
  for (int32_t k = 1; k <= n; ++k) {
    int32_t n1, n2;
    pack_name(ids[k - 1].first, fold, n1, n2);
    out[p + 2 * k + 3] = n1;
    out[p + 2 * k + 4] = n2;
  }
  return true;
}

// "MSTRU" in the fixed form (200 words).
bool build_fixed(const Options& o, const std::vector<std::pair<std::string, int32_t>>& std_params,
                 std::vector<int32_t>& out, std::string& error) {
  out.assign(rdb::kFixedParameters, 0);
  auto set = [&](const std::string& name, int32_t value, bool must) {
    // Names are cut or padded to 6 characters for the comparison, so "nKeldar" is looked up as
    // "nKelda". A blank name never matches, even if the table has a blank entry.
    std::string key = name.substr(0, 6);
    key.resize(6, ' ');
    for (int32_t k = 1; k <= rdb::kFixedParameters; ++k)
      if (rdb::fixed_parameter_name(k) == key && name.find_first_not_of(' ') != std::string::npos) {
        out[k - 1] = value;
        return true;
      }
    if (must) error = "parameter not in the fixed table: '" + name + "'";
    return !must;
  };
  // A standard parameter that the fixed table lacks is passed over silently; one that the caller
  // asked for is an error.
  for (const auto& p : std_params) set(p.first, p.second, false);
  for (const auto& p : o.params)
    if (!set(p.first, p.second, true)) return false;
  return true;
}

// Rounds up for a >= 0 and b > 0: ceil_div(10, 4) is 13 / 4 = 3.
int64_t ceil_div(int64_t a, int64_t b) { return (a + b - 1) / b; }

}  // namespace

// ---- Signals ---------------------------------------------------------------

Signals::Signals(const Options& o) : o_(o) {
  // The base frequencies lie between 2 and 47 percent of the Nyquist frequency, so even steps of
  // dt can resolve them. The second argument of unit_random keeps the draws apart: 1 to 6 in this
  // constructor, 8 and up for the noise of the results. Changing one changes the data that a seed
  // gives.
  const double nyquist = 0.5 / (o.dt > 0 ? o.dt : 1.0);
  for (int j = 0; j < kBase; ++j)
    omega_[j] = 2 * kPi * nyquist * (0.02 + 0.45 * unit_random(o.seed, 1, j));
  const int32_t nk = o.results > 0 ? o.results : 0;
  terms_.resize(static_cast<std::size_t>(nk) * kTerms);
  mean_.resize(nk);
  noise_.resize(nk);
  for (int32_t k = 0; k < nk; ++k) {
    mean_[k] = static_cast<float>(2.0 * unit_random(o.seed, 2, k) - 1.0);
    noise_[k] = static_cast<float>(0.05 + 0.1 * unit_random(o.seed, 3, k));
    for (int t = 0; t < kTerms; ++t) {
      Term& term = terms_[k * kTerms + t];
      term.base = static_cast<int>(unit_random(o.seed, 4, k * kTerms + t) * kBase) % kBase;
      // Later terms are weaker: the first has an amplitude from 1 to 5, the second from 0.5 to
      // 2.5.
      const double amp = (1.0 + 4.0 * unit_random(o.seed, 5, k * kTerms + t)) / (t + 1);
      const double phase = 2 * kPi * unit_random(o.seed, 6, k * kTerms + t);
      // amp * sin(wt + phase) is split into a sine and a cosine part, so that results sharing a
      // base frequency can share its sine and cosine in entry().
      term.a_sin = amp * std::cos(phase);
      term.a_cos = amp * std::sin(phase);
      used_[term.base] = true;
    }
  }
}

// Computed from i directly and not by adding up steps, so rounding errors do not grow along the
// series.
double Signals::time(int64_t i) const {
  const double x = static_cast<double>(i);
  if (!o_.uneven) return o_.t0 + o_.dt * x;
  // Steps between 0.52 and 1.48 dt: strictly increasing.
  return o_.t0 + o_.dt * (x + 0.4 * std::sin(1.3 * x));
}

// Gives the value of result k, counted from 1, at entry i. Without a change hook it applies the
// formula of entry() to one result, so the two must be changed together.
float Signals::value(int32_t k, int64_t i) const {
  // The hook works on a whole entry and may alter any value in it, so the whole entry is built and
  // result k picked from it.
  if (o_.change) {
    std::vector<float> e(mean_.size() + 1);
    entry(i, e.data());
    return e[static_cast<std::size_t>(k)];
  }
  const double t = time(i);
  double v = mean_[k - 1];
  for (int j = 0; j < kTerms; ++j) {
    const Term& term = terms_[(k - 1) * kTerms + j];
    v +=
        term.a_sin * std::sin(omega_[term.base] * t) + term.a_cos * std::cos(omega_[term.base] * t);
  }
  v += noise_[k - 1] * (2.0 * unit_random(o_.seed, 7 + static_cast<std::uint64_t>(k),
                                          static_cast<std::uint64_t>(i)) -
                        1.0);
  return static_cast<float>(v);
}

// Fills out[0] with the time and out[1] to out[nk] with the values; the caller provides nk + 1
// floats.
void Signals::entry(int64_t i, float* out) const {
  const double t = time(i);
  double s[kBase] = {}, c[kBase] = {};
  // Sine and cosine are computed once per base frequency in use, which leaves only multiplications
  // and additions in the loop over the results.
  for (int j = 0; j < kBase; ++j) {
    if (!used_[j]) continue;
    s[j] = std::sin(omega_[j] * t);
    c[j] = std::cos(omega_[j] * t);
  }
  out[0] = static_cast<float>(t);
  const int32_t nk = static_cast<int32_t>(mean_.size());
  for (int32_t k = 1; k <= nk; ++k) {
    double v = mean_[k - 1];
    for (int j = 0; j < kTerms; ++j) {
      const Term& term = terms_[(k - 1) * kTerms + j];
      v += term.a_sin * s[term.base] + term.a_cos * c[term.base];
    }
    v += noise_[k - 1] * (2.0 * unit_random(o_.seed, 7 + static_cast<std::uint64_t>(k),
                                            static_cast<std::uint64_t>(i)) -
                          1.0);
    out[k] = static_cast<float>(v);
  }
  // The hook comes last, so it sees the finished entry and has the final say on the values and the
  // time.
  if (o_.change) o_.change(i, out);
}

// ---- Names -----------------------------------------------------------------

std::string default_name(int32_t k) {
  // Six results share a node, and the nodes count from 12: k = 8 gives "Node 13 dy". MKELD is
  // filled by the same arithmetic.
  static const char* const kDof[6] = {"dx", "dy", "dz", "rx", "ry", "rz"};
  return "Node " + std::to_string(12 + (k - 1) / 6) + " " + kDof[(k - 1) % 6];
}

// Given names cover the first results, and the default names take over after them. k counts from
// 1.
std::string result_name(const Options& o, int32_t k) {
  if (k >= 1 && static_cast<std::size_t>(k) <= o.names.size()) return o.names[k - 1];
  return default_name(k);
}

// ---- The writer ------------------------------------------------------------

namespace {

bool bookkeeping(const Array& a) {
  return a.name == "NUMRAF" || a.name == "KEYRAF" || a.name == "IARRNM";
}

Array make_array(const std::string& name, const std::string& store, int32_t type, int32_t nelem,
                 int32_t real = 0) {
  Array a;
  a.name = name;
  a.store = store;
  a.code = code_of(store);
  a.type = type;
  a.nwpe = type == 3 ? 2 : 1;
  a.nelem = nelem;
  a.real = real;
  a.per_step = post_class(a.code) || restart_class(a.code);
  return a;
}

// The three book-keeping arrays, first in booking order.
void add_bookkeeping(std::vector<Array>& arrays) {
  arrays.push_back(make_array("NUMRAF", "-AR-", 1, 20));
  // The lengths of KEYRAF and IARRNM depend on the number of records, so write_file sets them once
  // all arrays are known.
  arrays.push_back(make_array("KEYRAF", "-AR-", 1, 0));
  arrays.push_back(make_array("IARRNM", "-AR-", 1, 0));
}

int32_t put_ints(std::vector<int32_t>& v, int64_t n, int32_t num, int32_t unit) {
  int32_t ierr = 0;
  raf::RAFPIN(plat::IVec::of(v), static_cast<int32_t>(n), num, unit, ierr);
  return ierr;
}
int32_t put_reals(std::vector<float>& v, int64_t n, int32_t num, int32_t unit) {
  int32_t ierr = 0;
  raf::RAFPRE(plat::RVec::of(v), static_cast<int32_t>(n), num, unit, ierr);
  return ierr;
}
int32_t put_doubles(std::vector<double>& v, int64_t n, int32_t num, int32_t unit) {
  int32_t ierr = 0;
  raf::RAFPDP(plat::DVec::of(v), static_cast<int32_t>(n), num, unit, ierr);
  return ierr;
}

// Returned by a DataWriter for an array without data at a step.
constexpr int32_t kNoData = 1;
// Writes the data of array `a` at stored step s (0: its structure-part
// copy) as PERLOX array `num`; returns the PERLOX status (negative on
// failure) or kNoData.
using DataWriter = std::function<int32_t(Array& a, int64_t s, int32_t num)>;

// Writes the file of `arrays` (booking order, the book-keeping first) with
// `lststo` stored steps: the serials, the book-keeping with its damage,
// the structure part and the per-step part.
bool write_file(const std::string& path, std::vector<Array>& arrays, int64_t lststo,
                const Damage& damage, int32_t unit, int32_t msg_unit, const DataWriter& data,
                std::string& error, Summary* summary) {
  if (damage.key_words < 1) return error = "key records need at least one word", false;
  // Serials as booking counts them: every array records the three counters
  // after its own class counter was raised.
  int32_t counter[3] = {0, 0, 0};
  // The order of booking decides the numbers in the file. After nine structure arrays, a first
  // POST array records 9, 1, 0, while an S+PO array in its place would record 10, 1, 0.
  for (Array& a : arrays) {
    if (structure_class(a.code)) ++counter[0];
    if (post_class(a.code)) ++counter[1];
    if (restart_class(a.code)) ++counter[2];
    for (int i = 0; i < 3; ++i) a.ser[i] = counter[i];
  }
  const int32_t ca = counter[0], cb = counter[1], cc = counter[2];
  // The highest array number in the file. With 9 structure, 1 post and 1 restart array and 5 steps
  // it is 100 + 9 + 2 * 5 = 119. The check against INT32_MAX also covers the narrowing of the
  // per-step numbers below.
  const int64_t mfpmax = 100 + static_cast<int64_t>(ca) + static_cast<int64_t>(cb + cc) * lststo;
  if (mfpmax > INT32_MAX) return error = "too many arrays for one file", false;

  // Book-keeping: the header, key records and name pairs of the file,
  // numbered as the writer's own DMS numbers its arrays: numbers 1..10 are
  // reserved (empty records, no name), the data arrays follow from 11 in
  // booking order, and the three book-keeping arrays take the last three
  // numbers. M, the number of records, is the last of these numbers. An
  // omitted book-keeping array leaves its record empty.
  std::vector<const Array*> by_number(10, nullptr);
  // by_number points into `arrays`, which therefore must not grow from here on; the lengths set
  // below are seen through these pointers.
  for (const Array& a : arrays)
    if (!bookkeeping(a)) by_number.push_back(&a);
  for (const Array& a : arrays)
    if (bookkeeping(a)) by_number.push_back(a.write ? &a : nullptr);
  const int32_t m = static_cast<int32_t>(by_number.size());
  const int32_t nw = damage.key_words;
  if (static_cast<int64_t>(nw) * m > INT32_MAX) return error = "key records too long", false;
  // These lengths need m and must be set before the loop over by_number copies them into the key
  // records.
  for (Array& a : arrays) {
    if (a.name == "KEYRAF") a.nelem = nw * m;
    if (a.name == "IARRNM") a.nelem = 2 * m;
  }
  Bookkeeping books;
  books.key_words = nw;
  for (const Array* a : by_number) {
    int32_t rec[10] = {};
    int32_t n1 = 0, n2 = 0;
    if (a) {
      const int32_t r[10] = {a->type,   a->nwpe,   a->nelem, a->code, a->ser[0],
                             a->ser[1], a->ser[2], a->real,  0,       0};
      std::copy(r, r + 10, rec);
      pack_name(a->name, false, n1, n2);
    }
    // A record shorter than ten words is cut, a longer one filled with zeros: 12 key words give
    // two zeros at the end.
    for (int32_t k = 0; k < nw; ++k) books.keys.push_back(k < 10 ? rec[k] : 0);
    books.names.push_back(n1);
    books.names.push_back(n2);
  }
  books.header.assign(20, 0);
  books.header[0] = ca;
  books.header[1] = cb;
  books.header[2] = cc;
  books.header[3] = ca;
  books.header[4] = cb;
  books.header[5] = cc;
  books.header[6] = nw;
  books.header[7] = m;
  books.header[8] = 8;
  books.header[9] = 100;
  // The hook runs when the tables are complete and before the file is made. The lengths to be
  // written are already settled in nelem, so it can change words but not how many are written.
  if (damage.tables) damage.tables(books);
  auto skipped = [&](int64_t num) {
    return std::find(damage.skip.begin(), damage.skip.end(), num) != damage.skip.end();
  };

  // The file.
  bool exists = false;
  plat::env().exists(path, exists);
  // An old file is removed first because the new one is opened as "NEW".
  if (exists && plat::env().remove(path) != 0) return error = "cannot replace " + path, false;
  raf::rafini(msg_unit);
  std::vector<char> fname(path.begin(), path.end());
  if (fname.size() > raf::kFileNameLength) return error = "file name too long", false;
  int32_t ierr = 0;
  raf::RAFNEW(unit, std::span<char>(fname), "NEW", static_cast<int32_t>(mfpmax), ierr);
  if (ierr < 0)
    return error = "cannot create " + path + " (PERLOX code " + std::to_string(-ierr) + ")", false;

  // Closes the file before reporting. The close has a status of its own, e2, so that ierr still
  // holds the code of the failure; ierr is captured by reference and read at the time of the call.
  auto fail = [&](const std::string& what) {
    int32_t e2 = 0;
    raf::RAFCLS(unit, e2);
    error = what + " (PERLOX code " + std::to_string(-ierr) + ")";
    return false;
  };

  // Structure part.
  for (Array& a : arrays) {
    if (!structure_class(a.code) || !a.write) continue;
    // The book-keeping arrays are booked first and so get 101, 102 and 103. An array that is
    // passed over leaves its number unused, and later numbers do not shift.
    const int32_t num = 100 + a.ser[0];
    if (skipped(num)) continue;
    if (a.name == "NUMRAF")
      ierr = put_ints(books.header, a.nelem, num, unit);
    else if (a.name == "KEYRAF")
      ierr = put_ints(books.keys, a.nelem, num, unit);
    else if (a.name == "IARRNM")
      ierr = put_ints(books.names, a.nelem, num, unit);
    else
      ierr = data(a, 0, num);
    // Only negative codes are failures; kNoData is positive, so an array without data simply
    // leaves a gap.
    if (ierr < 0) return fail("cannot write " + a.name);
  }

  // Per-step part.
  for (int64_t s = 1; s <= lststo; ++s) {
    for (Array& a : arrays) {
      if (!a.per_step || !a.write) continue;
      // Each step takes cb + cc numbers, the post arrays before the restart arrays. With 9
      // structure, 1 post and 1 restart array, step 1 has the numbers 110 and 111, step 2 has 112
      // and 113.
      const int64_t num = post_class(a.code)
                              ? 100 + ca + static_cast<int64_t>(cb + cc) * (s - 1) + a.ser[1]
                              : 100 + ca + cb + static_cast<int64_t>(cb + cc) * (s - 1) + a.ser[2];
      if (skipped(num)) continue;
      ierr = data(a, s, static_cast<int32_t>(num));
      if (ierr < 0) return fail("cannot write " + a.name + " of step " + std::to_string(s));
    }
  }
  // A failed close is reported here and not through fail(), which would close the unit a second
  // time.
  raf::RAFCLS(unit, ierr);
  if (ierr < 0)
    return error = "cannot close " + path + " (PERLOX code " + std::to_string(-ierr) + ")", false;

  if (summary) {
    summary->a = ca;
    summary->b = cb;
    summary->c = cc;
    summary->m = m;
    summary->stored_steps = lststo;
    summary->mfpmax = mfpmax;
  }
  return true;
}

}  // namespace

// Finds the record whose packed name matches and gives word k of it, counted from 1, as a
// reference, so a damage hook can overwrite it in place. With 10 key words, word 3 of the third
// record is keys[22]. Throws when the name has no record, as for an omitted book-keeping array, or
// when k is out of range.
int32_t& Bookkeeping::key(std::string_view name, int k) {
  int32_t n1 = 0, n2 = 0;
  pack_name(name, false, n1, n2);
  for (std::size_t j = 0; 2 * j + 1 < names.size(); ++j)
    if (names[2 * j] == n1 && names[2 * j + 1] == n2 && k >= 1 && k <= key_words &&
        (j + 1) * key_words <= keys.size())
      return keys[j * key_words + k - 1];
  throw std::out_of_range("no key record word " + std::to_string(k) + " for " + std::string(name));
}

// Checks the options, books the arrays together with their structure contents and leaves the
// numbering and writing to write_file, which calls back `data` for the contents of each array but
// the book-keeping.
bool write_database(const std::string& path, const Options& o, std::string& error,
                    Summary* summary) {
  if (o.results < 0) return error = "--results must not be negative", false;
  if (o.steps < 0) return error = "--steps must not be negative", false;
  if (o.pack < 0) return error = "--pack must not be negative", false;
  // Written as !(dt > 0) so that NaN is refused too.
  if (!(o.dt > 0) || !std::isfinite(o.dt) || !std::isfinite(o.t0))
    return error = "--dt must be positive and --t0 finite", false;
  if (o.keldar_store != "POST" && o.keldar_store != "S+PO")
    return error = "KELDAR must be stored as POST or S+PO", false;

  const int32_t nk = o.results;
  // A pack of 0 means one entry per stored step. 10 steps in packs of 4 give 3 stored steps, and
  // with 6 results a pack holds 4 * 7 = 28 values.
  const int64_t np = o.pack > 0 ? o.pack : 1;
  const int64_t lststo = o.pack > 0 ? ceil_div(o.steps, o.pack) : o.steps;
  const int64_t pack_len = np * (static_cast<int64_t>(nk) + 1);
  if (pack_len > INT32_MAX) return error = "a pack would exceed 2**31-1 values", false;
  if (lststo > INT32_MAX || o.steps > INT32_MAX)
    return error = "too many steps for 32-bit counts", false;
  // A length given by the caller replaces the true length of a pack, both in the key record and in
  // what is written.
  const int32_t keldar_len = o.keldar_len >= 0 ? o.keldar_len : static_cast<int32_t>(pack_len);

  int32_t ncol = o.ncol;
  // Without a given width the longest name decides; the width is at least 1, even with no results.
  if (ncol <= 0)
    for (int32_t k = 1; k <= nk; ++k)
      ncol = std::max<int32_t>(ncol, static_cast<int32_t>(result_name(o, k).size()));
  if (ncol <= 0) ncol = 1;
  if (static_cast<int64_t>(ncol) * nk > INT32_MAX) return error = "names too long", false;

  // Structure parameters every database carries.
  const int32_t nodes = std::max<int32_t>(1, (nk + 5) / 6);
  // LOADST and LSTSTO count stored steps, nDRStep counts entries: 10 steps in packs of 4 give 3
  // and 10.
  std::vector<std::pair<std::string, int32_t>> std_params = {
      {"NNP", nodes},
      {"NEL", std::max<int32_t>(1, nodes - 1)},
      {"LOADST", static_cast<int32_t>(lststo)},
      {"LSTSTO", static_cast<int32_t>(lststo)},
      {"nKeldar", nk},
      {"nDRStep", static_cast<int32_t>(o.steps)},
      {"nDRpack", o.pack},
      {"nCol", o.zero_ncol ? 0 : ncol},
      {"iXact", 0},
      {"iKeldMod", 0}};

  // The arrays in booking order: structure class first, then per step. An
  // omitted book-keeping array keeps its place (and leaves its record
  // empty); any other omitted array is left out.
  std::vector<Array> arrays;
  add_bookkeeping(arrays);
  for (Array& a : arrays) a.write = !omitted(o, a.name);
  // The returned pointer is valid only until the next add(), which may move the vector's contents,
  // so each block below uses it at once. It is null for an omitted array.
  auto add = [&](const std::string& name, const std::string& store, int32_t type, int32_t nelem,
                 int32_t real = 0) -> Array* {
    if (omitted(o, name)) return nullptr;
    arrays.push_back(make_array(name, store, type, nelem, real));
    return &arrays.back();
  };
  {
    std::vector<int32_t> mstru;
    const bool ok = o.mstru == MstruForm::Ids ? build_ids(o, std_params, mstru, error)
                                              : build_fixed(o, std_params, mstru, error);
    if (!ok) return false;
    if (Array* a = add("MSTRU", "STRU", 1, static_cast<int32_t>(mstru.size()))) a->ints = mstru;
  }
  // The places, counted from 1, where each result's pair in MKELD starts, with one more past the
  // end: 2 results give 1, 3, 5.
  if (Array* a = add("MPKELD", "STRU", 1, nk + 1)) {
    for (int32_t k = 0; k <= nk; ++k) a->ints.push_back(2 * k + 1);
  }
  if (Array* a = add("MKELD", "STRU", 1, 2 * nk)) {
    for (int32_t k = 1; k <= nk; ++k) {
      a->ints.push_back(12 + (k - 1) / 6);
      a->ints.push_back((k - 1) % 6 + 1);
    }
  }
  // One integer per character, ncol per name, filled up with blanks (32); longer names are cut.
  // The cast to unsigned char keeps bytes above 127 positive.
  if (Array* a = add("ICKELD", "STRU", 1, ncol * nk)) {
    a->ints.assign(static_cast<std::size_t>(ncol) * nk, 32);
    for (int32_t k = 1; k <= nk; ++k) {
      std::string n = result_name(o, k);
      for (int32_t i = 0; i < ncol && i < static_cast<int32_t>(n.size()); ++i)
        a->ints[static_cast<std::size_t>(k - 1) * ncol + i] = static_cast<unsigned char>(n[i]);
    }
  }
  if (Array* a = add("TCOORD", "STRU", 3, 3 * nodes)) {
    for (int32_t n = 0; n < nodes; ++n) {
      a->doubles.push_back(1.5 * n);
      a->doubles.push_back(0.25 * n * n);
      a->doubles.push_back(-2.0 + 0.125 * n);
    }
  }
  // Recorded as type 3 with the real flag set, so `data` sends its contents through put_reals.
  if (o.real_array)
    if (Array* a = add("TCRGEO", "STRU", 3, 2 * nodes, 1))
      for (int32_t n = 0; n < 2 * nodes; ++n) a->reals.push_back(0.5f + 0.25f * n);
  if (Array* a = add("XTRAAR", "STRU", 1, 4)) a->ints = {1, 2, 3, 4};
  // KELDAR and ZLOC are booked without contents, since `data` generates them step by step.
  add("KELDAR", o.keldar_store, 2, keldar_len);
  if (o.restart) add("ZLOC", "REST", 2, nk);

  // The data: the structure arrays' own, and per stored step one pack of
  // entries (a short last pack has a tail of zero time) and the last
  // entry's values for the restart array.
  Signals sig(o);
  // Room for the larger of the pack and the length to be written, so a KELDAR longer than a pack
  // ends in zeros.
  std::vector<float> pack(static_cast<std::size_t>(std::max<int64_t>(pack_len, keldar_len)), 0.0f);
  std::vector<float> zloc(static_cast<std::size_t>(nk > 0 ? nk : 1), 0.0f);
  // Sorted because the search below is a binary search.
  std::vector<int64_t> drops = o.drop_steps;
  std::sort(drops.begin(), drops.end());
  // The pack is kept between calls, so KELDAR and ZLOC of one step share one generation of the
  // signals.
  int64_t pack_step = 0, count = 0;  // the step `pack` holds
  auto data = [&](Array& a, int64_t s, int32_t num) -> int32_t {
    if (s == 0) {
      if (a.per_step) {
        // An "S+PO" array: its structure-part copy holds the data of step 1.
        std::vector<float> buf(static_cast<std::size_t>(std::max<int64_t>(pack_len, a.nelem)),
                               0.0f);
        // Stops at the last step when there are fewer steps than a pack holds. The separate buffer
        // leaves the kept pack alone.
        for (int64_t e = 0; e < np && e < o.steps; ++e) sig.entry(e, buf.data() + e * (nk + 1));
        return put_reals(buf, a.nelem, num, o.unit);
      }
      if (a.type == 3 && a.real == 1) return put_reals(a.reals, a.nelem, num, o.unit);
      if (a.type == 3) return put_doubles(a.doubles, a.nelem, num, o.unit);
      return put_ints(a.ints, a.nelem, num, o.unit);
    }
    if (s != pack_step) {
      // Cleared first so that nothing of the previous step remains in a short last pack. With 10
      // steps in packs of 4, step 3 starts at entry 8, has 2 entries and ends in 2 zero ones.
      std::fill(pack.begin(), pack.end(), 0.0f);
      const int64_t first = (s - 1) * np;
      count = std::min<int64_t>(np, o.steps - first);
      for (int64_t e = 0; e < count; ++e) sig.entry(first + e, pack.data() + e * (nk + 1));
      pack_step = s;
    }
    // A dropped step loses both KELDAR and ZLOC; the structure-part copy of an S+PO array is still
    // written.
    if (std::binary_search(drops.begin(), drops.end(), s)) return kNoData;
    if (a.name == "KELDAR") return put_reals(pack, a.nelem, num, o.unit);
    // Points at the last real entry, not at the zero tail; last[0] is its time, hence the k + 1
    // below.
    const float* last = pack.data() + (count > 0 ? (count - 1) * (nk + 1) : 0);
    for (int32_t k = 0; k < nk; ++k) zloc[k] = last[k + 1];
    return put_reals(zloc, a.nelem, num, o.unit);
  };
  if (!write_file(path, arrays, lststo, o.damage, o.unit, o.raf_msg_unit, data, error, summary))
    return false;
  // Adds what write_file does not know: the packing and the width of the names.
  if (summary) {
    summary->entries_per_pack = static_cast<int32_t>(np);
    summary->ncol = ncol;
  }
  return true;
}

// ---- Databases described array by array --------------------------------------

ArrayData int_array(std::string name, std::string store, std::vector<int32_t> data) {
  // The outer list of the data has one element per step; here it gets one, which serves a
  // structure array or a single step.
  return ArrayData{std::move(name), std::move(store), "IN", {std::move(data)}, {}, {}};
}

ArrayData real_array(std::string name, std::string store, std::vector<float> data) {
  return ArrayData{std::move(name), std::move(store), "SP", {}, {std::move(data)}, {}};
}

// Books the described arrays in the order given and writes them with write_file. The Array records
// keep pointers into `given`, which must stay unchanged until this returns.
bool write_arrays(const std::string& path, const std::vector<ArrayData>& given,
                  const Damage& damage, std::string& error, Summary* summary) {
  std::vector<Array> arrays;
  add_bookkeeping(arrays);
  int64_t lststo = 0;
  for (const ArrayData& d : given) {
    const int32_t code = code_of(d.store);
    if (code == 0) return error = "unknown store info '" + d.store + "' of " + d.name, false;
    int32_t type = 0;
    // The key record takes its length from the first step. Later steps are written in their own
    // lengths, so they may differ from the record.
    std::size_t steps = 0, first = 0;
    if (d.type == "IN") type = 1, steps = d.ints.size(), first = steps ? d.ints[0].size() : 0;
    if (d.type == "SP") type = 2, steps = d.reals.size(), first = steps ? d.reals[0].size() : 0;
    // "RE" and "DP" share type code 3; the real flag passed to make_array tells them apart.
    if (d.type == "RE") type = 3, steps = d.reals.size(), first = steps ? d.reals[0].size() : 0;
    if (d.type == "DP") type = 3, steps = d.doubles.size(), first = steps ? d.doubles[0].size() : 0;
    if (type == 0) return error = "unknown array type '" + d.type + "' of " + d.name, false;
    if (first > INT32_MAX) return error = "array " + d.name + " too long", false;
    arrays.push_back(make_array(d.name, d.store, type, static_cast<int32_t>(first),
                                d.type == "RE" ? 1 : 0));
    arrays.back().given = &d;
    // The array with the most steps sets the count; shorter ones give kNoData for the steps they
    // lack.
    if (arrays.back().per_step) lststo = std::max<int64_t>(lststo, static_cast<int64_t>(steps));
  }
  constexpr int32_t kUnit = 21;
  auto data = [&](Array& a, int64_t s, int32_t num) -> int32_t {
    // Never null here, because write_file fills the book-keeping arrays, which have no
    // description, without calling this.
    const ArrayData& d = *a.given;
    // Step 0, the structure-part copy, and step 1 both take the first element, so an S+PO array
    // repeats its first step.
    const std::size_t i = static_cast<std::size_t>(s > 0 ? s - 1 : 0);
    if (d.type == "IN") {
      if (i >= d.ints.size()) return kNoData;
      // A copy, because the description is const and put_ints takes a vector it may change.
      std::vector<int32_t> v = d.ints[i];
      return put_ints(v, static_cast<int64_t>(v.size()), num, kUnit);
    }
    if (d.type == "DP") {
      if (i >= d.doubles.size()) return kNoData;
      std::vector<double> v = d.doubles[i];
      return put_doubles(v, static_cast<int64_t>(v.size()), num, kUnit);
    }
    if (i >= d.reals.size()) return kNoData;
    std::vector<float> v = d.reals[i];
    return put_reals(v, static_cast<int64_t>(v.size()), num, kUnit);
  };
  return write_file(path, arrays, lststo, damage, kUnit, 0, data, error, summary);
}

}  // namespace keldar::dynbuild
