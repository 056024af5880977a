/*
 * Writes each result as a plot file of its own, one line per time step. Keldar23 checks the counts
 * against the tables, has plot_file_names settle every name, takes the prefix lock and only then
 * opens files, one after another on the same unit. The time column is the same in every file, so
 * one PlotLines object, built before the loop, serves them all and may hold that column as ready
 * text. Failures end in error_exit, which leaves the files already written in place.
 */
#include "export/plotfiles.h"

#include "export/export_common.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "export/opnout.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "resultsdb/listing.h"
#include "text/banner.h"
#include "text/text.h"

namespace keldar::exp {

namespace {

// Returns void so that Keldar23 can leave with "return error_exit(...)" in one statement.
void error_exit(int lu, std::int32_t& ierr) {
  txt::error_banner(lu, "*** ERROR IN Keldar23   ***");
  ierr = -1;
}

// The unsigned parameter matters: bytes from 128 up would be negative as signed char and count as
// control characters.
bool is_control(unsigned char c) { return c < 32 || c == 127; }

// The time field of every line, formatted once for all files when it
// takes at most kTimeTextBytes; otherwise each line formats it.
constexpr int kTimeWidth = kPlotTimeWidth;
// At 18 characters a time, 32 MiB hold the times of up to 1,864,135 steps.
constexpr std::int64_t kTimeTextBytes = std::int64_t{32} << 20;

class PlotLines {
 public:
  PlotLines(plat::RVec times, std::int32_t n)
      : times_(times), n_(n), writer_(LineWriter::threads_for(n)) {
    if (n < 1 || static_cast<std::int64_t>(n) * kTimeWidth > kTimeTextBytes) return;
    // Without the memory for it each line formats its time.
    time_text_.reset(new (std::nothrow) char[static_cast<std::size_t>(n) * kTimeWidth]);
    if (!time_text_) return;
    const std::int64_t blocks = (n + kBlockLines - 1) / kBlockLines;
    // Each block fills its own stretch of time_text_, so the blocks can be formatted in parallel
    // without locking; the last one is cut off at n.
    writer_.group().for_each(blocks, [&](std::int64_t b) {
      const std::int64_t i1 = std::min<std::int64_t>(n, (b + 1) * kBlockLines);
      for (std::int64_t i = b * kBlockLines; i < i1; ++i)
        plat::put_f(time_text_.get() + i * kTimeWidth, times_(i + 1), kTimeWidth, 8);
    });
  }

  // Writes the lines of one plot file: time, tab, value (F18.8,A,1P,E18.8),
  // one for each of the n times.
  int write(int unit, plat::RVec values) {
    const char* text = time_text_.get();
    const plat::RVec times = times_;
    // The line index i starts at 1, hence the offset (i - 1) * kTimeWidth into the stored text.
    // Both branches use the same width and decimals, so a file reads the same whether or not the
    // times were stored.
    return writer_.write(unit, 1, n_, 1, [text, times, values](char* p, std::int64_t i) {
      if (text != nullptr) {
        std::memcpy(p, text + (i - 1) * kTimeWidth, kTimeWidth);
        p += kTimeWidth;
      } else {
        p = plat::put_f(p, times(i), kTimeWidth, 8);
      }
      *p++ = '\t';
      p = plat::put_e(p, values(i), kPlotValueWidth, 8, 1);
      *p++ = '\n';
      return p;
    });
  }

 private:
  plat::RVec times_;
  std::int32_t n_;
  LineWriter writer_;
  std::unique_ptr<char[]> time_text_;
};

}  // namespace

// Appends one distinct name per result, in result order. A name that is too long returns false
// with lerr still 0, so callers must test the return value, not lerr.
bool plot_file_names(std::int32_t nKeldar, plat::IVec ickeld, std::int32_t nCol,
                     std::string_view pre, std::vector<std::string>& names, std::int32_t lu,
                     std::int32_t& lerr) {
  std::unordered_set<std::string> taken;
  names.reserve(static_cast<std::size_t>(nKeldar));
  for (std::int32_t k = 1; k <= nKeldar; ++k) {
    std::array<char, rdb::kListingWidth> text;
    rdb::INT2CH(text, ickeld.sub(static_cast<std::int64_t>(k - 1) * nCol + 1, nCol), nCol, lu,
                lerr);
    if (lerr != 0) return false;
    std::string base(pre);
    base += '_';
    base += plot_file_name_part(std::string_view(text.data(), text.size()));
    std::string fname = base + std::string(kPlotSuffix);
    // Names are compared after their characters were replaced, so "a b" and "a/b" collide. With
    // prefix "run" and results "P 3", "P", "P", the third finds run_P.plo taken, then run_P_3.plo,
    // and becomes run_P_3_2.plo.
    if (taken.count(fname) != 0) {
      const std::string numbered = base + "_" + std::to_string(k);
      fname = numbered + std::string(kPlotSuffix);
      for (std::int64_t j = 2; taken.count(fname) != 0; ++j)
        fname = numbered + "_" + std::to_string(j) + std::string(kPlotSuffix);
    }
    if (fname.size() > kNameLength) {
      plat::write(lu, "/,2X,'*** Plot file name longer than 256 characters, result',I10", {k});
      return false;
    }
    taken.insert(fname);
    names.push_back(std::move(fname));
  }
  return true;
}

// Cuts trailing blanks and keeps leading ones: "  a b/c " gives "  a_b_c". A slash left in would
// be read as a directory separator.
std::string plot_file_name_part(std::string_view name) {
  const std::int32_t last = txt::LASTNB(name);
  const std::int32_t first = txt::FRSTNB(name);
  std::string out(name.substr(0, static_cast<std::size_t>(last)));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(out[i]);
    const bool inner_blank = c == ' ' && static_cast<std::int32_t>(i) + 1 > first;
    if (inner_blank || c == '/' || is_control(c)) out[i] = '_';
  }
  return out;
}

void Keldar23(std::int32_t nKeldar, std::int32_t nDRStep, plat::RVec all_ts, plat::IVec ickeld,
              std::int32_t nCol, std::string_view prefix, std::int32_t unit, std::int32_t lu,
              std::int32_t& ierr) {
  // Without results ierr stays as it was; past this point names.front() exists.
  if (nKeldar < 1) return;
  // The product is formed in 64 bits, as it can exceed 32; the extra column holds the times.
  if (nDRStep < 0 || (static_cast<std::int64_t>(nKeldar) + 1) * nDRStep > all_ts.size()) {
    plat::write(lu, "/,2X,'*** nDRStep does not fit the result table:',I10", {nDRStep});
    return error_exit(lu, ierr);
  }
  if (nCol < 1 || nCol > rdb::kListingWidth ||
      static_cast<std::int64_t>(nKeldar) * nCol > ickeld.size()) {
    plat::write(lu, "/,2X,'*** Name length nCol not in 1..256 or table too short:',I10", {nCol});
    return error_exit(lu, ierr);
  }
  // Every file name first: a name that collides with one of an earlier
  // result gets that result's number, and no file is created when a name
  // does not fit the name field.
  std::vector<std::string> names;
  std::int32_t lerr = 0;
  if (!plot_file_names(nKeldar, ickeld, nCol, nonblank_span(prefix), names, lu, lerr))
    return error_exit(lu, ierr);
  plat::PrefixLock lock;
  if (!lock_prefix(std::string(nonblank_span(prefix)), names.front(), lock))
    return error_exit(lu, ierr);

  PlotLines lines(all_ts.sub(1, nDRStep), nDRStep);
  plat::Progress progress("Exporting results", nKeldar);
  for (std::int32_t k = 1; k <= nKeldar; ++k) {
    progress.update(k);
    const std::string& fname = names[static_cast<std::size_t>(k - 1)];
    if (k > 1 && plat::unit_close(unit) != 0) {
      plat::write(lu, "/,2X,'*** Error closing file on unit',I4", {unit});
      return error_exit(lu, ierr);
    }
    // OPNOUT sets lerr only on failure, so the test below relies on lerr still being 0 from the
    // naming step.
    OPNOUT(fname, unit, 0, lerr);
    if (lerr != 0) return error_exit(lu, ierr);
    // Column 0 is the times: with 100 steps, result 1 starts at element 101.
    plat::RVec values = all_ts.sub(static_cast<std::int64_t>(k) * nDRStep + 1, nDRStep);
    if (lines.write(unit, values) != 0) {
      plat::write(lu, "/,2X,'*** Write error on file: ',A", {fname});
      return error_exit(lu, ierr);
    }
  }
}

}  // namespace keldar::exp
