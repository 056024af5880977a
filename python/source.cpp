// The Source over dyn's streaming reader (tools/dyn): its opening, its
// walk over the rows, its selection, statistics and frequency
// distribution.
//
// dyn's reader keeps its state in the platform's process-wide tables (the
// database unit, the message route, the exit hook, the PERLOX library's
// state), so one call at a time runs in it: every call takes one lock,
// opens the database on the unit anew, checks that it is still the file
// that was opened, and closes it again before it returns.
#include "python/source.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>

#include "export/timehist.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "tools/dyn/database.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/series.h"
#include "tools/dyn/stats.h"

namespace keldar::python {

namespace {

using std::int32_t;
using std::int64_t;

std::mutex& library_lock() {
  static std::mutex* m = new std::mutex;
  return *m;
}

// A stop of a library routine, turned into a failure.
struct Stopped {
  int status;
};

[[noreturn]] void stop_hook(int status) { throw Stopped{status}; }

// One call into the reader: the lock held, the messages kept instead of
// written, a routine's stop turned into Stopped; all of it undone at the
// end.
class Call {
 public:
  Call() : lock_(library_lock()), route_(plat::message_route()) {
    plat::set_message_route(plat::MessageRoute::Discard);
    hook_ = plat::set_exit_hook(stop_hook);
  }
  ~Call() {
    plat::unit_close_all();
    plat::clear_kept_messages();
    plat::set_message_route(route_);
    plat::set_exit_hook(hook_);
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

 private:
  std::lock_guard<std::mutex> lock_;
  plat::MessageRoute route_;
  plat::ExitHook hook_;
};

bool starts_with(const std::string& s, std::string_view prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool fail(Failure& f, FailureKind kind, std::string text, int32_t code = 0) {
  f = Failure{};
  f.kind = kind;
  f.code = code;
  f.text = std::move(text);
  return false;
}

// A failure of the reader's routines, with the code of the PERLOX
// library's first failure since the stage began (within a Call).
bool failed(Failure& f, FailureKind kind, std::string text) {
  return fail(f, kind, std::move(text), raf::first_failure().code);
}

// The kind of a failure of reading after the opening: a work array or
// result set beyond what can be had, or a database that is not what it
// claims.
FailureKind reading_kind(const std::string& error) {
  if (starts_with(error, "cannot reserve a work array") ||
      plat::kept_messages().find("RESULT SET TOO LARGE") != std::string::npos)
    return FailureKind::TooLarge;
  return FailureKind::Damaged;
}

// The failure of dyn's opening: before the PERLOX library took the file,
// what keeps the path from being read, or a file it refuses; after it, a
// file without the arrays of a results database, or one that cannot be
// read as it claims.
bool opening_failed(const dyn::Database& db, const std::string& error, Failure& f) {
  if (starts_with(error, "cannot reserve a work array"))
    return failed(f, FailureKind::TooLarge, error);
  if (!db.open) {
    if (starts_with(error, "file name longer than")) return failed(f, FailureKind::Refused, error);
    return failed(f, FailureKind::NotADatabase, error);
  }
  if (starts_with(error, "not a results database"))
    return failed(f, FailureKind::NotADatabase, error);
  return failed(f, reading_kind(error), error);
}

// Hands the rows to the caller's buffers.
class BufferSink final : public dyn::RowSink {
 public:
  BufferSink(float* times, float* values, int64_t columns, int64_t capacity)
      : times_(times), values_(values), k_(columns), capacity_(capacity) {}
  bool rows(const dyn::RowBlock& b, std::string& error) override {
    if (b.n > capacity_ - n) {
      error = "more rows than the buffers hold";
      overflow = true;
      return false;
    }
    const std::size_t row_bytes = static_cast<std::size_t>(k_) * 4;
    for (int64_t i = 0; i < b.n; ++i) {
      const unsigned char* row = b.data + i * b.stride * 4;
      std::memcpy(times_ + n + i, row, 4);
      if (row_bytes > 0) std::memcpy(values_ + (n + i) * k_, row + 4, row_bytes);
    }
    n += b.n;
    return true;
  }
  int64_t n = 0;
  bool overflow = false;

 private:
  float* times_;
  float* values_;
  int64_t k_, capacity_;
};

// Writes one value into every page of the `values` values from `data` on
// the worker threads, so that the pages exist before the rows are copied
// in (below 16 MB the threads would cost more than they save).
void touch_pages(float* data, int64_t values) {
  constexpr int64_t kPageValues = 1024, kChunkValues = int64_t{1} << 20;
  if (values < 4 * kChunkValues) return;
  plat::WorkerGroup group;
  if (group.threads() < 2) return;
  group.for_each((values + kChunkValues - 1) / kChunkValues, [&](int64_t c) {
    const int64_t end = std::min(values, (c + 1) * kChunkValues);
    for (int64_t i = c * kChunkValues; i < end; i += kPageValues) data[i] = 0;
  });
}

int64_t ceil_div(int64_t a, int64_t b) { return a / b + (a % b != 0); }

bool no_result(Failure& f, int64_t number, int64_t results) {
  return fail(f, FailureKind::Usage,
              "no result " + std::to_string(number) + ": the database has results 1 to " +
                  std::to_string(results));
}

// Runs work() -> bool within one Call, turning the stops and the exhausted
// memory of the routines into failures.
template <class Work>
bool guarded(Failure& f, Work work) {
  try {
    Call call;
    return work();
  } catch (const Stopped& s) {
    if (s.status > 128) return fail(f, FailureKind::Interrupted, "interrupted by a signal");
    return fail(f, FailureKind::Damaged,
                "a routine of the program stopped with status " + std::to_string(s.status));
  } catch (const std::bad_alloc&) {
    return fail(f, FailureKind::TooLarge,
                "not enough memory for the columns the selection needs whole");
  }
}

// What keeps a path from being read: there is nothing, or something that
// is not a file that can be read.
FailureKind path_kind(const plat::FileId& id, const std::string& why) {
  return id.exists || why != "No such file or directory" ? FailureKind::Refused
                                                         : FailureKind::Missing;
}

// dyn's opening of `path`, after what keeps the path from being read.
bool open_path(const std::string& path, dyn::Database& db, Failure& f) {
  plat::FileId id;
  if (const std::string why = dyn::not_a_file(path, id); !why.empty())
    return fail(f, path_kind(id, why), why);
  dyn::begin_stage();
  std::string error;
  if (!dyn::open_database(path, db, error)) return opening_failed(db, error, f);
  return true;
}

}  // namespace

struct Source::State {
  bool open = false;
  std::string path;
  plat::FileId id;
  std::vector<std::string> names;
  rdb::PackShape shape;
  int64_t row_bound = 0;
  bool have_times = false;
  std::vector<float> times;

  int64_t capacity(const Window& w) const;

  // dyn's opening of the database again, and the check that it is the
  // file and the layout that were opened.
  bool reopen(dyn::Database& db, Failure& f) const {
    if (!open) return fail(f, FailureKind::Usage, "the database is closed");
    if (!open_path(path, db, f)) return false;
    if (!db.id.same_as(id)) return fail(f, FailureKind::Refused, "replaced since it was opened");
    if (db.names != names || db.shape.steps != shape.steps || db.shape.rows != shape.rows ||
        db.shape.entries != shape.entries)
      return fail(f, FailureKind::Damaged, "the database changed since it was opened");
    return true;
  }

  // Runs work(db) on the database opened again, guarded.
  template <class Work>
  bool run(Failure& f, Work work) {
    return guarded(f, [&] {
      dyn::Database db;
      return reopen(db, f) && work(db);
    });
  }

  bool walk(dyn::Database& db, const std::vector<int32_t>& numbers, const Window& w,
            int64_t block_rows, dyn::RowSink& sink, Failure& f) {
    dyn::Window window;
    window.has_from = w.has_start;
    window.has_to = w.has_stop;
    window.from = w.start;
    window.to = w.stop;
    window.every = w.every;
    std::string error;
    if (dyn::walk_rows(db, numbers, window, block_rows, sink, error)) return true;
    return failed(f, reading_kind(error), error);
  }

  // The times of every row, walked once and kept.
  bool load_times(dyn::Database& db, Failure& f) {
    if (have_times) return true;
    struct TimesSink final : dyn::RowSink {
      std::vector<float> t;
      bool rows(const dyn::RowBlock& b, std::string&) override {
        for (int64_t i = 0; i < b.n; ++i) t.push_back(b.time(i));
        return true;
      }
    } sink;
    if (!walk(db, {}, Window{}, 1 << 16, sink, f)) return false;
    times = std::move(sink.t);
    have_times = true;
    return true;
  }
};

Source::Source() : s_(std::make_unique<State>()) {}
Source::~Source() = default;

bool Source::open(const std::string& path, Failure& f) {
  close();
  return guarded(f, [&] {
    dyn::Database db;
    if (!open_path(path, db, f)) return false;
    s_->path = path;
    s_->id = db.id;
    s_->names = db.names;
    s_->shape = db.shape;
    s_->row_bound = dyn::row_bound(db);
    s_->open = true;
    return true;
  });
}

void Source::close() {
  std::lock_guard<std::mutex> lock(library_lock());
  *s_ = State{};
}

bool Source::is_open() const {
  std::lock_guard<std::mutex> lock(library_lock());
  return s_->open;
}

std::string Source::path() const {
  std::lock_guard<std::mutex> lock(library_lock());
  return s_->path;
}

std::vector<std::string> Source::names() const {
  std::lock_guard<std::mutex> lock(library_lock());
  return s_->names;
}

bool Source::select(const Selection& sel, std::vector<int32_t>& numbers, Failure& f) const {
  std::lock_guard<std::mutex> lock(library_lock());
  if (!s_->open) return fail(f, FailureKind::Usage, "the database is closed");
  const int64_t count = static_cast<int64_t>(s_->names.size());
  dyn::SelectionSpec spec;
  for (const int64_t n : sel.numbers) {
    if (n < 1 || n > count) return no_result(f, n, count);
    spec.lists.push_back(std::to_string(n));
  }
  // A name is the pattern that matches it alone: every character escaped.
  for (const std::string& name : sel.names) {
    std::string pattern;
    for (char c : name) {
      if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') pattern += '\\';
      pattern += c;
    }
    spec.patterns.push_back(pattern);
  }
  spec.patterns.insert(spec.patterns.end(), sel.patterns.begin(), sel.patterns.end());
  try {
    numbers = dyn::resolve_selection(spec, s_->names);
  } catch (const dyn::UsageError& e) {
    return fail(f, FailureKind::Usage, e.text);
  }
  return true;
}

int64_t Source::row_capacity(const Window& w) const {
  std::lock_guard<std::mutex> lock(library_lock());
  return s_->capacity(w);
}

int64_t Source::State::capacity(const Window& w) const {
  const int64_t every = std::max<int64_t>(w.every, 1);
  if (!have_times) return ceil_div(row_bound, every);
  const float from = static_cast<float>(w.start), to = static_cast<float>(w.stop);
  int64_t in = 0;
  for (const float t : times)
    if ((!w.has_start || t >= from) && (!w.has_stop || t <= to)) ++in;
  return ceil_div(in, every);
}

bool Source::count_rows(const Window& w, int64_t& rows, Failure& f) {
  return s_->run(f, [&](dyn::Database& db) {
    if (!s_->load_times(db, f)) return false;
    rows = s_->capacity(w);
    return true;
  });
}

bool Source::times(std::vector<float>& times, Failure& f) {
  return s_->run(f, [&](dyn::Database& db) {
    if (!s_->load_times(db, f)) return false;
    times = s_->times;
    return true;
  });
}

bool Source::read(const std::vector<int32_t>& numbers, const Window& w, int64_t capacity,
                  float* times, float* values, int64_t& rows, Failure& f) {
  rows = 0;
  const int64_t k = static_cast<int64_t>(numbers.size());
  if (w.every < 1) return fail(f, FailureKind::Usage, "every must be at least 1");
  return s_->run(f, [&](dyn::Database& db) {
    if (s_->have_times || (!w.has_start && !w.has_stop)) {
      touch_pages(values, capacity * k);
      touch_pages(times, capacity);
    }
    BufferSink sink(times, values, k, capacity);
    const int64_t block = std::clamp<int64_t>((1 << 20) / (4 * (k + 1)), 64, 1 << 16);
    const bool ok = s_->walk(db, numbers, w, block, sink, f);
    if (!ok && sink.overflow) f.kind = FailureKind::TooLarge;
    if (!ok) return false;
    rows = sink.n;
    if (w.whole() && !s_->have_times) {
      s_->times.assign(times, times + rows);
      s_->have_times = true;
    }
    return true;
  });
}

bool Source::stats(const std::vector<int32_t>& numbers, const Window& w,
                   std::vector<ResultStats>& out, Failure& f) {
  out.clear();
  const int64_t k = static_cast<int64_t>(numbers.size());
  return s_->run(f, [&](dyn::Database& db) {
    dyn::StatsSink stats(k);
    // The blocks of dyn stats: the sums of a block are plain, those of the
    // blocks compensated, so the figures depend on the block's rows.
    const int64_t block = std::clamp<int64_t>((4 << 20) / (4 * (k + 1)), 64, 1 << 16);
    Window window = w;
    window.every = 1;
    if (!s_->walk(db, numbers, window, block, stats, f)) return false;
    for (int64_t j = 0; j < k; ++j) {
      const dyn::ResultStats r = stats.result(j);
      ResultStats s;
      s.number = numbers[static_cast<std::size_t>(j)];
      s.name = s_->names[static_cast<std::size_t>(s.number - 1)];
      s.steps = r.steps;
      s.t_first = r.t_first;
      s.t_last = r.t_last;
      s.min = r.min;
      s.t_min = r.t_min;
      s.max = r.max;
      s.t_max = r.t_max;
      s.mean = r.mean;
      s.std = r.std;
      s.rms = r.rms;
      s.nonfinite = r.nonfinite;
      out.push_back(s);
    }
    return true;
  });
}

bool Source::spectrum(int32_t number, std::vector<float>& frequency, std::vector<float>& amplitude,
                      Failure& f) {
  frequency.clear();
  amplitude.clear();
  return s_->run(f, [&](dyn::Database& db) {
    if (number < 1 || number > db.results()) return no_result(f, number, db.results());
    dyn::ColumnSink columns(1, dyn::row_bound(db));
    if (!s_->walk(db, {number}, Window{}, 4096, columns, f)) return false;
    std::vector<float> pairs;
    int32_t nout = 0;
    std::string error;
    if (!dyn::frequency_pairs(db, columns.column(0), columns.column(1), columns.rows(), pairs, nout,
                              error))
      return failed(f,
                    starts_with(error, "cannot reserve") ? FailureKind::TooLarge
                                                         : FailureKind::Refused,
                    error);
    for (int32_t j = 0; j < nout; ++j) {
      frequency.push_back(pairs[static_cast<std::size_t>(2 * j)]);
      amplitude.push_back(pairs[static_cast<std::size_t>(2 * j + 1)]);
    }
    return true;
  });
}

bool Source::summary(Summary& out, Failure& f) {
  out = Summary{};
  return s_->run(f, [&](dyn::Database& db) {
    if (!s_->load_times(db, f)) return false;
    const std::vector<float>& t = s_->times;
    const int64_t n = static_cast<int64_t>(t.size());
    out.results = db.results();
    out.rows = n;
    out.stored_steps = db.shape.steps;
    out.entries = db.shape.entries;
    out.has_times = n > 0;
    if (n > 0) {
      out.first_time = t.front();
      out.last_time = t.back();
    }
    // The grid rule's verdict, as dyn info states it.
    const plat::RVec times = plat::RVec::of(s_->times);
    const int32_t n32 = static_cast<int32_t>(std::min<int64_t>(n, INT32_MAX));
    if (n < 2) {
      out.grid = "fewer than 2 steps";
    } else if (!exp::times_finite_and_rising(times, n32, 0)) {
      out.grid = "times not finite and rising";
    } else {
      float dte = 0;
      int32_t neq = 0;
      exp::EQSTEP(times, n32, dte, neq);
      out.step = exp::first_step(times, n32);
      out.grid = n32 > neq + 1 ? "uneven" : "even";
      if (n32 > neq + 1) {
        out.resampled_steps = neq;
        out.resampled_step = dte;
      }
    }
    out.keldar_millions_to_open = dyn::keldar_millions_to_open(db);
    out.keldar_millions_for_spectrum = dyn::keldar_millions_for_spectrum(db, n);
    return true;
  });
}

std::string utf8_text(const std::string& bytes) { return dyn::valid_utf8(bytes); }

}  // namespace keldar::python
