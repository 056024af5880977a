// Structure parameters by name: the fixed 200-name table and the
// identifier-table form of "MSTRU".
#include "resultsdb/params.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/fmt.h"
#include "platform/units.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::rdb {
namespace {

using std::int32_t;
using std::int64_t;

// Named entries of the fixed table, by position; positions not listed are
// blank.
constexpr std::array<std::string_view, 105> kNames1to105 = {
    "NNP",    "NEL",    "NBEAM",  "NSPRNG", "NSHELL", "NDAMEL", "NDEL",   "NIMPG",  "NMA",
    "DENTSW", "NGE",    "NLDCS",  "NLC",    "NTRANS", "NROT",   "NECC",   "NLDP",   "NCEQ",
    "NMMCEQ", "NTOTBR", "NOLGRP", "NOLBRA", "NSURNP", "NLOADS", "NCNODS", "NLCOMB", "NEQ",
    "NTK",    "NBW",    "NSHSIZ", "MXELNP", "MXLDCS", "MX2DEL", "MXNPEL", "MXELIE", "MXMAPR",
    "MXGEPR", "MXELRE", "MXELRX", "MXSTEP", "MXLSPC", "MXGLPR", "MXLDPR", "MXHIPR", "MXFARR",
    "MXLDS",  "MXCNDS", "MXLCMB", "MXLDCX", "LSTSTO", "NTRAN1", "NLDCS1", "NTEMP1", "MXHAPR",
    "NLC1",   "MXWLPR", "NEWFRA", "NFRACT", "NEWSTR", "NJOINT", "NJNTNP", "MXELHI", "NWMNPC",
    "NQUAD",  "NSHIP",  "MXRSCP", "NSHPCH", "MXARPR", "MXNAMS", "MXZYB",  "MXEIG",  "MXTPEL",
    "NEIG",   "MXTHPR", "MXDPPR", "MXSTA1", "MXSTA2", "MXSTA3", "IHJHAN", "ISOLVR", "NWSOL",
    "NSTDIM", "LCSTAT", "LCDYNA", "NWEVEC", "NWESEL", "INCRST", "INCRES", "INCPRI", "MXUTIL",
    "ITMAX",  "ITER",   "IEPSIT", "NSHL3",  "NSHL4",  "MXTHST", "NEWLTY", "NLOHST", "NTHIST",
    "NMOVNP", "NPOLY",  "NPART",  "MXVXPR", "IUNFC",  "IWINDW"};
constexpr std::array<std::string_view, 3> kNames110to112 = {"MXSTRU", "NELRES", "NNPRES"};
constexpr std::array<std::string_view, 17> kNames116to132 = {
    "INPUFO", "NELZON", "NNPZON", "IADDEX", "NSOLI8", "NSCHAR", "NQUAD8", "NTRI6", "NDAMP",
    "NNPMAS", "NTHERM", "NELLOA", "NNPLOA", "NEL70",  "NNOD70", "LENS70", "NAMD"};

struct FixedTable {
  // 200 entries of 6 characters, blank-padded, position k at index k - 1.
  std::array<std::array<char, 6>, kFixedParameters> entry{};
  FixedTable() {
    for (auto& e : entry) e.fill(' ');
    auto put = [this](int32_t pos, std::string_view n) {
      for (std::size_t i = 0; i < n.size() && i < 6; ++i) entry[pos - 1][i] = n[i];
    };
    for (std::size_t i = 0; i < kNames1to105.size(); ++i)
      put(static_cast<int32_t>(1 + i), kNames1to105[i]);
    for (std::size_t i = 0; i < kNames110to112.size(); ++i)
      put(static_cast<int32_t>(110 + i), kNames110to112[i]);
    for (std::size_t i = 0; i < kNames116to132.size(); ++i)
      put(static_cast<int32_t>(116 + i), kNames116to132[i]);
  }
};

const FixedTable& fixed_table() {
  static const FixedTable table;
  return table;
}

// Position of the first entry equal to the first 6 characters of `name`
// (blank-padded when shorter); 0 when there is none.
int32_t fixed_lookup(std::string_view name) {
  std::array<char, 6> key;
  key.fill(' ');
  for (std::size_t i = 0; i < name.size() && i < 6; ++i) key[i] = name[i];
  const auto& t = fixed_table();
  for (int32_t k = 1; k <= kFixedParameters; ++k)
    if (t.entry[k - 1] == key) return k;
  return 0;
}

// Table words of the identifier table, checked against the view.
struct IdTable {
  int32_t nmax = 0, unit = plat::kConsoleOut, n = 0, case_opt = 0;
  int32_t room = 0;  // identifiers whose words lie inside the view
};

IdTable read_table(plat::IVec table) {
  IdTable t;
  t.nmax = table(1);
  t.unit = table(2) > 0 ? table(2) : plat::kConsoleOut;
  if (t.unit > plat::kMaxUnit) t.unit = plat::kConsoleOut;
  t.n = table(3);
  t.case_opt = table(4);
  int64_t room = (table.size() - 5) / 2;
  if (room < 0) room = 0;
  if (room > INT32_MAX) room = INT32_MAX;
  t.room = static_cast<int32_t>(room);
  return t;
}

// Steps shared by IDXIST and IDADD: checks the name and packs it. Returns
// false (after the "Illegal Identifier" lines on `unit`) for an illegal
// name.
bool pack_name(std::string_view name, int32_t case_opt, int32_t unit, std::string_view banner,
               int32_t& n1, int32_t& n2) {
  const int32_t l = txt::LASTNB(name);
  const int32_t f = txt::FRSTNB(name);
  // The identifier is the non-blank span of the name; it must fit the
  // 8-character field it is packed from.
  if (l == 0 || l - f + 1 > 8) {
    std::string_view span = l == 0 ? std::string_view("") : name.substr(f - 1, l - f + 1);
    txt::error_banner(unit, banner);
    plat::write(unit, "/,2X,'  Illegal Identifier : ',A", {span});
    return false;
  }
  std::array<char, 8> w;
  w.fill(' ');
  for (int32_t i = 0; i < l - f + 1; ++i) w[i] = name[f - 1 + i];
  if (case_opt == 1)
    for (char& c : w)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  std::string_view wv(w.data(), w.size());
  const int32_t lw = txt::LASTNB(wv);
  n1 = n2 = 0;
  IDPACK(wv, lw, n1, n2);
  if (n1 < 0 || n2 < 0) {
    txt::error_banner(unit, banner);
    plat::write(unit, "/,2X,'  Illegal Identifier : ',A", {wv.substr(0, lw)});
    return false;
  }
  return true;
}

int32_t find_packed(plat::IVec table, const IdTable& t, int32_t n1, int32_t n2) {
  int32_t n = t.n < t.room ? t.n : t.room;
  for (int32_t k = 1; k <= n; ++k)
    if (table(2 * k + 4) == n1 && table(2 * k + 5) == n2) return k;
  return 0;
}

constexpr std::string_view kIdxistBanner = "*** ERROR IN IDXIST  ***";
constexpr std::string_view kIdaddBanner = "*** ERROR IN IDADD  ***";

// Where a parameter lives, as GTSTRU and PTSTRU find it.
enum class Form { Fixed, Table, Corrupt };

struct Lookup {
  Form form = Form::Corrupt;
  int32_t k = 0;       // word of the value; 0 when not found
  int32_t offset = 0;  // P (identifier-table form)
  plat::IVec table;    // identifier table (identifier-table form)
  int32_t ext = 0;     // extension option
};

Lookup lookup(plat::IVec mstru, std::string_view name) {
  Lookup r;
  if (mstru.size() < 1) return r;
  if (mstru(1) >= 0) {
    r.form = Form::Fixed;
    r.k = fixed_lookup(name);
    return r;
  }
  if (mstru.size() < 2) return r;
  r.offset = mstru(2);
  const int64_t p = r.offset;
  if (p < 0 || p + 5 > mstru.size()) return r;
  r.form = Form::Table;
  r.table = mstru.sub(p + 1, mstru.size() - p);
  r.ext = r.table(5);
  r.k = IDXIST(r.table, name);
  return r;
}

// The message for an "MSTRU" whose own words cannot be used: too short
// for the parameter's position, or an identifier table outside the array.
void corrupt_message(std::string_view banner, std::string_view leaving, const Lookup& r,
                     plat::IVec mstru, std::string_view name, int32_t lu) {
  txt::error_banner(lu, banner);
  if (r.form == Form::Fixed)
    plat::write(lu, "6X,'PARAMETER OUTSIDE MSTRU:',A,/,6X,'MSTRU WORDS:',I11,/,6X,A,/,/,/",
                {name, static_cast<long long>(mstru.size()), leaving});
  else
    plat::write(lu,
                "6X,'ILLEGAL IDENTIFIER TABLE OFFSET:',I11,/,6X,'MSTRU WORDS:',I11,/,6X,A,/,/,/",
                {r.offset, static_cast<long long>(mstru.size()), leaving});
}

}  // namespace

std::string_view fixed_parameter_name(int32_t k) {
  if (k < 1 || k > kFixedParameters) return {};
  const auto& e = fixed_table().entry[k - 1];
  return std::string_view(e.data(), e.size());
}

int32_t GTSTRU(plat::IVec mstru, std::string_view name, int32_t lu, int32_t& ierr) {
  Lookup r = lookup(mstru, name);
  if (r.form == Form::Corrupt || (r.form == Form::Fixed && r.k > mstru.size())) {
    corrupt_message("*** ERROR IN GTSTRU ***", "LEAVING GTSTRU", r, mstru, name, lu);
    ierr -= 1;
    return 0;
  }
  if (r.k > 0) return mstru(r.k);
  if (r.form == Form::Table && r.ext == 0) {
    txt::error_banner(lu, "*** ERROR IN GTSTRU ***");
    plat::write(lu, "6X,'PARAMETER NOT FOUND:',A,/,6X,'LEAVING GTSTRU',/,/,/", {name});
    ierr -= 1;
  }
  return 0;
}

bool find_parameter(plat::IVec mstru, std::string_view name, int32_t& value) {
  value = 0;
  const Lookup r = lookup(mstru, name);
  if (r.form == Form::Corrupt || r.k <= 0 || r.k > mstru.size()) return false;
  value = mstru(r.k);
  return true;
}

void PTSTRU(plat::IVec mstru, std::string_view name, int32_t value, int32_t lu, int32_t& ierr) {
  Lookup r = lookup(mstru, name);
  if (r.form == Form::Corrupt || (r.form == Form::Fixed && r.k > mstru.size())) {
    corrupt_message("*** ERROR IN PTSTRU ***", "LEAVING PTSTRU", r, mstru, name, lu);
    ierr -= 1;
    return;
  }
  if (r.k > 0) {
    mstru.set(r.k, value);
    return;
  }
  if (r.form == Form::Table && r.ext != 0) {
    std::string_view first8 = name.substr(0, name.size() < 8 ? name.size() : 8);
    if (txt::LASTNB(first8) > 0) {
      int32_t index = mstru(1);
      IDADD(r.table, first8, index);
      if (index > 0 && index <= mstru.size()) {
        mstru.set(index, value);
        return;
      }
    }
  }
  txt::error_banner(lu, "*** ERROR IN PTSTRU ***");
  plat::write(lu, "6X,'PARAMETER NOT FOUND:',A,/,6X,'LEAVING PTSTRU',/,/,/", {name});
  ierr -= 1;
}

int32_t IDXIST(plat::IVec table, std::string_view name) {
  if (table.size() < 5) return 0;
  IdTable t = read_table(table);
  int32_t n1 = 0, n2 = 0;
  if (!pack_name(name, t.case_opt, t.unit, kIdxistBanner, n1, n2)) return 0;
  return find_packed(table, t, n1, n2);
}

void IDADD(plat::IVec table, std::string_view name, int32_t& index) {
  const int32_t e = index;
  index = 0;
  if (table.size() < 5) return;
  IdTable t = read_table(table);
  const int32_t off = e / 100;
  int32_t n1 = 0, n2 = 0;
  if (!pack_name(name, t.case_opt, t.unit, kIdaddBanner, n1, n2)) return;
  if (int32_t k = find_packed(table, t, n1, n2); k > 0) {
    index = k;
    return;
  }
  // A count below 0 is taken as an empty table; the table can hold no more
  // identifiers than its words inside "MSTRU" allow.
  const int32_t n = t.n < 0 ? 0 : (t.n > t.room ? t.room : t.n);
  const int32_t cap = t.nmax < t.room ? t.nmax : t.room;
  if (static_cast<int64_t>(n) + 1 > cap) {
    txt::error_banner(t.unit, kIdaddBanner);
    plat::write(t.unit, "/,2X,'  Number of IDS exceeds maximum of : ',I6", {cap});
    return;
  }
  table.set(3, n + 1);
  table.set(2 * (n + 1) + 4, n1);
  table.set(2 * (n + 1) + 5, n2);
  index = n + 1 + off;
}

void IDPACK(std::string_view text, int32_t l, int32_t& n1, int32_t& n2) {
  if (l > 8) return;
  n1 = n2 = 0;
  static constexpr int32_t kWeight[8] = {1000000, 10000, 100, 1, 1000000, 10000, 100, 1};
  for (int32_t i = 0; i < l; ++i) {
    // A position beyond the text counts as a blank.
    const int c = i < static_cast<int32_t>(text.size()) ? static_cast<unsigned char>(text[i]) : ' ';
    int32_t& n = i < 4 ? n1 : n2;
    if (c < 33 || c > 126) {
      n = -1;
      return;
    }
    n += (c - 30) * kWeight[i];
  }
}

std::string unpack_identifier(int32_t n1, int32_t n2) {
  if (n1 < 0 || n2 < 0 || n1 > 99999999 || n2 > 99999999) return "?";
  std::string s;
  for (int32_t v : {n1, n2}) {
    for (int32_t w : {1000000, 10000, 100, 1}) {
      int32_t d = (v / w) % 100;
      if (d == 0) continue;
      if (d + 30 < 33 || d + 30 > 126) return "?";
      s.push_back(static_cast<char>(d + 30));
    }
  }
  return s;
}

}  // namespace keldar::rdb
