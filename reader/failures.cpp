/*
 * Builds a Failure from what the PERLOX library and the platform recorded since begin_stage. A
 * nonzero library code decides both text and routine; otherwise the platform's record supplies
 * them. begin_stage has to run before the calls being reported, or an older failure would be
 * picked up.
 */
#include "reader/failures.h"

#include "platform/said.h"
#include "platform/units.h"
#include "raf/raf.h"

namespace keldar::reader::detail {

std::string said() {
  const raf::Failure f = raf::first_failure();
  if (f.code != 0) return f.text + " (code " + std::to_string(f.code) + ")";
  return plat::said().detail;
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

std::string routine() {
  const raf::Failure f = raf::first_failure();
  return f.code != 0 ? f.routine : plat::said().routine;
}

}  // namespace keldar::reader::detail

namespace keldar::reader {

void begin_stage() {
  raf::forget_failure();
  plat::forget_said();
  plat::clear_kept_messages();
}

Failure stage_failure(FailureKind kind, const std::string& what) {
  Failure f;
  // Only Damaged is turned into TooLarge here; other kinds stay as the caller gave them.
  f.kind = kind == FailureKind::Damaged && plat::said().too_large ? FailureKind::TooLarge : kind;
  const std::string detail = detail::said();
  // For example, "open" with library text "bad key" and code 5 gives "open: bad key (code 5)".
  f.text = detail.empty() ? what : what + ": " + detail;
  f.code = detail::perlox_code();
  f.routine = detail::routine();
  return f;
}

}  // namespace keldar::reader
