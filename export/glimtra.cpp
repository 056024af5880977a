#include "export/glimtra.h"

#include "export/export_common.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "export/opnout.h"
#include "export/timehist.h"
#include "platform/context.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "resultsdb/listing.h"
#include "text/banner.h"
#include "text/text.h"
#include "tsfile/tsfile.h"

namespace keldar::exp {
namespace {

constexpr std::int32_t kBlank = 32;
constexpr std::int32_t kLabelWords = 10;
constexpr std::int32_t kFileTextWords = 10;

void error_exit(std::int32_t lpu, std::int32_t& ierr) {
  txt::error_banner(lpu, "*** ERROR IN Keldar22   ***");
  ierr = -1;
}

// The series buffer of the current context, allocated once at its full
// size.
struct SeriesBuffer {
  std::vector<float> values = std::vector<float>(kGlimtraMaxSteps, 0.0f);
};
std::vector<float>& series_buffer() { return plat::current_context().part<SeriesBuffer>().values; }

// The file text of the TS-file: the program's name and the time the file
// was made, 40 characters as ten 4-character words.
void file_text(std::vector<std::int32_t>& words) {
  std::int32_t y, mo, d, h, mi, s;
  txt::DATTIM(y, mo, d, h, mi, s);
  std::string text;
  plat::format(text, "A,I4.4,'-',I2.2,'-',I2.2,1X,I2.2,':',I2.2,':',I2.2",
               {"KELDAR ", y, mo, d, h, mi, s});
  text.resize(4 * kFileTextWords, ' ');
  words.assign(kFileTextWords, 0);
  std::memcpy(words.data(), text.data(), text.size());
}

}  // namespace

void Keldar22b(plat::IVec row, std::int32_t ncol, std::span<char> text, std::int32_t lpu,
               std::int32_t& ierr) {
  if (ncol > rdb::kListingWidth) {
    // The squeeze row holds 256 words; a longer row is refused untouched.
    txt::error_banner(lpu, "*** ERROR IN Keldar22b ***");
    ierr -= 1;
    return;
  }
  std::array<std::int32_t, rdb::kListingWidth> work;
  work.fill(kBlank);
  std::int32_t used = 0;
  bool after_blank = false;
  for (std::int32_t i = 1; i <= ncol; ++i) {
    const std::int32_t w = row(i);
    if (w == kBlank && after_blank) continue;
    work[static_cast<std::size_t>(used++)] = w;
    after_blank = w == kBlank;
  }
  for (std::int32_t i = 1; i <= ncol; ++i) row.set(i, work[static_cast<std::size_t>(i - 1)]);

  std::array<char, rdb::kListingWidth> str;
  std::int32_t e = 0;
  rdb::INT2CH(str, row, ncol, lpu, e);
  std::fill(text.begin(), text.end(), ' ');
  if (e != 0) {
    txt::error_banner(lpu, "*** ERROR IN Keldar22b ***");
    ierr -= 1;
    return;
  }
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(ncol));
  std::copy_n(str.begin(), n, text.begin());
}

void Keldar22a(plat::IVec row, plat::IVec label, std::int32_t ncol, std::int32_t& nlab,
               std::int32_t lpu, std::int32_t& ierr) {
  std::array<char, rdb::kListingWidth> text;
  text.fill(' ');
  Keldar22b(row, ncol, text, lpu, ierr);
  for (std::int32_t k = 1; k <= kLabelWords; ++k) {
    std::int32_t w;
    std::memcpy(&w, text.data() + 4 * (k - 1), 4);
    label.set(k, w);
  }
  nlab = kLabelWords;
}

void Keldar22(std::int32_t nkeldar, std::int32_t ndrstep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t ncol, std::string_view prefix, std::int32_t unit, std::int32_t lpu,
              std::int32_t& ierr) {
  if (ndrstep > kGlimtraMaxSteps) {
    plat::note_failure("the Glimtra export takes at most " + std::to_string(kGlimtraMaxSteps) +
                       " steps; the database has " + std::to_string(ndrstep));
    return error_exit(lpu, ierr);
  }
  // Refusals before any file is touched: the grid needs two times, and the
  // tables must hold what the counts say.
  if (ndrstep < 2) {
    plat::write(lpu, "/,2X,'*** Glimtra export needs 2 steps or more:',I10", {ndrstep});
    return error_exit(lpu, ierr);
  }
  // A negative result count exports no result, like a count of 0.
  const std::int64_t columns = std::max<std::int64_t>(nkeldar, 0) + 1;
  if (columns * ndrstep > all_ts.size()) {
    plat::write(lpu, "/,2X,'*** nDRStep does not fit the result table:',I10", {ndrstep});
    return error_exit(lpu, ierr);
  }
  // A name length below 1 is refused by the name conversion of the first
  // result, after the files are opened; no row is read then.
  if (nkeldar > 0 && ncol >= 1 &&
      (ncol > rdb::kListingWidth || static_cast<std::int64_t>(nkeldar) * ncol > ickeld.size())) {
    plat::write(lpu, "/,2X,'*** Name length nCol not in 1..256 or table too short:',I10", {ncol});
    return error_exit(lpu, ierr);
  }

  // The times go on the grid: they must be finite and rising.
  const plat::RVec times = all_ts.sub(1, ndrstep);
  if (!times_finite_and_rising(times, ndrstep, lpu)) return error_exit(lpu, ierr);

  // The grid: the step between the 11th and 12th stored times (the first
  // step when fewer than 12 are stored), or the mean step of the grid rule
  // where the stored first step is rounded, unless the steps are uneven.
  float dt = ndrstep >= 12 ? times(12) - times(11) : times(2) - times(1);
  if (rounding_matters(times(2), times(2) - times(1)))
    dt = static_cast<float>(first_step(times, ndrstep));
  std::int32_t ns = ndrstep;
  float dt_equal = 0.0f;
  std::int32_t neq = 0;
  EQSTEP(times, ndrstep, dt_equal, neq);
  const bool uneven = ndrstep > neq + 1;
  if (uneven) {
    ns = neq;
    dt = dt_equal;
  }
  if (!(std::isfinite(dt) && dt > 0.0f) || ns < 1) {
    plat::write(lpu, "/,2X,'*** Time step of the export not positive:',1P,E15.5", {dt});
    return error_exit(lpu, ierr);
  }
  if (uneven) {
    // Here the dT line shows the grid step too.
    if (write_grid_block(ndrstep, neq, dt_equal, dt_equal) != 0) return error_exit(lpu, ierr);
  }

  const std::string pre(nonblank_span(prefix));
  std::string tsname = pre + std::string(kGlimtraSuffix);
  const std::string shown = tsname;
  plat::PrefixLock lock;
  if (!lock_prefix(pre, shown, lock)) return error_exit(lpu, ierr);
  std::int32_t e = 0;
  tsf::OPNTSF(unit, std::span<char>(tsname.data(), tsname.size()), 1, lpu, e);
  if (e != 0) return error_exit(lpu, ierr);
  // A direct-access open keeps old records; those of an earlier, larger
  // export must not survive behind the new file's last block. The file is
  // emptied only once the open has found it is no file of this run.
  if (plat::unit_empty(unit) != 0) {
    plat::write(lpu, "/,2X,'*** Error emptying file: ',A", {shown});
    return error_exit(lpu, ierr);
  }
  std::vector<std::int32_t> text;
  file_text(text);
  tsf::TSFINI(unit, kFileTextWords, plat::IVec::of(text), lpu, e);
  if (e != 0) return error_exit(lpu, ierr);

  OPNOUT(pre + std::string(kGlimtraContentsSuffix), plat::kUnitContents, 0, e);
  if (e != 0) return error_exit(lpu, ierr);
  if (plat::write(plat::kUnitContents, "A,/", {" ==== Contents of Glimtra plot file ===="}) != 0)
    return error_exit(lpu, ierr);

  std::vector<float>& buffer = series_buffer();
  const plat::RVec series = plat::RVec::of(buffer).sub(1, ndrstep);
  std::array<std::int32_t, kLabelWords> label_words{};
  const plat::IVec label(reinterpret_cast<unsigned char*>(label_words.data()), kLabelWords);
  std::array<char, rdb::kListingWidth> name;
  plat::Progress progress("Exporting results", nkeldar);
  for (std::int32_t k = 1; k <= nkeldar; ++k) {
    progress.update(k);
    const plat::IVec row =
        ncol < 1 ? plat::IVec() : ickeld.sub(static_cast<std::int64_t>(k - 1) * ncol + 1, ncol);
    name.fill(' ');
    Keldar22b(row, ncol, name, lpu, e);
    if (e != 0) return error_exit(lpu, ierr);
    const std::string shown_name =
        one_line(txt::trimmed(std::string_view(name.data(), name.size())));
    if (plat::write(plat::kUnitContents, "I6,A,A", {k, ": ", shown_name}) != 0)
      return error_exit(lpu, ierr);
    std::int32_t nlab = 0;
    Keldar22a(row, label, ncol, nlab, lpu, e);
    if (e != 0) return error_exit(lpu, ierr);

    // Even steps: the stored values as they are, straight from the table;
    // uneven ones resampled in the series buffer.
    const plat::RVec column = all_ts.sub(static_cast<std::int64_t>(k) * ndrstep + 1, ndrstep);
    if (uneven) {
      CPYSGN(column, series, ndrstep, 1);
      EQTSER(series, times, ndrstep, dt_equal, neq);
    }
    tsf::WTS(unit, k, 1, nlab, ns, dt, label, uneven ? series : column, lpu, e);
    if (e != 0) return error_exit(lpu, ierr);
  }

  tsf::CLSTSF(unit, 1, lpu, e);
  if (e != 0) return error_exit(lpu, ierr);
  if (plat::write(plat::kUnitContents, "/,A", {" =============== E O F ==================="}) != 0)
    return error_exit(lpu, ierr);
  if (plat::unit_close(plat::kUnitContents) != 0) return error_exit(lpu, ierr);
}

}  // namespace keldar::exp
