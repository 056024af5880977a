// Loading the result set "ALL_TS" from the per-step "KELDAR" packs.
#include "resultsdb/resultset.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "dms/dms.h"
#include "platform/fmt.h"
#include "platform/progress.h"
#include "platform/threads.h"
#include "platform/units.h"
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
    plat::program_line("this database needs a work array of at least " + m +
                       " million words: run keldar " + m);
  } else {
    plat::program_line("this database needs a work array of at least " + m +
                       " million words; the largest work array is 2147 million words");
  }
}

// Copies `take` entries of a pack (entry e at value e * width, its time
// first) into rows rows+1 .. rows+take of the table columns c_first ..
// c_end-1, whose columns lie `ns` values apart. The pack is taken in tiles
// of kTileEntries entries by kTileColumns columns: the values of one tile
// lie in a few cache lines of the pack, and each column of the tile is
// written as one contiguous run. Inside a tile, blocks of 4 entries by 4
// columns are transposed in registers.
constexpr int64_t kTileEntries = 64;
constexpr int64_t kTileColumns = 16;

#if defined(__SSE__)
// Entries e .. e+3 of columns c .. c+3 of the pack, transposed: r0 holds
// column c, r3 column c+3.
struct Block4 {
  __m128 r0, r1, r2, r3;
  Block4(const unsigned char* pack, int64_t stride, int64_t e, int64_t c) {
    const unsigned char* src = pack + e * stride + c * 4;
    r0 = _mm_loadu_ps(reinterpret_cast<const float*>(src));
    r1 = _mm_loadu_ps(reinterpret_cast<const float*>(src + stride));
    r2 = _mm_loadu_ps(reinterpret_cast<const float*>(src + 2 * stride));
    r3 = _mm_loadu_ps(reinterpret_cast<const float*>(src + 3 * stride));
    _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
  }
  // Each column to its rows of the table at dst (columns ns apart); with
  // streaming stores dst must lie on 16 bytes.
  template <bool kStream>
  void store(float* dst, int64_t ns) const {
    if constexpr (kStream) {
      _mm_stream_ps(dst, r0);
      _mm_stream_ps(dst + ns, r1);
      _mm_stream_ps(dst + 2 * ns, r2);
      _mm_stream_ps(dst + 3 * ns, r3);
    } else {
      _mm_storeu_ps(dst, r0);
      _mm_storeu_ps(dst + ns, r1);
      _mm_storeu_ps(dst + 2 * ns, r2);
      _mm_storeu_ps(dst + 3 * ns, r3);
    }
  }
};
#endif

void copy_tiles(unsigned char* table, const unsigned char* pack, int64_t width, int64_t ns,
                int64_t rows, int64_t take, int64_t c_first, int64_t c_end) {
  const int64_t stride = width * 4;
  for (int64_t e0 = 0; e0 < take; e0 += kTileEntries) {
    const int64_t e1 = e0 + kTileEntries < take ? e0 + kTileEntries : take;
    const int64_t e4 = e0 + (e1 - e0) / 4 * 4;  // end of the whole blocks of 4 entries
    for (int64_t c0 = c_first; c0 < c_end; c0 += kTileColumns) {
      const int64_t c1 = c0 + kTileColumns < c_end ? c0 + kTileColumns : c_end;
      int64_t c = c0;
#if defined(__SSE__)
      for (; c + 4 <= c1; c += 4) {
        for (int64_t e = e0; e < e4; e += 4)
          Block4(pack, stride, e, c)
              .store<false>(reinterpret_cast<float*>(table + (c * ns + rows + e) * 4), ns);
      }
#endif
      // The columns and entries left over, one value at a time.
      for (int64_t k = c0; k < c1; ++k) {
        unsigned char* dst = table + (k * ns + rows) * 4;
        const unsigned char* src = pack + k * 4;
        for (int64_t e = k < c ? e4 : e0; e < e1; ++e)
          std::memcpy(dst + e * 4, src + e * stride, 4);
      }
    }
  }
}

// The same copy. Where the columns lie a multiple of 4 values apart, they
// are taken 4 at a time and each is written front to back with streaming
// stores: the table is far larger than the caches, and its lines need not
// be read before they are written. A wide pack is taken in bands of
// entries that stay in the cache while their columns are written.
constexpr int64_t kBandBytes = 512 << 10;

void copy_entries(unsigned char* table, const unsigned char* pack, int64_t width, int64_t ns,
                  int64_t rows, int64_t take) {
#if defined(__SSE__)
  if (ns % 4 == 0 && take >= 16 && width >= 4) {
    const int64_t stride = width * 4;
    const int64_t band = std::max<int64_t>(16, kBandBytes / stride / 16 * 16);
    // Entries before the first whose bytes start a cache line of column 0
    // (whole blocks of 4 entries then start on 16 bytes in every column:
    // the columns lie 16 * (ns / 4) bytes apart), and bands of whole lines
    // of column 0 from there.
    const auto at = reinterpret_cast<std::uintptr_t>(table + rows * 4);
    const int64_t head = std::min<int64_t>(take, static_cast<int64_t>((64 - at % 64) % 64 / 4));
    const int64_t body_end = head + (take - head) / 4 * 4;
    const int64_t width4 = width / 4 * 4;
    copy_tiles(table, pack, width, ns, rows, head, 0, width4);
    for (int64_t b0 = head; b0 < body_end; b0 += band) {
      const int64_t b1 = b0 + band < body_end ? b0 + band : body_end;
      for (int64_t c = 0; c < width4; c += 4) {
        for (int64_t e = b0; e < b1; e += 4)
          Block4(pack, stride, e, c)
              .store<true>(reinterpret_cast<float*>(table + (c * ns + rows + e) * 4), ns);
      }
    }
    _mm_sfence();
    copy_tiles(table, pack + body_end * stride, width, ns, rows + body_end, take - body_end, 0,
               width4);
    if (width4 < width) copy_tiles(table, pack, width, ns, rows, take, width4, width);
    return;
  }
#endif
  copy_tiles(table, pack, width, ns, rows, take, 0, width);
}

}  // namespace

int64_t result_table_words(const PackShape& shape) {
  return std::max<int64_t>(shape.table_words(), 1);
}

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
  const int64_t table_words = shape.table_words();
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
  // The pages of the rows to come are made resident by all threads at
  // once: the system's zeroing of fresh pages would otherwise be most of
  // a load. The packs are read and transposed on this thread: a pack that
  // other processors have read is slower to read into again than the
  // transposition of it is.
  {
    plat::WorkerGroup group;
    if (table != nullptr && spacing > 0)
      plat::fault_in(table, static_cast<std::size_t>(spacing * width * 4), group);
  }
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
