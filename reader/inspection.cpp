/*
 * Reads a file's key directly, then opens the file through RAFOLD on the database unit. open_ is
 * set only once RAFOLD succeeds, so close() skips RAFCLS after a failed open or an earlier close.
 */
#include "reader/inspection.h"

#include <vector>

#include "driver/driver.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "reader/failures.h"

namespace keldar::reader {

Inspection::~Inspection() { close(); }

std::int32_t Inspection::unit() const { return drv::kUnitDatabase; }

bool Inspection::open(const std::string& path, Failure& f) {
  close();
  refused_ = false;
  std::string error;
  if (!raf::read_key_image(path, key_, error)) return detail::fail(f, FailureKind::Damaged, error);
  raf::rafini(plat::kConsoleOut);
  // Comes after rafini, so the failure below reports only what RAFOLD said.
  begin_stage();
  std::vector<char> name(path.begin(), path.end());
  std::int32_t ierr = 0;
  raf::RAFOLD(unit(), name, ierr);
  if (ierr < 0) {
    refused_ = true;
    detail::fail(f, FailureKind::NotADatabase, detail::said(), detail::perlox_code());
    // Set after fail, which resets the whole Failure and would erase it.
    f.routine = detail::routine();
    return false;
  }
  open_ = true;
  raf::key_info(unit(), info_);
  return true;
}

void Inspection::close() {
  if (!open_) return;
  std::int32_t ierr = 0;
  raf::RAFCLS(unit(), ierr);
  open_ = false;
}

}  // namespace keldar::reader
