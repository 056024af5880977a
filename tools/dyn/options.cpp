// The options that several subcommands share: the selection and the
// window.
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

const char kSelectionHelp[] =
    "Selection: -r LIST takes result numbers and ranges (1,3-5); --name PATTERN the results\n"
    "whose listed name matches the shell wildcard PATTERN ('Node 12 *'); both may be repeated\n"
    "and combine as a union, in file order. Default: every result.";

void add_selection(CLI::App& sub, reader::Selection& sel) {
  sub.add_option("-r,--results", sel.lists, "result numbers and ranges, e.g. 1,3-5")
      ->type_size(1)
      ->allow_extra_args(false);
  sub.add_option("--name", sel.patterns, "results whose name matches a shell wildcard")
      ->type_size(1)
      ->allow_extra_args(false);
}

const CLI::Validator kCount(
    [](std::string& text) {
      std::int64_t n = 0;
      std::string why;
      reader::parse_count(text, n, why);
      return why;
    },
    "N>=1");

namespace {

// A time of a window: a finite number.
const CLI::Validator kTime(
    [](std::string& text) {
      double v = 0;
      std::string why;
      reader::parse_time(text, v, why);
      return why;
    },
    "TIME");

}  // namespace

WindowOptions add_window(CLI::App& sub, reader::Window& w, bool every) {
  WindowOptions o;
  o.from = sub.add_option("--from", w.from, "first time of the window")->check(kTime);
  o.to = sub.add_option("--to", w.to, "last time of the window")->check(kTime);
  if (every)
    o.every = sub.add_option("--every", w.every, "every N-th step of the window")->check(kCount);
  return o;
}

std::string settle_window(const WindowOptions& o, reader::Window& w) {
  w.has_from = o.from->count() > 0;
  w.has_to = o.to->count() > 0;
  const auto shown = [](const char* name, const CLI::Option* bound) {
    return std::string(name) + (bound->count() > 0 ? " " + bound->as<std::string>() : "");
  };
  reader::Failure failure;
  if (!reader::check_window(w, shown("--from", o.from), shown("--to", o.to), failure))
    return failure.text;
  return {};
}

}  // namespace keldar::dyn
