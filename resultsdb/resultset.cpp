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
#include "resultsdb/params.h"
#include "text/banner.h"

namespace keldar::rdb {
namespace {

using std::int32_t;
using std::int64_t;

constexpr std::string_view kBanner = "*** ERROR IN Keldar20   ***";
constexpr float kMinTime = 1.0e-10f;
constexpr int64_t kRecordBytes = 512;  // a results file holds whole records of 512 bytes

void illegal_parameter(int32_t lu, std::string_view name, int64_t value) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'ILLEGAL PARAMETER VALUE:',A,I12,/,6X,'LEAVING Keldar20',/,/,/",
              {name, static_cast<long long>(value)});
}

void too_large(int32_t lu, int64_t words, int64_t available) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'RESULT SET TOO LARGE, WORDS:',I20,/,6X,'WORK ARRAY WORDS           :',I20,"
                  "/,6X,'LEAVING Keldar20',/,/,/",
              {static_cast<long long>(words), static_cast<long long>(available)});
}

void pack_too_short(int32_t lu, int32_t step, int64_t have, int64_t need) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'ARRAY KELDAR TOO SHORT FOR STEP',I11,/,6X,'VALUES IN ARRAY        :',I11,"
                  "/,6X,'VALUES REQUIRED        :',I11,/,6X,'LEAVING Keldar20',/,/,/",
              {step, static_cast<long long>(have), static_cast<long long>(need)});
}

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

void not_stored_per_step(int32_t lu) {
  txt::error_banner(lu, kBanner);
  plat::write(lu, "6X,'ARRAY KELDAR IS NOT STORED PER STEP',/,6X,'LEAVING Keldar20',/,/,/");
}

// True when the key record of "KELDAR" gives steps 1 and 2 the same
// PERLOX array number (false when the key cannot be read: the recall
// reports that itself).
bool same_array_every_step(plat::WorkArray& w, int32_t lu) {
  int32_t raf[2] = {0, 0};
  for (int32_t step = 1; step <= 2; ++step) {
    int32_t itype = 0, nwpe = 0, nelem = 0, icode = 0, s1 = 0, s2 = 0, s3 = 0, ireal = 0;
    int32_t flag = 0;
    char store[4], type[2];
    ARKEYS(w, "KELDAR", step, raf[step - 1], itype, nwpe, nelem, icode, s1, s2, s3, ireal,
           store, type, lu, flag);
    if (flag != 0) return false;
  }
  return raf[0] == raf[1];
}

inline float load_real(const unsigned char* p) {
  float v;
  std::memcpy(&v, p, sizeof v);
  return v;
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

  const int32_t lststo = GTSTRU(mstru, "LSTSTO  ", lu, flag);
  const int32_t nk = GTSTRU(mstru, "nKeldar ", lu, flag);
  int32_t np = GTSTRU(mstru, "nDRpack ", lu, flag);
  int32_t ns = GTSTRU(mstru, "nDRStep ", lu, flag);

  // Counts from the file are checked before they size or index anything.
  auto refuse = [&](std::string_view name, int32_t value) {
    illegal_parameter(lu, name, value);
    ierr = -1;
  };
  if (lststo < 0) return refuse("LSTSTO  ", lststo);
  if (nk < 0) return refuse("nKeldar ", nk);
  if (np < 0) return refuse("nDRpack ", np);
  if (np == 0) {
    ns = lststo;
    np = 1;
  }
  if (ns < 0) return refuse("nDRStep ", ns);
  const int64_t width = static_cast<int64_t>(nk) + 1;
  const int64_t table_words = static_cast<int64_t>(ns) * width;
  // A table beyond 32-bit counts cannot be booked at all; one that merely
  // exceeds the free space is refused by the booking with its own message.
  if (table_words > INT32_MAX) {
    too_large(lu, table_words, w.nwiwa);
    tell_work_array_needed(w, table_words);
    ierr = -1;
    return;
  }
  const int64_t pack_words = static_cast<int64_t>(np) * width;
  if (pack_words > INT32_MAX) {
    too_large(lu, pack_words, w.nwiwa);
    ierr = -1;
    return;
  }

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
  // rows the file can give if that is fewer. Every row comes from a pack
  // of at least nDRpack entries of `width` values, each pack on records of
  // its own, so the packs of all steps hold no more rows than the file's
  // records hold values. The table booked for nDRStep may be far larger
  // than the file; only rows that are loaded are touched, and each column
  // stays next to the rows before it. More rows than the file can hold
  // means that steps share the storage of their packs.
  int64_t spacing = ns;
  const int64_t file_bytes = raf::file_bytes(database_unit);
  if (file_bytes >= 0) {
    const int64_t file_room = (file_bytes + kRecordBytes - 1) / kRecordBytes * kRecordBytes;
    if (file_room / (4 * width) < spacing) spacing = file_room / (4 * width);
  }

  int64_t rows = 0;
  const int64_t stride = width * 4;  // bytes from one entry to the next
  plat::Progress progress("Loading steps", lststo);
  for (int32_t s = 1; s <= lststo; ++s) {
    progress.update(s);
    int32_t k = 0;
    ARREC1(w, "KELDAR", k, s, database_unit, lu, flag);
    if (flag != 0) {
      txt::error_banner(lu, kBanner);
      ierr = -1;
      return;
    }
    if (s == 1) {
      // The packs are read as words: an array of two-word elements (a key
      // record of type "DP" or "RE") is addressed in another view.
      const int32_t words_per_element = dms::DMSINF(w, "KELDAR", 2);
      if (words_per_element != 1) {
        txt::error_banner(lu, kBanner);
        plat::write(lu, "6X,'ARRAY KELDAR WITH WORDS PER ELEMENT:',I11,/,6X,'LEAVING Keldar20',/,/,/",
                    {words_per_element});
        ierr = -1;
        return;
      }
      const int32_t have = dms::DMSINF(w, "KELDAR", 1);
      if (have < pack_words) {
        pack_too_short(lu, s, have, pack_words);
        ierr = -1;
        return;
      }
      // Every step needs a pack of its own. A key record or header that
      // puts step 2 under the PERLOX array of step 1 (a structure store
      // code, no arrays per step) would read one pack LSTSTO times over,
      // up to 2**31 times for a corrupt LSTSTO.
      if (lststo > 1 && same_array_every_step(w, lu)) {
        not_stored_per_step(lu);
        ierr = -1;
        return;
      }
    }
    if (!rwa.contains(k, pack_words)) {
      pack_too_short(lu, s, rwa.size() - k + 1, pack_words);
      ierr = -1;
      return;
    }
    if (rows == ns) continue;  // table full: every later pack is passed over
    const unsigned char* pack = rwa.bytes(k, pack_words);
    // Entries taken from this pack: the first always, then up to the first
    // entry whose time is not at least 1.0E-10, and no more than fit.
    int64_t take = 1;
    while (take < np && load_real(pack + take * stride) >= kMinTime) ++take;
    if (take > ns - rows) take = ns - rows;
    if (take > spacing - rows) {
      not_stored_per_step(lu);
      ierr = -1;
      return;
    }
    copy_entries(table, pack, width, spacing, rows, take);
    rows += take;
  }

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
