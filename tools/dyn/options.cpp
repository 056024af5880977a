/*
 * Registers the options that subcommands share and checks their values. The validators run while
 * CLI11 parses; settle_window() must come after parsing, because it asks the options whether they
 * were given.
 */
#include "tools/dyn/options.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace keldar::dyn {

const char kSelectionHelp[] =
    "Selection: -r LIST takes result numbers and ranges (1,3-5); --name PATTERN the results\n"
    "whose listed name matches the shell wildcard PATTERN ('Node 12 *'); both may be repeated\n"
    "and combine as a union, in file order. Default: every result.";

// Each occurrence takes exactly one value, so in "-r 1,3 FILE" the file name is not swallowed as a
// second list.
void add_selection(CLI::App* sub, SelectionSpec& sel) {
  sub->add_option("-r,--results", sel.lists, "result numbers and ranges, e.g. 1,3-5")
      ->type_size(1)
      ->allow_extra_args(false);
  sub->add_option("--name", sel.patterns, "results whose name matches a shell wildcard")
      ->type_size(1)
      ->allow_extra_args(false);
}

const CLI::Validator kCount(
    [](std::string& text) {
      long long n = 0;
      const char* end = text.data() + text.size();
      const auto r = std::from_chars(text.data(), end, n);
      // The whole text must be the number: "12x" stops early, "+5" does not parse, and a value too
      // large for long long sets the error code.
      if (r.ec != std::errc() || r.ptr != end || n < 1)
        return std::string("must be a whole number of at least 1, not ") + text;
      return std::string();
    },
    "N>=1");

const CLI::Validator kTime(
    [](std::string& text) {
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // strtod accepts "inf" and "nan" and turns "1e999" into infinity, so the finite test is
      // needed as well.
      if (text.empty() || end != text.c_str() + text.size() || !std::isfinite(v))
        return "must be a finite time, not " + text;
      return std::string();
    },
    "TIME");

WindowOptions add_window(CLI::App* sub, Window& w, bool every) {
  WindowOptions o;
  o.from = sub->add_option("--from", w.from, "first time of the window")->check(kTime);
  o.to = sub->add_option("--to", w.to, "last time of the window")->check(kTime);
  if (every)
    o.every = sub->add_option("--every", w.every, "every N-th step of the window")->check(kCount);
  return o;
}

std::string settle_window(const WindowOptions& o, Window& w) {
  w.has_from = o.from->count() > 0;
  w.has_to = o.to->count() > 0;
  // Equal bounds are accepted.
  if (w.has_from && w.has_to && w.from > w.to)
    return "--from " + o.from->as<std::string>() + " lies after --to " + o.to->as<std::string>();
  return {};
}

}  // namespace keldar::dyn
