// A results database opened for streaming: the program's own opening on a
// work array sized from the file, and the walk over its packs, in a
// context of the Database's own.
#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#include "dms/dms.h"
#include "driver/driver.h"
#include "export/timehist.h"
#include "platform/context.h"
#include "platform/interrupt.h"
#include "platform/progress.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "reader/columns.h"
#include "reader/failures.h"
#include "reader/reader.h"
#include "resultsdb/access.h"
#include "resultsdb/listing.h"
#include "resultsdb/opening.h"
#include "resultsdb/packs.h"
#include "resultsdb/resultset.h"
#include "spectral/spectral.h"

namespace keldar::reader {

namespace {

using detail::fail;
using detail::failed;
using std::int32_t;
using std::int64_t;

// The database's unit and the message units of opening and of the
// frequency distribution, as keldar uses them (in the Database's context).
constexpr int32_t kDatabaseUnit = drv::kUnitDatabase;
constexpr int32_t kOpenMessages = plat::kConsoleOut;
constexpr int32_t kSpectrumMessages = drv::kUnitLog;

// Words of the DMS tables, the name table and the three key-record arrays
// of a set-up, with room to spare (untouched words cost nothing).
constexpr int64_t kSetupWords = 1 << 16;
// Room for the alignment of each booked array and what the DMS keeps
// behind its last array.
constexpr int64_t kSlackWords = 4096;

// Capacity in words of PERLOX array `num` of the database, at most the
// file's words; 0 when it has none.
int64_t capacity_words(int32_t num) {
  raf::Entry e;
  int32_t code = 0;
  raf::RAFENT(kDatabaseUnit, num, e, code);
  if (code != 0 || e.address == 0 || e.capacity < 0) return 0;
  const int known = raf::type_bytes(e.type);
  const int bytes = known > 0 ? known : 8;  // an unknown type counted at the widest
  // Rounds bytes up to 4-byte words: 3 elements of an unknown type count as 24 bytes, and (24 + 3)
  // / 4 gives 6 words.
  const int64_t words = (static_cast<int64_t>(e.capacity) * bytes + 3) / 4;
  const int64_t file_words = raf::file_bytes(kDatabaseUnit) / 4 + 1;
  // Capped by the file's size, so that a damaged entry claiming a huge capacity cannot inflate the
  // work array sized from it.
  return std::min(words, std::max<int64_t>(file_words, 0));
}

bool reserve(int64_t words, plat::WorkArray& w, Failure& f) {
  words = std::min<int64_t>(words, std::numeric_limits<int32_t>::max());
  if (plat::reserve_work_array(words, w)) return true;
  return fail(f, FailureKind::TooLarge,
              "cannot reserve a work array of " + std::to_string(words) + " words");
}

int64_t millions(int64_t words) { return (words + 999999) / 1000000; }

// For a >= 0 and b > 0. Adding one for a remainder, not b - 1 beforehand, keeps a large b from
// overflowing the sum: 7 over 3 is 2 + 1 = 3.
int64_t ceil_div(int64_t a, int64_t b) { return a / b + (a % b != 0); }

// Writes one value into every page of the `values` values from `data` on
// the worker threads, so that the pages exist before the rows are copied
// in (below 16 MB the threads would cost more than they save).
void touch_pages(float* data, int64_t values) {
  // 1024 floats are one 4096-byte page and a chunk is 4 MB, so the threshold of four chunks below
  // is the 16 MB named above. The zeros overwrite data, so this must run before any row is copied
  // in.
  constexpr int64_t kPageValues = 1024, kChunkValues = int64_t{1} << 20;
  if (values < 4 * kChunkValues) return;
  plat::WorkerGroup group;
  if (group.threads() < 2) return;
  group.for_each((values + kChunkValues - 1) / kChunkValues, [&](int64_t c) {
    const int64_t end = std::min(values, (c + 1) * kChunkValues);
    for (int64_t i = c * kChunkValues; i < end; i += kPageValues) data[i] = 0;
  });
}

// Hands the rows to the caller's buffers.
class BufferSink final : public RowSink {
 public:
  BufferSink(float* times, float* values, int64_t columns, int64_t capacity)
      : times_(times), values_(values), k_(columns), capacity_(capacity) {}
  bool rows(const RowBlock& b, Failure& f) override {
    // Refuses the whole block before copying any of it, so n counts complete blocks. Subtracting n
    // from the capacity, instead of adding b.n to n, keeps the comparison free of overflow.
    if (b.n > capacity_ - n)
      return fail(f, FailureKind::TooLarge, "more rows than the buffers hold");
    const std::size_t row_bytes = static_cast<std::size_t>(k_) * 4;
    for (int64_t i = 0; i < b.n; ++i) {
      // The stride counts values, hence the factor 4. It may exceed k_ + 1, and the time comes
      // first in the row with the k_ values right behind it.
      const unsigned char* row = b.data + i * b.stride * 4;
      std::memcpy(times_ + n + i, row, 4);
      if (row_bytes > 0) std::memcpy(values_ + (n + i) * k_, row + 4, row_bytes);
    }
    n += b.n;
    return true;
  }
  int64_t n = 0;

 private:
  float* times_;
  float* values_;
  int64_t k_, capacity_;
};

// Keeps the times of the rows.
class TimesSink final : public RowSink {
 public:
  bool rows(const RowBlock& b, Failure&) override {
    for (int64_t i = 0; i < b.n; ++i) times.push_back(b.time(i));
    return true;
  }
  std::vector<float> times;
};

}  // namespace

// What one Database holds between calls. The PERLOX slot and the units live in `context`, so code
// that touches them must run with that context installed, as call(), close() and the destructor
// do. The set-up in `w` and the values read from it belong to the open database and go with
// release().
struct Database::State {
  plat::Context context;
  Options options;
  bool open = false;
  std::string path;
  plat::FileId id;
  plat::WorkArray w;                   // sized from the file's key records
  std::int64_t bookkeeping_words = 0;  // what the set-up alone needs
  drv::DatabaseCounts counts;          // nKeldar, nCol
  rdb::PackShape shape;
  plat::IVec ickeld;               // nKeldar rows of nCol words
  std::vector<std::string> names;  // the listed names, result k at k - 1
  std::int64_t row_bound = 0;
  bool have_times = false;
  std::vector<float> times;

  // The context where the current call came from: the sinks run in it.
  plat::Context* caller = nullptr;

  // The context has to be installed first: RAFCLS looks the unit up in the current context's file
  // table, and in the caller's context it would not find this database.
  ~State() {
    plat::ContextScope in(context);
    release();
  }
  void release() {
    if (open) {
      int32_t st = 0;
      raf::RAFCLS(kDatabaseUnit, st);
      open = false;
    }
    plat::release_work_array(w);
  }

  // Runs work() -> bool as one call of the Database: its context
  // installed, what the routines say from now on is this call's, a stop
  // of a routine and exhausted memory turned into failures.
  template <class Work>
  bool call(Failure& f, Work work) {
    // Taken before the scope below switches contexts; afterwards current_context() would give the
    // Database's own, and walk() could not return to the caller's context for the sink.
    plat::Context& from = plat::current_context();
    plat::ContextScope in(context);
    caller = &from;
    try {
      begin_stage();
      return work();
    } catch (const plat::StopRequest& s) {
      // The platform has closed the context's units: the database is
      // closed too.
      release();
      // A status above 128 is 128 plus a signal number: 130 gives signal 2, SIGINT. Other statuses
      // are stops of the routines themselves and are reported as refusals.
      if (s.status > 128)
        return fail(f, FailureKind::Interrupted,
                    std::string("interrupted by ") + plat::signal_name(s.status - 128),
                    s.status - 128);
      return fail(f, FailureKind::Refused,
                  "a routine of the program stopped with status " + std::to_string(s.status));
    } catch (const std::bad_alloc&) {
      // release() is not called here, unlike after a stop, so a read that runs out of memory
      // leaves the database open for further calls.
      return fail(f, FailureKind::TooLarge,
                  "not enough memory for the columns the selection needs whole");
    }
  }

  bool is_open(Failure& f) const {
    return open || fail(f, FailureKind::Usage, "the database is closed");
  }

  bool open_file(const std::string& path, Failure& f);
  bool walk(const std::vector<int32_t>& selection, const Window& window, int64_t block_rows,
            RowSink& sink, Failure& f);
  bool load_times(Failure& f);
  int64_t capacity(const Window& w) const;
  bool spectrum_work_array(int64_t n, plat::WorkArray& scratch, Failure& f);
  bool distribution(plat::RVec times, plat::RVec values, int64_t n, std::vector<float>& pairs,
                    int32_t& lines, Failure& f);
};

// Opens the file, sets up the work array and reads what later calls need: counts, pack shape,
// names and row bound. It returns at the first failure without undoing what was done before;
// Database::open then calls release() for that.
bool Database::State::open_file(const std::string& given, Failure& f) {
  path = given;
  if (!check_file(path, id, f) || !check_streams(id, f)) return false;
  if (path.size() > drv::kDatabaseNameLength)
    return fail(f, FailureKind::Refused, "file name longer than 255 characters");

  begin_stage();
  int32_t flag = 0;
  rdb::INIRAF("OLD", path, 1, kDatabaseUnit, kOpenMessages, kOpenMessages, flag);
  if (flag < 0) {
    const std::string said = detail::said();
    fail(f, FailureKind::NotADatabase, said.empty() ? "cannot be opened as a PERLOX file" : said,
         detail::perlox_code());
    f.routine = detail::routine();
    return false;
  }
  // From here on release() closes the unit. The failures above leave the flag false, so release()
  // then makes no RAFCLS call.
  open = true;

  // A first set-up, sized for the book-keeping, gives the key records;
  // the second is sized from them.
  const int64_t setup =
      kSetupWords + capacity_words(rdb::kKeyRecordArray) + capacity_words(rdb::kNameArray);
  plat::WorkArray first;
  if (!reserve(setup, first, f)) return false;
  if (!drv::declare_arrays(first, kDatabaseUnit, kOpenMessages)) {
    plat::release_work_array(first);
    return failed(f, FailureKind::NotADatabase, "not a results database");
  }
  bookkeeping_words = dms::DMSSTA(first, 4);
  const int64_t recall = rdb::recall_words(first, rdb::kOpeningRecalls, 1, kDatabaseUnit);
  // The larger of the two estimates plus the slack: with 1000 key-record and 500 name words, setup
  // is 65536 + 1500 = 67036; book-keeping of 3000 and recalls of 90000 words make 93000, so 97096
  // words are reserved. Both figures are read from the first set-up and must be taken before it is
  // released.
  const int64_t need = std::max(setup, bookkeeping_words + recall) + kSlackWords;
  plat::release_work_array(first);

  if (!reserve(need, w, f)) return false;
  begin_stage();
  if (!drv::declare_arrays(w, kDatabaseUnit, kOpenMessages))
    return failed(f, FailureKind::NotADatabase, "not a results database");
  flag = 0;
  if (!drv::recall_database(w, kDatabaseUnit, kOpenMessages, counts, flag) || flag != 0)
    return failed(f, FailureKind::Damaged, "cannot be opened as a results database");

  // The parameters of the packs, as the loading reads and checks them.
  int32_t ierr = 0;
  const int32_t p = rdb::ARGTIP(w, "MSTRU ", kOpenMessages, flag);
  const int32_t mlen = dms::DMSINF(w, "MSTRU", 1);
  // The position and length come from the set-up's tables, so the extent is checked against the
  // integer view before sub() cuts a piece from it.
  if (flag != 0 || mlen < 0 || !w.iwa().contains(p, mlen))
    return failed(f, FailureKind::Damaged, "cannot be opened as a results database");
  const plat::IVec mstru = w.iwa().sub(p, mlen);
  if (!rdb::read_pack_shape(mstru, kOpenMessages, shape, flag, ierr) || flag != 0 ||
      !rdb::pack_size_fits(shape, w.nwiwa, kOpenMessages, ierr))
    return failed(f, FailureKind::Damaged, "cannot be opened as a results database");

  if (!drv::result_names(w, counts, kOpenMessages, ickeld, flag))
    return failed(f, FailureKind::Damaged, "the result names cannot be read");
  // The opening's listing squeezes the names in place; the exports see
  // them so.
  rdb::squeeze_rows(ickeld, counts.ncol, counts.nkeldar);
  names.clear();
  for (int32_t k = 1; k <= counts.nkeldar; ++k) {
    // Rows are 1-based and lie one behind the other: with ncol 4, row 3 starts at word 2 * 4 + 1 =
    // 9. Without name words an empty view stands in for the row.
    const plat::IVec row =
        counts.ncol > 0 ? ickeld.sub(static_cast<int64_t>(k - 1) * counts.ncol + 1, counts.ncol)
                        : plat::IVec();
    names.push_back(rdb::listed_text(row, counts.ncol));
  }
  // Built just to ask for the row bound; the reading itself makes its own PackWalk in walk(). The
  // bound later sizes the columns of spectrum() and answers capacity() until the times are loaded.
  rdb::PackWalk walk(w, shape, kDatabaseUnit, kOpenMessages);
  row_bound = walk.row_bound();
  return true;
}

// Streams the selected rows to the sink in blocks of at most block_rows, in stored order. When the
// request matches the stored entries exactly, the blocks point straight into the pack data;
// otherwise rows are filtered and gathered in a buffer. Selection numbers must lie in 1 .. width -
// 1, as they are used as offsets unchecked.
bool Database::State::walk(const std::vector<int32_t>& selection, const Window& window,
                           int64_t block_rows, RowSink& sink, Failure& f) {
  const int64_t k = static_cast<int64_t>(selection.size());
  const int64_t width = shape.width();
  // The direct path needs the results 1 .. width - 1 in that order, because blocks are then handed
  // over as stored. For width 4, {1, 2, 3} qualifies, while {2, 1, 3} and {1, 2} go through the
  // buffer.
  bool whole = window.whole() && k == width - 1;
  for (int64_t j = 0; whole && j < k; ++j) whole = selection[static_cast<std::size_t>(j)] == j + 1;
  block_rows = std::max<int64_t>(block_rows, 1);
  std::vector<unsigned char> buffer(whole ? 0 : static_cast<std::size_t>(block_rows * (k + 1) * 4));
  std::vector<int64_t> offsets;
  // An entry starts with its time, so result r lies r values further on: result 3 starts at byte
  // 12.
  for (int32_t r : selection) offsets.push_back(static_cast<int64_t>(r) * 4);
  // The bounds in the precision of the stored times: --from 0.03 takes the
  // step stored as the single-precision number nearest 0.03.
  const float from = static_cast<float>(window.from);
  const float to = static_cast<float>(window.to);
  // Must come before the first row, since `every` is the divisor of the thinning below and 0 would
  // divide by zero.
  if (window.every < 1)
    return fail(f, FailureKind::Usage,
                "every must be at least 1, not " + std::to_string(window.every));
  const int64_t every = window.every;
  int64_t n = 0, in_window = 0;
  // The sink works in the caller's context.
  const auto hand_over = [&](const RowBlock& b) {
    plat::ContextScope back(*caller);
    return sink.rows(b, f);
  };
  auto flush = [&] {
    // The block takes the count before n is reset, so the next row starts at the front of the
    // buffer again. A sink must therefore copy what it wants to keep. An empty block counts as
    // success without calling the sink.
    RowBlock b{buffer.data(), n, k + 1};
    n = 0;
    return b.n == 0 || hand_over(b);
  };

  rdb::PackWalk packs(w, shape, kDatabaseUnit, kOpenMessages);
  plat::Progress progress("Reading steps", options.progress ? shape.steps : 0);
  for (int32_t s = 1; s <= shape.steps; ++s) {
    if (options.progress) progress.update(s);
    begin_stage();
    const unsigned char* entries = nullptr;
    int64_t take = 0;
    int32_t ierr = 0;
    if (!packs.step(s, entries, take, ierr))
      return failed(f, FailureKind::Damaged, "step " + std::to_string(s) + " cannot be read");
    if (whole) {
      // The last block of a step is cut short: 10 entries with block_rows 4 go out as 4, 4 and 2.
      // Blocks do not reach across steps on this path, whereas the buffer below fills across them.
      for (int64_t e = 0; e < take; e += block_rows) {
        const RowBlock b{entries + e * width * 4, std::min(block_rows, take - e), width};
        if (!hand_over(b)) return false;
      }
      continue;
    }
    for (int64_t e = 0; e < take; ++e) {
      const unsigned char* entry = entries + e * width * 4;
      float t;
      std::memcpy(&t, entry, 4);
      // Written as a negated comparison so that a time that is not a number is dropped too when a
      // bound is given; `t < from` would let it through.
      if (window.has_from && !(t >= from)) continue;
      if (window.has_to && !(t <= to)) continue;
      // Counts rows inside the bounds, not stored rows, so the first row in the window is kept
      // whatever its position. With every = 3, rows 1, 4 and 7 of the window pass, which is the
      // ceil(7 / 3) = 3 that capacity() expects.
      if (in_window++ % every != 0) continue;
      unsigned char* out = buffer.data() + n * (k + 1) * 4;
      std::memcpy(out, entry, 4);
      // Values go out in the order of the selection, not the stored order, and a result named
      // twice is copied twice.
      for (int64_t j = 0; j < k; ++j) std::memcpy(out + 4 * (j + 1), entry + offsets[j], 4);
      if (++n == block_rows && !flush()) return false;
    }
  }
  return flush();
}

// Walks with an empty selection, so the rows carry nothing but their time. The times are kept
// after a complete walk only; a failed one leaves have_times false, and the next call reads again.
bool Database::State::load_times(Failure& f) {
  if (have_times) return true;
  TimesSink sink;
  if (!walk({}, Window{}, 1 << 16, sink, f)) return false;
  times = std::move(sink.times);
  have_times = true;
  return true;
}

int64_t Database::State::capacity(const Window& w) const {
  const int64_t every = std::max<int64_t>(w.every, 1);
  // Without the times the bounds cannot be applied, so this is an upper limit for any window: 1000
  // rows with every = 3 give 334.
  if (!have_times) return ceil_div(row_bound, every);
  // The same narrowing to single precision as in walk(); comparing in the window's own precision
  // could count a row at a bound differently from the reading.
  const float from = static_cast<float>(w.from), to = static_cast<float>(w.to);
  int64_t in = 0;
  for (const float t : times)
    if ((!w.has_from || t >= from) && (!w.has_to || t <= to)) ++in;
  return ceil_div(in, every);
}

// On success the caller owns `scratch` and must release it; when the declaration fails it is
// released here.
bool Database::State::spectrum_work_array(int64_t n, plat::WorkArray& scratch, Failure& f) {
  // A fresh set-up over the database still open: the scratch arrays are
  // booked in it.
  if (!reserve(bookkeeping_words + spectral::frqdis_scratch_words(n) + kSlackWords, scratch, f))
    return false;
  begin_stage();
  if (!drv::declare_arrays(scratch, kDatabaseUnit, kSpectrumMessages)) {
    failed(f, FailureKind::TooLarge, "no work array for the frequency distribution");
    plat::release_work_array(scratch);
    return false;
  }
  return true;
}

bool Database::State::distribution(plat::RVec times, plat::RVec values, int64_t n64,
                                   std::vector<float>& pairs, int32_t& lines, Failure& f) {
  const int32_t n = static_cast<int32_t>(n64);
  lines = 0;
  begin_stage();
  // Asked before the scratch set-up is reserved, so that unsuitable times cost no work array.
  if (exp::spectrum_refused(times, n, kSpectrumMessages))
    return failed(f, FailureKind::Refused, "no frequency distribution");
  plat::WorkArray scratch;
  if (!spectrum_work_array(n64, scratch, f)) return false;
  // Owns the grid because resample() hands out a view into it. The object must outlive the call of
  // frequency_distribution, and a further resample() replaces the values that an earlier view
  // showed.
  struct Resampler final : exp::GridResampler {
    plat::RVec times, values;
    int32_t n;
    std::vector<float> grid;
    bool resample(float dte, int32_t neq, plat::RVec& out) override {
      // At least one element, so that the vector has storage even for neq = 0; the view is then
      // cut to neq.
      grid.assign(static_cast<std::size_t>(std::max(neq, 1)), 0.0f);
      out = plat::RVec::of(grid).sub(1, neq);
      exp::resample_onto_grid(out, values, times, n, dte, neq);
      return true;
    }
  } resampler;
  resampler.times = times;
  resampler.values = values;
  resampler.n = n;
  // Room for n + 1 pairs, 202 values for n = 100; cut to the lines actually found after the call.
  pairs.assign(static_cast<std::size_t>(2 * n64 + 2), 0.0f);
  int32_t lerr = 0;
  const bool ok =
      exp::frequency_distribution(scratch, times, values, n, resampler, plat::RVec::of(pairs),
                                  lines, kSpectrumMessages, lerr);
  // Released before the result is looked at, so that success and refusal both give the memory
  // back.
  plat::release_work_array(scratch);
  if (!ok) return failed(f, FailureKind::Refused, "no frequency distribution");
  pairs.resize(2 * static_cast<std::size_t>(lines));
  return true;
}

Database::Database() : s_(std::make_unique<State>()) {}
Database::~Database() = default;
Database::Database(Database&&) noexcept = default;
Database& Database::operator=(Database&&) noexcept = default;

bool Database::open(const std::string& path, Failure& f, const Options& options) {
  close();
  s_->options = options;
  {
    // Name and message route belong to the Database's context and are set before call(), so that
    // they already hold for what the opening itself writes.
    plat::ContextScope in(s_->context);
    plat::set_program_name(options.program_name);
    plat::set_message_route(options.messages_on_stderr ? plat::MessageRoute::StandardError
                                                       : plat::MessageRoute::Discard);
  }
  return s_->call(f, [&] {
    if (s_->open_file(path, f)) return true;
    s_->release();
    return false;
  });
}

// Also serves an object that was moved from: its state pointer is null, and a new State makes it
// usable for open() again. The options, path and file id survive closing, while names, times and
// the row bound are reset.
void Database::close() {
  if (!s_) s_ = std::make_unique<State>();
  plat::ContextScope in(s_->context);
  s_->release();
  const Options options = s_->options;
  s_->names.clear();
  s_->have_times = false;
  s_->times.clear();
  s_->counts = {};
  s_->shape = {};
  s_->row_bound = 0;
  s_->options = options;
}

bool Database::is_open() const { return s_ && s_->open; }
const std::string& Database::path() const { return s_->path; }
const plat::FileId& Database::file_id() const { return s_->id; }
int32_t Database::results() const { return s_->counts.nkeldar; }
const std::vector<std::string>& Database::names() const { return s_->names; }

std::vector<std::string> Database::names_utf8() const {
  std::vector<std::string> out;
  for (const std::string& n : s_->names) out.push_back(valid_utf8(n));
  return out;
}

int32_t Database::name_words() const { return s_->counts.ncol; }

// Joins the name rows of the selected results in selection order: with 4 words per name, {3, 1}
// gives words 9 to 12, then 1 to 4. The numbers must lie in 1 .. results(); they are not checked
// here.
std::vector<int32_t> Database::name_rows(const std::vector<int32_t>& selection) const {
  const int32_t ncol = s_->counts.ncol;
  std::vector<int32_t> rows;
  if (ncol < 1) return rows;
  rows.reserve(selection.size() * static_cast<std::size_t>(ncol));
  for (const int32_t r : selection) {
    const plat::IVec src = s_->ickeld.sub(static_cast<int64_t>(r - 1) * ncol + 1, ncol);
    for (int32_t i = 1; i <= ncol; ++i) rows.push_back(src(i));
  }
  return rows;
}

int32_t Database::stored_steps() const { return s_->shape.steps; }
int32_t Database::entries_per_pack() const { return s_->shape.entries; }
int64_t Database::row_bound() const { return s_->row_bound; }

bool Database::select(const Selection& selection, std::vector<int32_t>& numbers, Failure& f) const {
  if (!s_->is_open(f)) return false;
  return resolve_selection(selection, s_->names, numbers, f);
}

bool Database::read(const std::vector<int32_t>& selection, const Window& window, int64_t block_rows,
                    RowSink& sink, Failure& f) {
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] { return s_->walk(selection, window, block_rows, sink, f); });
}

// Lends the Database's own vector: close() empties it, and a closed database still leaves the
// pointer set.
bool Database::times(const std::vector<float>*& times, Failure& f) {
  times = &s_->times;
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] { return s_->load_times(f); });
}

bool Database::count_rows(const Window& window, int64_t& rows, Failure& f) {
  rows = 0;
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] {
    // Loading the times first makes capacity() count the rows in the window instead of giving its
    // upper limit.
    if (!s_->load_times(f)) return false;
    rows = s_->capacity(window);
    return true;
  });
}

int64_t Database::row_capacity(const Window& window) const { return s_->capacity(window); }

bool Database::read_into(const std::vector<int32_t>& selection, const Window& window,
                         int64_t capacity, float* times, float* values, int64_t& rows, Failure& f) {
  rows = 0;
  const int64_t k = static_cast<int64_t>(selection.size());
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] {
    // With a window and no times loaded, row_capacity() ignores the bounds, so the buffers may be
    // far larger than the rows that come; their pages are then left alone.
    if (s_->have_times || !window.given()) {
      touch_pages(values, capacity * k);
      touch_pages(times, capacity);
    }
    BufferSink sink(times, values, k, capacity);
    // Aims at blocks of 1 MB within 64 to 65536 rows: 9 results give 1048576 / 40 = 26214 rows,
    // none gives 262144, cut to 65536, and 9999 give 26, raised to 64.
    const int64_t block = std::clamp<int64_t>((1 << 20) / (4 * (k + 1)), 64, 1 << 16);
    if (!s_->walk(selection, window, block, sink, f)) return false;
    rows = sink.n;
    // A whole read has just delivered the time of each stored row, so keeping a copy spares
    // load_times() a walk of its own.
    if (window.whole() && !s_->have_times) {
      s_->times.assign(times, times + rows);
      s_->have_times = true;
    }
    return true;
  });
}

bool Database::summary(Summary& out, Failure& f) {
  out = Summary{};
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] {
    if (!s_->load_times(f)) return false;
    const std::vector<float>& t = s_->times;
    const int64_t n = static_cast<int64_t>(t.size());
    out.results = s_->counts.nkeldar;
    out.rows = n;
    out.stored_steps = s_->shape.steps;
    out.entries = s_->shape.entries;
    // front() and back() need at least one element; without rows the two times keep the defaults
    // of Summary.
    if (n > 0) {
      out.first_time = t.front();
      out.last_time = t.back();
    }
    out.grid = exp::grid_verdict(plat::RVec::of(s_->times), static_cast<int32_t>(n));
    const int64_t set_up = dms::DMSSTA(s_->w, 4) - 1 + rdb::result_table_words(s_->shape);
    out.keldar_millions_to_open = millions(set_up);
    // The table is booked for the rows the database declares; the scratch
    // arrays of the print and of the transform are sized from those loaded.
    out.keldar_millions_for_spectrum = millions(set_up + exp::spectrum_print_words(n));
    return true;
  });
}

bool Database::frequency_distribution(plat::RVec times, plat::RVec values, int64_t n,
                                      std::vector<float>& pairs, int32_t& lines, Failure& f) {
  if (!s_->is_open(f)) return false;
  return s_->call(f, [&] { return s_->distribution(times, values, n, pairs, lines, f); });
}

bool Database::spectrum(int32_t number, const Window& window, std::vector<float>& frequency,
                        std::vector<float>& amplitude, Failure& f) {
  frequency.clear();
  amplitude.clear();
  if (!s_->is_open(f)) return false;
  if (number < 1 || number > results())
    return fail(f, FailureKind::Usage,
                "no result " + std::to_string(number) + ": the database has results 1 to " +
                    std::to_string(results()));
  Window rows = window;
  // Thinning is dropped and the time bounds stay: the distribution is made from the unthinned rows
  // in the window.
  rows.every = 1;
  return s_->call(f, [&] {
    // One result and its times, with room for the database's row bound. If that cannot be
    // allocated, call() turns the exception into a failure.
    Columns columns(1, s_->row_bound);
    if (!s_->walk({number}, rows, 4096, columns, f)) return false;
    // An empty window is reported as such. An empty result without any window goes on to
    // distribution(), which decides for itself.
    if (columns.rows() == 0 && rows.given()) {
      f = no_rows(rows);
      return false;
    }
    std::vector<float> pairs;
    int32_t lines = 0;
    if (!s_->distribution(columns.column(0), columns.column(1), columns.rows(), pairs, lines, f))
      return false;
    // The pairs are interleaved, frequency first: line j = 2 has its frequency at index 4 and its
    // amplitude at 5.
    for (int32_t j = 0; j < lines; ++j) {
      frequency.push_back(pairs[static_cast<std::size_t>(2 * j)]);
      amplitude.push_back(pairs[static_cast<std::size_t>(2 * j + 1)]);
    }
    return true;
  });
}

}  // namespace keldar::reader
