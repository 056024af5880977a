#include "reader/failures.h"

#include <string_view>

#include "platform/units.h"
#include "raf/raf.h"

namespace keldar::reader::detail {

namespace {

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '*' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '*' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Lines of the kept messages that only frame a failure: banners, the
// trailers of the PERLOX library and the DMS, progress lines.
bool framing(std::string_view line) {
  return line.starts_with("ERROR IN ") || line.starts_with("ERROR return from") ||
         line.starts_with("Error return from") || line.starts_with("LEAVING ") ||
         line.starts_with("-- ") || line.starts_with("ERROR RETURN");
}

std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

}  // namespace

std::string said() {
  const raf::Failure f = raf::first_failure();
  if (f.code != 0) return f.text + " (code " + std::to_string(f.code) + ")";
  std::string_view text = plat::kept_messages();
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = strip(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || framing(line)) continue;
    return squeezed(line);
  }
  return {};
}

bool failed(Failure& f, FailureKind kind, const std::string& what) {
  f = stage_failure(kind, what);
  return false;
}

bool fail(Failure& f, FailureKind kind, std::string text, std::int32_t code) {
  f = Failure{};
  f.kind = kind;
  f.code = code;
  f.text = std::move(text);
  return false;
}

std::int32_t perlox_code() { return raf::first_failure().code; }

}  // namespace keldar::reader::detail

namespace keldar::reader {

void begin_stage() {
  raf::forget_failure();
  plat::clear_kept_messages();
}

Failure stage_failure(FailureKind kind, const std::string& what) {
  Failure f;
  f.kind = kind;
  const std::string detail = detail::said();
  f.text = detail.empty() ? what : what + ": " + detail;
  f.code = raf::first_failure().code;
  if (kind == FailureKind::Damaged &&
      plat::kept_messages().find("RESULT SET TOO LARGE") != std::string::npos)
    f.kind = FailureKind::TooLarge;
  return f;
}

}  // namespace keldar::reader
