// Selections, windows and failures of the reader.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fnmatch.h>

#include "platform/outputs.h"
#include "reader/reader.h"

namespace keldar::reader {

namespace {

using std::int32_t;
using std::int64_t;

// Resets the whole failure before filling it, so no code from an earlier failure remains. The
// constant false lets callers report and leave in one statement, as in return usage(f, ...).
bool usage(Failure& f, std::string text) {
  f = Failure{};
  f.kind = FailureKind::Usage;
  f.text = std::move(text);
  return false;
}

// from_chars takes no leading blank or plus sign and reports overflow in ec. Requiring r.ptr at
// the end rejects trailing text, so "3x" fails. v may already be overwritten when the result is
// false, as with a negative number.
bool parse_number(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 0;
}

// A name as the pattern that matches it alone: every special character
// escaped.
std::string literal_pattern(const std::string& name) {
  std::string pattern;
  for (char c : name) {
    // The backslash works as an escape because resolve_selection calls fnmatch without
    // FNM_NOESCAPE. A result named a[1] becomes a\[1\] and matches only itself, not a1.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
    pattern += c;
  }
  return pattern;
}

}  // namespace

// The switch has no default, so a compiler that checks enum switches can point out a kind without
// a case. A value outside the listed kinds ends at the final return.
std::string_view kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::Missing: return "missing";
    case FailureKind::NotADatabase: return "not_a_database";
    case FailureKind::Damaged: return "damaged";
    case FailureKind::TooLarge: return "too_large";
    case FailureKind::Output: return "output";
    case FailureKind::Refused: return "refused";
    case FailureKind::Interrupted: return "interrupted";
    case FailureKind::Usage: return "usage";
  }
  return "damaged";
}

bool check_file(const std::string& path, plat::FileId& id, Failure& f) {
  f = Failure{};
  // Refused is the standing kind for the failures below. Only a path that does not exist changes
  // it to Missing.
  f.kind = FailureKind::Refused;
  id = plat::FileId{};
  if (const int e = plat::env().path_id(path, id); e != 0) {
    f.code = e;
    f.text = std::strerror(e);
    if (e == ENOENT) f.kind = FailureKind::Missing;
    return false;
  }
  // path_id can return 0 and still leave id.exists false, so absence is tested here as well as
  // through ENOENT.
  if (!id.exists) {
    f.kind = FailureKind::Missing;
    f.text = "No such file or directory";
    return false;
  }
  if (id.directory) {
    f.text = "is a directory";
    return false;
  }
  if (!id.regular) {
    f.text = "is not a regular file";
    return false;
  }
  // The failure was preset to Refused above, so it has to be cleared before success is returned.
  f = Failure{};
  return true;
}

// Compares the identity of the database file with descriptors 1 and 2, so that output is not
// written into the file being read. If both match, standard output is the one named. f is left
// alone on success.
bool check_streams(const plat::FileId& id, Failure& f) {
  const bool out = plat::is_standard_stream(1, id);
  if (!out && !plat::is_standard_stream(2, id)) return true;
  f = Failure{};
  f.kind = FailureKind::Refused;
  f.text = out ? "standard output is the database" : "standard error is the database";
  return false;
}

// Marks results in a table with one flag per name, then reads it in ascending order. Overlapping
// lists, numbers, names and patterns therefore give each result once, in database order and not in
// the order asked for. numbers is filled only after all checks, so it is empty on failure.
bool resolve_selection(const Selection& wanted, const std::vector<std::string>& names,
                       std::vector<int32_t>& numbers, Failure& f) {
  numbers.clear();
  const int64_t count = static_cast<int64_t>(names.size());
  std::vector<bool> chosen(names.size(), !wanted.given());
  for (const std::string& list : wanted.lists) {
    std::string_view rest = list;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view item = rest.substr(0, comma);
      const std::size_t dash = item.find('-');
      int64_t a = 0, b = 0;
      // A single number is treated as a range with equal ends. With six results, "1,3-5" marks 1,
      // then 3, 4 and 5. An empty item, as after a trailing comma, fails in parse_number, and so
      // do "3-" and "-3".
      const bool ok = dash == std::string_view::npos ? parse_number(item, a) && (b = a, true)
                                                     : parse_number(item.substr(0, dash), a) &&
                                                           parse_number(item.substr(dash + 1), b);
      if (!ok || a > b)
        return usage(f, "-r " + list + ": not a list of result numbers and ranges (1,3-5)");
      // a <= b holds here, so these two tests bound the whole range and the index r - 1 below
      // stays inside chosen.
      if (a < 1 || b > count)
        return usage(f, "-r " + std::string(item) + ": the database has results 1 to " +
                            std::to_string(count));
      for (int64_t r = a; r <= b; ++r) chosen[static_cast<std::size_t>(r - 1)] = true;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  for (const int64_t n : wanted.numbers) {
    if (n < 1 || n > count)
      return usage(f, "no result " + std::to_string(n) + ": the database has results 1 to " +
                          std::to_string(count));
    chosen[static_cast<std::size_t>(n - 1)] = true;
  }
  std::vector<std::string> patterns = wanted.patterns;
  for (const std::string& name : wanted.names) patterns.push_back(literal_pattern(name));
  // A pattern that matches nothing is no failure by itself; only an entirely empty selection is.
  // With flags 0, an asterisk also matches a slash.
  for (const std::string& p : patterns)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (::fnmatch(p.c_str(), names[i].c_str(), 0) == 0) chosen[i] = true;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) numbers.push_back(static_cast<int32_t>(i + 1));
  if (numbers.empty()) return usage(f, "the selection is empty");
  return true;
}

bool parse_time(const std::string& text, double& value, std::string& why) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // The empty text needs its own test, because strtod then stops at the start, which is also the
  // end. Overflow such as 1e999 gives infinity and is rejected with "inf" and "nan". value is
  // unchanged on failure.
  if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v)) {
    why = "must be a finite time, not " + text;
    return false;
  }
  value = v;
  return true;
}

bool parse_count(const std::string& text, int64_t& value, std::string& why) {
  long long n = 0;
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, n);
  // "1.5" stops at the point and fails the end test; "0" parses but fails the lower bound. value
  // is written only on success.
  if (r.ec != std::errc() || r.ptr != end || n < 1) {
    why = "must be a whole number of at least 1, not " + text;
    return false;
  }
  value = n;
  return true;
}

bool check_window(const Window& w, std::string_view from_shown, std::string_view to_shown,
                  Failure& f) {
  // Bounds are compared only when both are set. Equal bounds pass, which leaves a window of a
  // single time.
  if (w.has_from && w.has_to && w.from > w.to)
    return usage(f, std::string(from_shown) + " lies after " + std::string(to_shown));
  if (w.every < 1) return usage(f, "every must be at least 1, not " + std::to_string(w.every));
  return true;
}

Failure no_rows(const Window& window) {
  Failure f;
  f.kind = FailureKind::Refused;
  f.text = window.given() ? "no step lies in the time window" : "the database holds no steps";
  return f;
}

}  // namespace keldar::reader
