// mkdyn: writes a results database (".dyn" file) with deterministic
// signals, laid out as the program opens it.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tools/dynbuild/dynbuild.h"

namespace {

// The defaults quoted here are plain text, copied from the initial values in Options (6 results,
// 1000 steps, dt 0.01), and the options are those main tests for. Nothing ties them together, so a
// change in either place has to be repeated here by hand.
const char kHelp[] =
    "usage: mkdyn [options] -o FILE\n"
    "\n"
    "Writes a results database: a PERLOX file with the book-keeping arrays\n"
    "101..103, the structure arrays MSTRU, MPKELD, MKELD, ICKELD, TCOORD and\n"
    "one KELDAR pack per stored step.\n"
    "\n"
    "  -o FILE            the file to write (replaced when it exists)\n"
    "  --results N        number of results, nKeldar (default 6)\n"
    "  --steps N          time entries in all, nDRStep (default 1000)\n"
    "  --dt X             time step (default 0.01)\n"
    "  --t0 X             first time (default 0); a time below 1.0E-10 after\n"
    "                     the first entry of a pack ends that pack when read\n"
    "  --uneven           steps vary between 0.52 and 1.48 dt\n"
    "  --pack K           entries per KELDAR array, nDRpack (default 0: one\n"
    "                     entry per stored step); a short last pack is\n"
    "                     filled with entries of time 0\n"
    "  --mstru fixed|ids  form of MSTRU: the fixed 200-name table or an\n"
    "                     identifier table (default ids)\n"
    "  --case 0|1         identifier table: 1 = names ignore case (default 1)\n"
    "  --ext on|off       identifier table: unknown names read as 0 and are\n"
    "                     added when set (default on)\n"
    "  --names A,B,...    result names (default \"Node 12 dx\", \"Node 12 dy\" ...);\n"
    "                     --names @FILE reads one name per line\n"
    "  --ncol N           words per name row in ICKELD (default: longest name)\n"
    "  --zero-ncol        store the parameter nCol as 0 (derived on opening)\n"
    "  --seed N           seed of the signals: sums of sines plus noise\n"
    "                     (default 1)\n"
    "  --param NAME=V     set (or add) a structure parameter after the\n"
    "                     standard ones; may be repeated\n"
    "  --omit NAME        leave array NAME out of the file (e.g. MPKELD);\n"
    "                     may be repeated\n"
    "  --drop-step S      do not write KELDAR of stored step S; repeatable\n"
    "  --keldar-len N     elements of KELDAR in its key record and on file\n"
    "                     (default: a whole pack)\n"
    "  --keldar-store POST|S+PO   store info of KELDAR (default POST)\n"
    "  --restart          add a restart-class array (ZLOC) per step\n"
    "  --real-array       add a structure array of array type RE (TCRGEO):\n"
    "                     single precision on the file, read as double\n"
    "  -q                 no summary line\n"
    "  --help             this text\n";

// Reads a whole string as a decimal number within lo..hi, both ends included. `out` is written
// only on success, so a caller's old value survives a bad argument.
bool parse_int(const char* s, long long lo, long long hi, long long& out) {
  if (!s || !*s) return false;
  // strtoll reports overflow only through errno and never clears it, so an older error would
  // otherwise make a good number fail.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(s, &end, 10);
  // `end` must have reached the terminator: "12x" stops at the x and fails, and text without
  // digits leaves `end` at its start and fails too.
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
  out = v;
  return true;
}

// Works as parse_int does but without a range. strtod also accepts words such as "inf" and "nan",
// so a caller that needs a limited range has to test the result itself.
bool parse_real(const char* s, double& out) {
  if (!s || !*s) return false;
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (errno != 0 || *end != '\0') return false;
  out = v;
  return true;
}

// Keeps empty parts, so n separators always give n + 1 strings: "a,,b" gives "a", "" and "b", and
// an empty string gives one empty part. Positions matter because the parts serve as result names
// in order.
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  // The last part has no separator after it and is added here.
  out.push_back(cur);
  return out;
}

// One name per line of a file (read through the platform layer).
bool read_names(const char* file, std::vector<std::string>& names) {
  auto& env = keldar::plat::env();
  int fd = -1;
  if (env.open(file, keldar::plat::OpenMode::Read, fd) != 0) return false;
  std::int64_t size = 0;
  std::string text;
  // The size is checked before the text is allocated; a file of 64 MiB (1 << 26 bytes) or more is
  // refused.
  bool ok = env.file_size(fd, size) == 0 && size >= 0 && size < (1 << 26);
  if (ok) {
    text.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    // A read that delivers fewer bytes than the size asked for counts as a failure, so a cut-off
    // name list is never used.
    ok = env.pread(fd, text.data(), text.size(), 0, got) == 0 && got == text.size();
  }
  // The close comes before the test of `ok`, so the descriptor is released on the failure path as
  // well.
  env.close(fd);
  if (!ok) return false;
  for (const std::string& line : split(text, '\n')) {
    std::string s = line;
    // Lines ending in CR LF still carry the CR after the split at LF; left in place it would
    // become part of the name.
    if (!s.empty() && s.back() == '\r') s.pop_back();
    names.push_back(s);
  }
  // A final line end makes split return one empty part more: "a\nb\n" gives "a", "b" and "". Only
  // that last one is dropped; empty lines further up stay as empty names and keep later names at
  // their positions.
  if (!names.empty() && names.back().empty()) names.pop_back();
  return true;
}

// Returns the exit code 2 so that main can report and leave in one statement. A failed write gives
// 1 instead, which lets scripts tell the two apart.
int usage_error(const std::string& what) {
  std::fprintf(stderr, "mkdyn: %s\n(mkdyn --help lists the options)\n", what.c_str());
  return 2;
}

}  // namespace

// Options are taken from left to right and the first bad one ends the run before anything is
// written. For an option that holds a single value the last use wins, while --param, --omit and
// --drop-step add to their lists.
int main(int argc, char** argv) {
  keldar::dynbuild::Options o;
  std::string out;
  bool quiet = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the next argument as the option's value and moves `i` past it, so the loop does not
    // read it as an option. Its first character is not looked at, which is why "--t0 -5" works. At
    // the end of the list it returns false and leaves `v` alone.
    auto value = [&](const char*& v) {
      if (i + 1 >= argc) return false;
      v = argv[++i];
      return true;
    };
    const char* v = nullptr;
    long long n = 0;
    if (a == "--help" || a == "-h") {
      std::fputs(kHelp, stdout);
      return 0;
    } else if (a == "-q") {
      quiet = true;
    } else if (a == "-o") {
      if (!value(v)) return usage_error("-o needs a file name");
      out = v;
    } else if (a == "--results") {
      if (!value(v) || !parse_int(v, 0, 100000000, n)) return usage_error("bad --results");
      o.results = static_cast<std::int32_t>(n);
    } else if (a == "--steps") {
      if (!value(v) || !parse_int(v, 0, INT32_MAX, n)) return usage_error("bad --steps");
      o.steps = n;
    } else if (a == "--dt") {
      // The test is written as !(dt > 0) rather than dt <= 0 so that a NaN, for which every
      // comparison is false, is refused too.
      if (!value(v) || !parse_real(v, o.dt) || !(o.dt > 0)) return usage_error("bad --dt");
    } else if (a == "--t0") {
      if (!value(v) || !parse_real(v, o.t0)) return usage_error("bad --t0");
    } else if (a == "--uneven") {
      o.uneven = true;
    } else if (a == "--pack") {
      if (!value(v) || !parse_int(v, 0, INT32_MAX, n)) return usage_error("bad --pack");
      o.pack = static_cast<std::int32_t>(n);
    } else if (a == "--mstru") {
      if (!value(v)) return usage_error("--mstru needs fixed or ids");
      std::string f = v;
      if (f == "fixed")
        o.mstru = keldar::dynbuild::MstruForm::Fixed;
      else if (f == "ids")
        o.mstru = keldar::dynbuild::MstruForm::Ids;
      else
        return usage_error("--mstru needs fixed or ids");
    } else if (a == "--case") {
      if (!value(v) || !parse_int(v, 0, 1, n)) return usage_error("--case needs 0 or 1");
      o.case_opt = static_cast<std::int32_t>(n);
    } else if (a == "--ext") {
      if (!value(v)) return usage_error("--ext needs on or off");
      std::string f = v;
      if (f == "on")
        o.ext = true;
      else if (f == "off")
        o.ext = false;
      else
        return usage_error("--ext needs on or off");
    } else if (a == "--names") {
      if (!value(v)) return usage_error("--names needs a list");
      // Names from a file are added to those already collected, whereas a comma list replaces
      // them. The file form is also the way to give a name that contains a comma.
      if (v[0] == '@') {
        if (!read_names(v + 1, o.names)) return usage_error(std::string("cannot read ") + (v + 1));
      } else {
        o.names = split(v, ',');
      }
    } else if (a == "--ncol") {
      // The lower limit is 1 because 0 in Options means the longest name decides; that default is
      // had by leaving the option out.
      if (!value(v) || !parse_int(v, 1, 100000, n)) return usage_error("bad --ncol");
      o.ncol = static_cast<std::int32_t>(n);
    } else if (a == "--zero-ncol") {
      o.zero_ncol = true;
    } else if (a == "--seed") {
      if (!value(v) || !parse_int(v, 0, INT64_MAX, n)) return usage_error("bad --seed");
      o.seed = static_cast<std::uint64_t>(n);
    } else if (a == "--param") {
      if (!value(v)) return usage_error("--param needs NAME=VALUE");
      std::string p = v;
      auto eq = p.find('=');
      // The name ends at the first "=" and may not be empty. With "ABC=5", eq is 3 and the number
      // is read from position 4; "ABC=" fails because parse_int refuses an empty string.
      if (eq == std::string::npos || eq == 0 ||
          !parse_int(p.c_str() + eq + 1, INT32_MIN, INT32_MAX, n))
        return usage_error("--param needs NAME=VALUE with a 32-bit integer");
      o.params.emplace_back(p.substr(0, eq), static_cast<std::int32_t>(n));
    } else if (a == "--omit") {
      if (!value(v)) return usage_error("--omit needs an array name");
      o.omit.push_back(v);
    } else if (a == "--drop-step") {
      // Stored steps count from 1, hence the lower limit.
      if (!value(v) || !parse_int(v, 1, INT32_MAX, n)) return usage_error("bad --drop-step");
      o.drop_steps.push_back(n);
    } else if (a == "--keldar-len") {
      // Zero is a real length here. The value -1, which stands for a whole pack, cannot be typed
      // and applies only when the option is absent.
      if (!value(v) || !parse_int(v, 0, INT32_MAX, n)) return usage_error("bad --keldar-len");
      o.keldar_len = static_cast<std::int32_t>(n);
    } else if (a == "--keldar-store") {
      if (!value(v)) return usage_error("--keldar-store needs POST or S+PO");
      o.keldar_store = v;
      if (o.keldar_store != "POST" && o.keldar_store != "S+PO")
        return usage_error("--keldar-store needs POST or S+PO");
    } else if (a == "--restart") {
      o.restart = true;
    } else if (a == "--real-array") {
      o.real_array = true;
    } else {
      return usage_error("unknown option " + a);
    }
  }
  if (out.empty()) return usage_error("no output file (-o FILE)");
  // A unit below 1 turns PERLOX messages off, so a failure is reported once, through `error`
  // below.
  o.raf_msg_unit = 0;
  std::string error;
  keldar::dynbuild::Summary s;
  if (!keldar::dynbuild::write_database(out, o, error, &s)) {
    std::fprintf(stderr, "mkdyn: %s\n", error.c_str());
    return 1;
  }
  if (!quiet)
    std::printf("%s: %d results, %lld entries in %lld stored steps of %d, A=%d B=%d C=%d\n",
                out.c_str(), o.results, static_cast<long long>(o.steps),
                static_cast<long long>(s.stored_steps), s.entries_per_pack, s.a, s.b, s.c);
  return 0;
}
