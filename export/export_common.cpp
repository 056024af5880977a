/*
 * Small helpers for the exports: trimming a prefix, locking it, keeping a name on one line and
 * reporting an uneven time grid.
 */
#include "export/export_common.h"

#include <cerrno>

#include "platform/units.h"
#include "text/text.h"

namespace keldar::exp {

// The result points into the caller's text, which must outlive it. For " run7 " the positions are
// 2 and 5, giving four characters from offset 1.
std::string_view nonblank_span(std::string_view text) {
  const std::int32_t last = txt::LASTNB(text);
  if (last == 0) return {};
  const std::int32_t first = txt::FRSTNB(text);
  return text.substr(static_cast<std::size_t>(first - 1),
                     static_cast<std::size_t>(last - first + 1));
}

bool lock_prefix(const std::string& pre, const std::string& first_file, plat::PrefixLock& lock) {
  // True does not prove that the lock is held, since errors other than EWOULDBLOCK pass too.
  if (lock.acquire(pre) != EWOULDBLOCK) return true;
  plat::report_refused_output(first_file, "is locked by another run");
  return false;
}

std::string one_line(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '\n' || c == '\r') c = '_';
  }
  return out;
}

int write_grid_block(std::int32_t ndrstep, std::int32_t neqstep, float dt, float dtequal) {
  // Each line is written only while rc is 0, so the first error is the one returned.
  int rc = plat::write(plat::kUnitGrid, "A", {" UnEven dT "});
  if (rc == 0) rc = plat::write(plat::kUnitGrid, "A,I10", {" nDRStep  :", ndrstep});
  if (rc == 0) rc = plat::write(plat::kUnitGrid, "A,I10", {" nEqStep  :", neqstep});
  if (rc == 0) rc = plat::write(plat::kUnitGrid, "A,I10", {" nEqStep  :", neqstep});
  if (rc == 0) rc = plat::write(plat::kUnitGrid, "A,F10.4", {" dT       :", dt});
  if (rc == 0) rc = plat::write(plat::kUnitGrid, "A,F10.4", {" dTEqual  :", dtequal});
  return rc;
}

}  // namespace keldar::exp
