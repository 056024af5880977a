#include "tools/dyn/database.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include "dms/dms.h"
#include "export/timehist.h"
#include "platform/progress.h"
#include "platform/units.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "resultsdb/access.h"
#include "resultsdb/listing.h"
#include "resultsdb/opening.h"
#include "resultsdb/resultset.h"
#include "spectral/spectral.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

// Words of the DMS tables, the name table and the three key-record arrays
// of a set-up, with room to spare (untouched words cost nothing).
constexpr int64_t kSetupWords = 1 << 16;
// Room for the alignment of each booked array and what the DMS keeps
// behind its last array.
constexpr int64_t kSlackWords = 4096;

std::string_view strip(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '*' || s.front() == '\t'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '*' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Lines of the kept messages that only frame a failure: banners, the
// trailers of the PERLOX library and the DMS, progress lines.
bool framing(std::string_view line) {
  return line.starts_with("ERROR IN ") || line.starts_with("ERROR return from") ||
         line.starts_with("Error return from") || line.starts_with("LEAVING ") ||
         line.starts_with("-- ") || line.starts_with("ERROR RETURN");
}

std::string squeezed(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == ' ' && !out.empty() && out.back() == ' ') continue;
    out += c;
  }
  return out;
}

// Capacity in words of PERLOX array `num` of the database, at most the
// file's words; 0 when it has none.
int64_t capacity_words(int32_t num) {
  raf::Entry e;
  int32_t code = 0;
  raf::RAFENT(kDatabaseUnit, num, e, code);
  if (code != 0 || e.address == 0 || e.capacity < 0) return 0;
  const int known = raf::type_bytes(e.type);
  const int bytes = known > 0 ? known : 8;  // an unknown type counted at the widest
  const int64_t words = (static_cast<int64_t>(e.capacity) * bytes + 3) / 4;
  const int64_t file_words = raf::file_bytes(kDatabaseUnit) / 4 + 1;
  return std::min(words, std::max<int64_t>(file_words, 0));
}

bool reserve(int64_t words, plat::WorkArray& w, std::string& error) {
  words = std::min<int64_t>(words, std::numeric_limits<int32_t>::max());
  if (plat::reserve_work_array(words, w)) return true;
  error = "cannot reserve a work array of " + std::to_string(words) + " words";
  return false;
}

int64_t millions(int64_t words) { return (words + 999999) / 1000000; }

// The first free word of the database's set-up after the opening.
int64_t first_free(const Database& db) { return dms::DMSSTA(db.w, 4); }

}  // namespace

void begin_stage() {
  raf::forget_failure();
  plat::clear_kept_messages();
}

std::string failure_detail() {
  const raf::Failure f = raf::first_failure();
  if (f.code != 0) return f.text + " (code " + std::to_string(f.code) + ")";
  std::string_view text = plat::kept_messages();
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = strip(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.empty() || framing(line)) continue;
    return squeezed(line);
  }
  return {};
}

std::string with_detail(const std::string& what) {
  const std::string detail = failure_detail();
  if (detail.empty()) return what;
  return what + ": " + detail;
}

Database::~Database() { close(); }

void Database::close() {
  if (open) {
    int32_t st = 0;
    raf::RAFCLS(kDatabaseUnit, st);
    open = false;
  }
  plat::release_work_array(w);
}

std::string not_a_file(const std::string& path, plat::FileId& id) {
  if (const int e = plat::env().path_id(path, id); e != 0) return std::strerror(e);
  if (!id.exists) return "No such file or directory";
  if (id.directory) return "is a directory";
  if (!id.regular) return "is not a regular file";
  return {};
}

bool open_database(const std::string& path, Database& db, std::string& error) {
  db.close();
  db.path = path;
  plat::FileId id;
  error = not_a_file(path, id);
  if (!error.empty()) return false;
  if (path.size() > drv::kDatabaseNameLength) {
    error = "file name longer than 255 characters";
    return false;
  }
  db.id = id;

  begin_stage();
  int32_t flag = 0;
  rdb::INIRAF("OLD", path, 1, kDatabaseUnit, kOpenMessages, kOpenMessages, flag);
  if (flag < 0) {
    const std::string detail = failure_detail();
    error = detail.empty() ? "cannot be opened as a PERLOX file" : detail;
    return false;
  }
  db.open = true;

  // A first set-up, sized for the book-keeping, gives the key records;
  // the second is sized from them.
  const int64_t setup =
      kSetupWords + capacity_words(rdb::kKeyRecordArray) + capacity_words(rdb::kNameArray);
  plat::WorkArray first;
  if (!reserve(setup, first, error)) return false;
  if (!drv::declare_arrays(first, kDatabaseUnit, kOpenMessages)) {
    plat::release_work_array(first);
    error = with_detail("not a results database");
    return false;
  }
  db.bookkeeping_words = dms::DMSSTA(first, 4);
  const int64_t recall = rdb::recall_words(first, rdb::kOpeningRecalls, 1, kDatabaseUnit);
  const int64_t need = std::max(setup, db.bookkeeping_words + recall) + kSlackWords;
  plat::release_work_array(first);

  if (!reserve(need, db.w, error)) return false;
  begin_stage();
  if (!drv::declare_arrays(db.w, kDatabaseUnit, kOpenMessages)) {
    error = with_detail("not a results database");
    return false;
  }
  flag = 0;
  if (!drv::recall_database(db.w, kDatabaseUnit, kOpenMessages, db.counts, flag) || flag != 0) {
    error = with_detail("cannot be opened as a results database");
    return false;
  }

  // The parameters of the packs, as the loading reads and checks them.
  int32_t ierr = 0;
  const int32_t p = rdb::ARGTIP(db.w, "MSTRU ", kOpenMessages, flag);
  const int32_t mlen = dms::DMSINF(db.w, "MSTRU", 1);
  if (flag != 0 || mlen < 0 || !db.w.iwa().contains(p, mlen)) {
    error = with_detail("cannot be opened as a results database");
    return false;
  }
  const plat::IVec mstru = db.w.iwa().sub(p, mlen);
  if (!rdb::read_pack_shape(mstru, kOpenMessages, db.shape, flag, ierr) || flag != 0 ||
      !rdb::pack_size_fits(db.shape, db.w.nwiwa, kOpenMessages, ierr)) {
    error = with_detail("cannot be opened as a results database");
    return false;
  }

  if (!drv::result_names(db.w, db.counts, kOpenMessages, db.ickeld, flag)) {
    error = with_detail("the result names cannot be read");
    return false;
  }
  // The opening's listing squeezes the names in place; the exports see
  // them so.
  rdb::squeeze_rows(db.ickeld, db.counts.ncol, db.counts.nkeldar);
  db.names.clear();
  for (int32_t k = 1; k <= db.counts.nkeldar; ++k) {
    const plat::IVec row =
        db.counts.ncol > 0
            ? db.ickeld.sub(static_cast<int64_t>(k - 1) * db.counts.ncol + 1, db.counts.ncol)
            : plat::IVec();
    db.names.push_back(rdb::listed_text(row, db.counts.ncol));
  }
  return true;
}

bool walk_rows(Database& db, const std::vector<int32_t>& selection, const Window& window,
               int64_t block_rows, RowSink& sink, std::string& error) {
  const int64_t k = static_cast<int64_t>(selection.size());
  const int64_t width = db.shape.width();
  bool whole = !window.has_from && !window.has_to && window.every == 1 && k == width - 1;
  for (int64_t j = 0; whole && j < k; ++j) whole = selection[static_cast<std::size_t>(j)] == j + 1;
  block_rows = std::max<int64_t>(block_rows, 1);
  std::vector<unsigned char> buffer(whole ? 0 : static_cast<std::size_t>(block_rows * (k + 1) * 4));
  std::vector<int64_t> offsets;
  for (int32_t r : selection) offsets.push_back(static_cast<int64_t>(r) * 4);
  // The bounds in the precision of the stored times: --from 0.03 takes the
  // step stored as the single-precision number nearest 0.03.
  const float from = static_cast<float>(window.from);
  const float to = static_cast<float>(window.to);
  int64_t n = 0, in_window = 0;
  auto flush = [&] {
    RowBlock b{buffer.data(), n, k + 1};
    n = 0;
    return b.n == 0 || sink.rows(b, error);
  };

  rdb::PackWalk walk(db.w, db.shape, kDatabaseUnit, kOpenMessages);
  plat::Progress progress("Reading steps", db.shape.steps);
  for (int32_t s = 1; s <= db.shape.steps; ++s) {
    progress.update(s);
    begin_stage();
    const unsigned char* entries = nullptr;
    int64_t take = 0;
    int32_t ierr = 0;
    if (!walk.step(s, entries, take, ierr)) {
      error = with_detail("step " + std::to_string(s) + " cannot be read");
      return false;
    }
    if (whole) {
      for (int64_t e = 0; e < take; e += block_rows) {
        const RowBlock b{entries + e * width * 4, std::min(block_rows, take - e), width};
        if (!sink.rows(b, error)) return false;
      }
      continue;
    }
    for (int64_t e = 0; e < take; ++e) {
      const unsigned char* entry = entries + e * width * 4;
      float t;
      std::memcpy(&t, entry, 4);
      if (window.has_from && !(t >= from)) continue;
      if (window.has_to && !(t <= to)) continue;
      if (in_window++ % window.every != 0) continue;
      unsigned char* out = buffer.data() + n * (k + 1) * 4;
      std::memcpy(out, entry, 4);
      for (int64_t j = 0; j < k; ++j) std::memcpy(out + 4 * (j + 1), entry + offsets[j], 4);
      if (++n == block_rows && !flush()) return false;
    }
  }
  return flush();
}

bool spectrum_work_array(Database& db, int64_t n, plat::WorkArray& w, std::string& error) {
  if (!reserve(db.bookkeeping_words + spectral::frqdis_scratch_words(n) + kSlackWords, w, error))
    return false;
  begin_stage();
  if (!drv::declare_arrays(w, kDatabaseUnit, kExportMessages)) {
    error = with_detail("no work array for the frequency distribution");
    plat::release_work_array(w);
    return false;
  }
  return true;
}

std::int64_t keldar_millions_to_open(const Database& db) {
  return millions(first_free(db) - 1 + rdb::result_table_words(db.shape));
}

std::int64_t keldar_millions_for_spectrum(const Database& db, std::int64_t rows) {
  // The table is booked for the rows the database declares; the scratch
  // arrays of the print and of the transform are sized from those loaded.
  return millions(first_free(db) - 1 + rdb::result_table_words(db.shape) +
                  exp::spectrum_print_words(rows));
}

}  // namespace keldar::dyn
