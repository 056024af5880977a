// What the Python module reads from a results database: everything the
// binding (_keldar.cpp) needs, and nothing of how it is read.
//
// A Source is a database opened read-only. Every call may run on any
// thread, without the caller holding any lock; calls on one Source or on
// different Sources may overlap in time and each still sees the database
// as it was opened. A call that fails fills a Failure and returns false;
// none throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keldar::python {

// What went wrong, for the caller to decide on: the kind, the routine
// that reported it ("" when not known), the code where there is one (0
// otherwise) and the text dyn prints after "dyn: FILE: ".
enum class FailureKind {
  Missing,       // no file at the path
  NotADatabase,  // a file, but no results database
  Damaged,       // a results database that cannot be read as it claims
  TooLarge,      // more than the memory or the program's counts allow
  Output,        // an output could not be written
  Refused,       // the path cannot be read as a file (a directory, a device, no permission)
  Interrupted,   // a signal ended the reading
  Usage,         // the selection or the window does not fit the database
};

struct Failure {
  FailureKind kind = FailureKind::Damaged;
  std::string routine;
  std::int32_t code = 0;
  std::string text;
};

// Results chosen: the union, in file order, of the result numbers (as
// listed, 1-based), the results whose listed name is one of `names`
// exactly, and those whose listed name matches one of the shell wildcards
// `patterns`. Nothing given chooses every result.
struct Selection {
  std::vector<std::int64_t> numbers;
  std::vector<std::string> names;
  std::vector<std::string> patterns;
};

// Rows whose time t satisfies start <= t (when has_start) and t <= stop
// (when has_stop), both compared in single precision; of those every
// every-th, starting with the first.
struct Window {
  bool has_start = false, has_stop = false;
  double start = 0, stop = 0;
  std::int64_t every = 1;
  bool whole() const { return !has_start && !has_stop && every == 1; }
};

// The figures of one result over a window, as dyn stats gives them.
struct ResultStats {
  std::int32_t number = 0;
  std::string name;  // the listed name's bytes
  std::int64_t steps = 0;
  float t_first = 0, t_last = 0;
  float min = 0, t_min = 0, max = 0, t_max = 0;
  double mean = 0, std = 0, rms = 0;
  std::int64_t nonfinite = 0;
};

// What dyn info says of a database in plain words.
struct Summary {
  std::int64_t results = 0;
  std::int64_t rows = 0;          // rows the stored steps give
  std::int64_t stored_steps = 0;  // "LSTSTO"
  std::int64_t entries = 1;       // entries per pack
  bool has_times = false;         // rows > 0
  float first_time = 0, last_time = 0;
  // The grid rule's verdict: "even", "uneven", "fewer than 2 steps" or
  // "times not finite and rising"; `step` is the first step d0 (even and
  // uneven), `resampled_steps` and `resampled_step` the grid an uneven
  // series is resampled to.
  std::string grid;
  double step = 0;
  std::int64_t resampled_steps = 0;
  double resampled_step = 0;
  // keldar's work-array argument (million words): to open the database,
  // and to print a frequency distribution of a whole result.
  std::int64_t keldar_millions_to_open = 0;
  std::int64_t keldar_millions_for_spectrum = 0;
};

// Valid UTF-8 of a name's bytes: every byte that is not part of a
// well-formed sequence becomes U+FFFD.
std::string utf8_text(const std::string& bytes);

class Source {
 public:
  Source();
  ~Source();
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  // Opens the database at `path` (read-only, with every check of dyn's
  // opening) and keeps what it lists. Opening again closes first.
  bool open(const std::string& path, Failure& failure);
  // Forgets the database; the calls below then fail.
  void close();
  bool is_open() const;

  std::string path() const;
  // The listed names' bytes (trailing blanks cut), result k at k - 1.
  std::vector<std::string> names() const;

  // The result numbers a selection chooses, each once, in file order.
  // Fails (Usage) for a number outside the results or an empty choice.
  bool select(const Selection& selection, std::vector<std::int32_t>& numbers,
              Failure& failure) const;

  // The most rows a read of `window` can give: exact once the times are
  // known (after times(), or after a read of the whole window), until then
  // the bound the file sets on its rows, divided by `every`.
  std::int64_t row_capacity(const Window& window) const;
  // The rows of `window`, exactly (reads the times when they are not yet
  // known).
  bool count_rows(const Window& window, std::int64_t& rows, Failure& failure);
  // Every row's time.
  bool times(std::vector<float>& times, Failure& failure);

  // Reads the rows of `window` with the values of `numbers` (from
  // select()) into caller buffers of `capacity` rows: the time of row i
  // at times[i], value j of row i at values[i * numbers.size() + j].
  // `rows` receives the rows written. More rows than `capacity` fail
  // (TooLarge). The buffers' pages are written first on several threads
  // when the capacity is exact, so that the filling does not wait for
  // them one by one.
  bool read(const std::vector<std::int32_t>& numbers, const Window& window, std::int64_t capacity,
            float* times, float* values, std::int64_t& rows, Failure& failure);

  // dyn stats of `numbers` over `window` (every must be 1).
  bool stats(const std::vector<std::int32_t>& numbers, const Window& window,
             std::vector<ResultStats>& stats, Failure& failure);

  // The frequency distribution of result `number` as dyn spectrum
  // computes it: every line's frequency and amplitude.
  bool spectrum(std::int32_t number, std::vector<float>& frequency, std::vector<float>& amplitude,
                Failure& failure);

  bool summary(Summary& summary, Failure& failure);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

}  // namespace keldar::python
