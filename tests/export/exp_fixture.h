// Small fixtures of the export tests: the scratch working directory and
// file helpers of the shared support, and a work array with the data
// management set up and a result set ("MSTRU " with its parameters,
// "ALL_TS") booked in it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/units.h"
#include "platform/workarray.h"
#include "resultsdb/booking.h"
#include "resultsdb/opening.h"
#include "resultsdb/params.h"
#include "support/scratch.h"
#include "support/work.h"

namespace keldar::exptest {

namespace fs = std::filesystem;

constexpr int kLog = 17;

using testsupport::read_file;
using testsupport::read_lines;
using testsupport::ScratchDir;
using testsupport::write_file;

// Closes unit u (flushing it) and returns the text of file `name`.
inline std::string close_and_read(int u, const std::string& name) {
  plat::unit_close(u);
  return read_file(name);
}

// A work array holding the data management, "MSTRU " (identifier-table
// form with nKeldar, nDRStep, iXact, iKeldMod) and "ALL_TS".
class ResultSet : public testsupport::BookedWork {
 public:
  static constexpr std::int32_t kAsStored = -2147483647 - 1;
  explicit ResultSet(std::int64_t nwords = 4'000'000) : BookedWork(nwords, kLog) {}

  // Books "MSTRU " and "ALL_TS" for nkeldar results at the given times;
  // value(k, i) gives result k at step i. `alloc_steps` lets the table be
  // booked shorter than nDRStep says (-1: as long as nDRStep).
  template <class F>
  void load(std::int32_t nkeldar, const std::vector<float>& times, F value, std::int32_t ixact = 0,
            std::int64_t alloc_steps = -1, std::int32_t ndrstep_param = kAsStored) {
    const std::int32_t nstep = static_cast<std::int32_t>(times.size());
    std::int32_t e = 0, pm = 0, pa = 0;
    rdb::ARBOOK(w, "MSTRU", pm, 100, "STRU", "IN", kLog, e);
    ASSERT_EQ(e, 0);
    plat::IVec m = w.iwa().sub(pm, 100);
    m.fill(0);
    m.set(1, -1);
    m.set(2, 40);
    plat::IVec table = m.sub(41, 60);
    table.set(1, 20);
    table.set(2, 6);
    for (std::string_view id : {"XFORM", "XPTR", "nKeldar", "nDRStep", "iXact", "iKeldMod"}) {
      std::int32_t index = 0;
      rdb::IDADD(table, id, index);
    }
    rdb::PTSTRU(m, "nKeldar ", nkeldar, kLog, e);
    rdb::PTSTRU(m, "nDRStep ", ndrstep_param == kAsStored ? nstep : ndrstep_param, kLog, e);
    rdb::PTSTRU(m, "iXact   ", ixact, kLog, e);
    ASSERT_EQ(e, 0);
    const std::int64_t steps = alloc_steps < 0 ? nstep : alloc_steps;
    const std::int32_t words = static_cast<std::int32_t>((nkeldar + 1) * steps);
    rdb::ARBOOK(w, "ALL_TS", pa, words, "SCRA", "SP", kLog, e);
    ASSERT_EQ(e, 0);
    all_ts = w.rwa().sub(pa, words);
    for (std::int64_t i = 1; i <= steps && i <= nstep; ++i) all_ts.set(i, times[i - 1]);
    for (std::int32_t k = 1; k <= nkeldar; ++k)
      for (std::int64_t i = 1; i <= steps && i <= nstep; ++i)
        all_ts.set(k * steps + i, value(k, static_cast<std::int32_t>(i)));
  }

  plat::RVec all_ts;
};

// Character-code rows of nCol words for the given names.
inline std::vector<std::int32_t> name_rows(const std::vector<std::string>& names,
                                           std::int32_t ncol) {
  std::vector<std::int32_t> rows(names.size() * static_cast<std::size_t>(ncol), 32);
  for (std::size_t k = 0; k < names.size(); ++k)
    for (std::size_t i = 0; i < names[k].size() && i < static_cast<std::size_t>(ncol); ++i)
      rows[k * static_cast<std::size_t>(ncol) + i] = static_cast<unsigned char>(names[k][i]);
  return rows;
}

}  // namespace keldar::exptest
