// Loading the result set "ALL_TS" from the per-step "KELDAR" packs.
#include "resultsdb/resultset.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "dms/dms.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/booking.h"
#include "resultsdb/packs.h"
#include "resultsdb/params.h"
#include "text/banner.h"

namespace keldar::rdb {
namespace {

using std::int32_t;
using std::int64_t;

constexpr std::string_view kBanner = "*** ERROR IN Keldar20   ***";

// When the result table does not fit the free part of the work array,
// says on standard error how large a work array this opening needs: the
// words in use (from the first word to the first free one), the table,
// and any words the book-keeping keeps behind its last usable word, in
// whole millions rounded up. Beyond the largest work array it says so.
void tell_work_array_needed(plat::WorkArray& w, int64_t table_words) {
  const int64_t first_free = dms::DMSSTA(w, 4);
  const int64_t last_usable = dms::DMSSTA(w, 5);
  if (first_free < 1 || last_usable < first_free - 1) return;
  if (table_words <= last_usable - first_free + 1) return;
  const int64_t needed = (first_free - 1) + table_words + (w.nwiwa - last_usable);
  const int64_t millions = (needed + 999999) / 1000000;
  const std::string m = std::to_string(millions);
  if (millions <= INT32_MAX / 1000000) {
    plat::stderr_line("keldar: this database needs a work array of at least " + m +
                      " million words: run keldar " + m);
  } else {
    plat::stderr_line("keldar: this database needs a work array of at least " + m +
                      " million words; the largest work array is 2147 million words");
  }
}

// Copies `take` entries of a pack (entry e at value e * width, its time
// first) into rows rows+1 .. rows+take of the table, whose columns lie `ns`
// values apart. The pack is taken in tiles of kTileEntries entries by
// kTileColumns columns: the values of one tile lie in a few cache lines of
// the pack, and each column of the tile is written as one contiguous run.
constexpr int64_t kTileEntries = 64;
constexpr int64_t kTileColumns = 16;

void copy_entries(unsigned char* table, const unsigned char* pack, int64_t width, int64_t ns,
                  int64_t rows, int64_t take) {
  const int64_t stride = width * 4;
  for (int64_t e0 = 0; e0 < take; e0 += kTileEntries) {
    const int64_t e1 = e0 + kTileEntries < take ? e0 + kTileEntries : take;
    for (int64_t c0 = 0; c0 < width; c0 += kTileColumns) {
      const int64_t c1 = c0 + kTileColumns < width ? c0 + kTileColumns : width;
      for (int64_t c = c0; c < c1; ++c) {
        unsigned char* dst = table + (c * ns + rows) * 4;
        const unsigned char* src = pack + c * 4;
        for (int64_t e = e0; e < e1; ++e) std::memcpy(dst + e * 4, src + e * stride, 4);
      }
    }
  }
}

}  // namespace

void Keldar20(plat::WorkArray& w, int32_t database_unit, int32_t lu, int32_t& ierr) {
  int32_t flag = 0;
  const int32_t p = ARGTIP(w, "MSTRU ", lu, flag);
  if (flag != 0) {
    txt::error_banner(lu, kBanner);
    ierr = -1;
    return;
  }
  // "MSTRU" as a view of its booked words.
  const int32_t mlen = dms::DMSINF(w, "MSTRU", 1);
  plat::IVec iwa = w.iwa();
  if (mlen < 0 || !iwa.contains(p, mlen)) {
    txt::error_banner(lu, kBanner);
    ierr = -1;
    return;
  }
  plat::IVec mstru = iwa.sub(p, mlen);

  PackShape shape;
  if (!read_pack_shape(mstru, lu, shape, flag, ierr)) return;
  const int64_t width = shape.width();
  const int64_t table_words = static_cast<int64_t>(shape.rows) * width;
  // A table beyond 32-bit counts cannot be booked at all; one that merely
  // exceeds the free space is refused by the booking with its own message.
  if (table_words > INT32_MAX) {
    report_too_large(lu, table_words, w.nwiwa);
    tell_work_array_needed(w, table_words);
    ierr = -1;
    return;
  }
  if (!pack_size_fits(shape, w.nwiwa, lu, ierr)) return;

  int32_t q = 0;
  const int32_t flag_before = flag;
  ARBOOK(w, "ALL_TS", q, static_cast<int32_t>(table_words), "SCRA", "SP", lu, flag);
  plat::RVec rwa = w.rwa();
  if (flag != 0 || !rwa.contains(q, table_words)) {
    if (flag < flag_before) tell_work_array_needed(w, table_words);
    txt::error_banner(lu, kBanner);
    ierr = -1;
    return;
  }
  unsigned char* table = table_words > 0 ? rwa.bytes(q, table_words) : nullptr;

  // While loading, the columns lie `spacing` values apart: nDRStep, or the
  // rows the file can give if that is fewer. The table booked for nDRStep
  // may be far larger than the file; only rows that are loaded are
  // touched, and each column stays next to the rows before it.
  PackWalk walk(w, shape, database_unit, lu);
  const int64_t spacing = walk.row_bound();
  plat::Progress progress("Loading steps", shape.steps);
  for (int32_t s = 1; s <= shape.steps; ++s) {
    progress.update(s);
    const int64_t rows = walk.rows();
    const unsigned char* entries = nullptr;
    int64_t take = 0;
    if (!walk.step(s, entries, take, ierr)) return;
    if (take > 0) copy_entries(table, entries, width, spacing, rows, take);
  }
  const int64_t rows = walk.rows();

  // The readers of "ALL_TS" take the row count as the column spacing: when
  // fewer rows came than the columns were laid out for, the columns are
  // moved together so that they lie `rows` words apart.
  if (rows < spacing && rows > 0)
    for (int64_t c = 1; c < width; ++c)
      std::memmove(table + c * rows * 4, table + c * spacing * 4,
                   static_cast<std::size_t>(rows * 4));

  int32_t pflag = 0;
  PTSTRU(mstru, "nDRStep ", static_cast<int32_t>(rows), lu, pflag);
}

}  // namespace keldar::rdb
