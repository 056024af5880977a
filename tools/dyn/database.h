// A results database opened for streaming: the program's own opening on a
// work array sized from the file, and the walk over its packs.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "platform/env.h"
#include "platform/workarray.h"
#include "resultsdb/packs.h"

namespace keldar::dyn {

// The units dyn gives the program's routines: the database unit and the
// message units of opening (6) and of exporting (17), as keldar uses them.
constexpr std::int32_t kDatabaseUnit = 22;
constexpr std::int32_t kOpenMessages = 6;
constexpr std::int32_t kExportMessages = 17;

// What the shared routines said about a failure since begin_stage: the
// first PERLOX failure as "text (code N)", otherwise the first line of
// their messages that is not a banner, squeezed, otherwise "".
void begin_stage();
std::string failure_detail();
// `what`, then ": " and failure_detail() when there is one.
std::string with_detail(const std::string& what);

struct Database {
  Database() = default;
  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  std::string path;                    // as given
  plat::FileId id;                     // the file, for refusing it as an output
  plat::WorkArray w;                   // sized from the file's key records
  std::int64_t bookkeeping_words = 0;  // what the set-up alone needs
  drv::DatabaseCounts counts;          // nKeldar, nCol
  rdb::PackShape shape;
  plat::IVec ickeld;               // nKeldar rows of nCol words
  std::vector<std::string> names;  // the listed names, result k at k - 1
  bool open = false;

  std::int32_t results() const { return counts.nkeldar; }
  void close();
};

// Opens `path` as keldar's operation 137 does, without the loading: on
// failure `error` says what is wrong (one line, without the file name).
// What keeps `path` from being read as a file ("" when nothing does): it is
// missing, a directory, or not a regular file (a FIFO, a device). `id`
// receives what the path names.
std::string not_a_file(const std::string& path, plat::FileId& id);

bool open_database(const std::string& path, Database& db, std::string& error);

// Rows within a time window, every N-th.
struct Window {
  bool has_from = false, has_to = false;
  double from = 0, to = 0;
  std::int64_t every = 1;
  bool given() const { return has_from || has_to; }
};

// A block of rows: row i is `stride` single-precision values from `data +
// i * stride * 4` on, its time first, then the values of the selection in
// the order given. Read the values with value_at (the bytes may lie in the
// work array).
struct RowBlock {
  const unsigned char* data = nullptr;
  std::int64_t n = 0, stride = 1;
  float time(std::int64_t i) const { return value_at(i, 0); }
  // Value j (0-based) of the selection in row i.
  float value(std::int64_t i, std::int64_t j) const { return value_at(i, j + 1); }
  float value_at(std::int64_t i, std::int64_t column) const {
    float v;
    std::memcpy(&v, data + (i * stride + column) * 4, 4);
    return v;
  }
};

// Receives the rows in blocks. Returns false with `error` set to stop the
// walk.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool rows(const RowBlock& block, std::string& error) = 0;
};

// Walks the packs of every stored step, as the loading does, and hands the
// rows within the window (every N-th of them, counted from the first in
// the window) with the values of `selection` (result numbers, in the order
// given) to `sink` in blocks of at most `block_rows` rows (a selection of
// every result in file order without a window is handed over pack by
// pack, without a copy). Progress on a terminal's standard error for a
// long walk. False with `error` set.
bool walk_rows(Database& db, const std::vector<std::int32_t>& selection, const Window& window,
               std::int64_t block_rows, RowSink& sink, std::string& error);

// A work array of its own for a frequency distribution of up to n values:
// a fresh set-up over the database still open on kDatabaseUnit (the
// scratch arrays are booked in it).
bool spectrum_work_array(Database& db, std::int64_t n, plat::WorkArray& w, std::string& error);

// The work-array argument keldar needs for this database, in millions of
// words: to open it, and to print a frequency distribution of a series of
// `rows` loaded rows as well.
std::int64_t keldar_millions_to_open(const Database& db);
std::int64_t keldar_millions_for_spectrum(const Database& db, std::int64_t rows);

}  // namespace keldar::dyn
