#include "export/plotfiles.h"

#include "export/export_common.h"

#include <array>
#include <cstdint>

#include "driver/opnout.h"
#include "driver/text.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "resultsdb/listing.h"

namespace keldar::exp {

namespace {

constexpr std::int32_t kNameWidth = 256;

void error_exit(int lu, std::int32_t& ierr) {
  plat::write(lu, "/,2X,'*** ERROR IN Keldar23   ***'");
  ierr = -1;
}

bool is_control(unsigned char c) { return c < 32 || c == 127; }

// Writes the lines of one plot file: time, tab, value (F18.8,A,1P,E18.8).
int write_plot_lines(int unit, plat::RVec times, plat::RVec values, std::int32_t n) {
  return write_lines(unit, 1, n, 1, [&](char* p, std::int64_t i) {
    p = plat::put_f(p, times(i), 18, 8);
    *p++ = '\t';
    p = plat::put_e(p, values(i), 18, 8, 1);
    *p++ = '\n';
    return p;
  });
}

}  // namespace

std::string plot_file_name_part(std::string_view name) {
  const std::int32_t last = drv::LASTNB(name);
  const std::int32_t first = drv::FRSTNB(name);
  std::string out(name.substr(0, static_cast<std::size_t>(last)));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const bool inner_blank = c == ' ' && static_cast<std::int32_t>(i) + 1 > first;
    if (inner_blank || c == '/' || is_control(c)) out[i] = '_';
  }
  return out;
}

void Keldar23(std::int32_t nKeldar, std::int32_t nDRStep, plat::RVec all_ts,
              plat::IVec ickeld, std::int32_t nCol, std::string_view prefix,
              std::int32_t unit, std::int32_t lu, std::int32_t& ierr) {
  if (nKeldar < 1) return;
  if (nDRStep < 0 ||
      (static_cast<std::int64_t>(nKeldar) + 1) * nDRStep > all_ts.size()) {
    plat::write(lu, "/,2X,'*** nDRStep does not fit the result table:',I10", {nDRStep});
    return error_exit(lu, ierr);
  }
  if (nCol < 1 || nCol > kNameWidth ||
      static_cast<std::int64_t>(nKeldar) * nCol > ickeld.size()) {
    plat::write(lu, "/,2X,'*** Name length nCol not in 1..256 or table too short:',I10",
                {nCol});
    return error_exit(lu, ierr);
  }
  const std::string_view pre = nonblank_span(prefix);
  plat::RVec times = all_ts.sub(1, nDRStep);
  std::string fname;
  std::int32_t lerr = 0;
  plat::Progress progress("Exporting results", nKeldar);
  for (std::int32_t k = 1; k <= nKeldar; ++k) {
    progress.update(k);
    std::array<char, kNameWidth> text;
    rdb::INT2CH(text, ickeld.sub(static_cast<std::int64_t>(k - 1) * nCol + 1, nCol), nCol,
                lu, lerr);
    if (lerr != 0) return error_exit(lu, ierr);
    fname.assign(pre);
    fname += '_';
    fname += plot_file_name_part(std::string_view(text.data(), text.size()));
    fname += ".plo";
    if (k > 1 && plat::unit_close(unit) != 0) {
      plat::write(lu, "/,2X,'*** Error closing file on unit',I4", {unit});
      return error_exit(lu, ierr);
    }
    drv::OPNOUT(fname, unit, 0, lerr);
    if (lerr != 0) return error_exit(lu, ierr);
    plat::RVec values = all_ts.sub(static_cast<std::int64_t>(k) * nDRStep + 1, nDRStep);
    if (write_plot_lines(unit, times, values, nDRStep) != 0) {
      plat::write(lu, "/,2X,'*** Write error on file: ',A", {fname});
      return error_exit(lu, ierr);
    }
  }
}

}  // namespace keldar::exp
