// Opening a database written by the generator and loading its result set,
// as the program does it, for the tests of result set loading.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dms/dms.h"
#include "platform/workarray.h"
#include "resultsdb/access.h"
#include "resultsdb/array_names.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "resultsdb/params.h"
#include "resultsdb/resultset.h"

namespace rdb2test {

constexpr int kDbUnit = 22;

// INIRAF, INIDMS and the three recalls; the flag is tested once at the end.
inline void open_database(keldar::plat::WorkArray& w, const std::string& path, int lu,
                          std::int32_t& ierr) {
  using namespace keldar::rdb;
  INIRAF("OLD", path, 1, kDbUnit, lu, lu, ierr);
  if (ierr < 0) return;
  INIDMS(w, kArrayNames, 50, 8, kDbUnit, lu, ierr);
  if (ierr != 0) return;
  ARRECL(w, kRecallControl, 1, kDbUnit, lu, ierr);
  ARRECL(w, kRecallStructure, 1, kDbUnit, lu, ierr);
  ARRECL(w, kRecallResult, 1, kDbUnit, lu, ierr);
}

// "MSTRU" as a view of its words.
inline keldar::plat::IVec mstru_view(keldar::plat::WorkArray& w, int lu, std::int32_t& ierr) {
  const std::int32_t p = keldar::rdb::ARGTIP(w, "MSTRU ", lu, ierr);
  if (ierr != 0) return {};
  return w.iwa().sub(p, keldar::dms::DMSINF(w, "MSTRU", 1));
}

// Opening, "LSTSTO" := "LOADST", then the loading.
inline void open_and_load(keldar::plat::WorkArray& w, const std::string& path, int lu,
                          std::int32_t& ierr) {
  open_database(w, path, lu, ierr);
  if (ierr != 0) return;
  keldar::plat::IVec m = mstru_view(w, lu, ierr);
  if (ierr != 0) return;
  const std::int32_t loadst = keldar::rdb::GTSTRU(m, "LOADST", lu, ierr);
  keldar::rdb::PTSTRU(m, "LSTSTO", loadst, lu, ierr);
  keldar::rdb::Keldar20(w, kDbUnit, lu, ierr);
}

}  // namespace rdb2test
