// The one way to read a results database from C++.
//
// A Database is a ".dyn" file opened read-only with the program's own
// opening (operation 137 without the loading), on a work array sized from
// the file's key records: it lists the results and streams the packs
// step by step, handing the rows of a window with the values of a
// selection to a caller's sink. Memory follows the selection, not the
// file; nothing is ever written to the database.
//
// Each Database has a context of its own (platform/context.h): its file
// units, the PERLOX library's files, its work array and its messages, so
// that several databases may be open at once and be read on different
// threads at the same time. A Database serves one call at a time; calls
// of one Database may come from different threads one after the other.
// Every call installs the Database's context for its duration, and a sink
// runs in the context of the caller (where its outputs are). The
// routines' messages are kept for the failure's text and go to standard
// error only when the Options ask for it; progress is shown only when
// they ask for it, so that readers on several threads do not mix their
// lines on a terminal.
//
// No call throws for a file, a selection or a window: a failure is a
// value (Failure) with its kind, the routine that reported it, the code
// where there is one and its text, the one line dyn prints after
// "dyn: FILE: ". A sink's failure is passed on as the sink gave it. A
// call that a signal ends (Interrupted: the platform has removed the
// unfinished outputs and said so on standard error) or a routine stops
// leaves the database closed; the signal stays recorded for the program
// to deal with (platform/interrupt.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "export/inspect.h"
#include "platform/env.h"
#include "platform/workarray.h"

namespace keldar::reader {

// ---- Failures

enum class FailureKind {
  Missing,       // no file at the path
  NotADatabase,  // a file, but no results database
  Damaged,       // a results database that cannot be read as it claims
  TooLarge,      // more than the memory or the program's counts allow
  Output,        // an output could not be written
  Refused,       // a path that is not a file to read, or data the program refuses
  Interrupted,   // a signal ended the call
  Usage,         // a selection or a window that does not fit the database
};

struct Failure {
  FailureKind kind = FailureKind::Damaged;
  std::string routine;    // the routine that reported it ("Keldar20", "RAFOLD"); "" when none
  std::int32_t code = 0;  // the library's or the system's code; the signal when Interrupted
  std::string text;       // one line
};

// "missing", "not_a_database", "damaged", "too_large", "output",
// "refused", "interrupted", "usage".
std::string_view kind_name(FailureKind kind);

// For the routines a program runs in a context of its own making (dyn
// runs keldar's exports in its default context): begin_stage forgets what
// the routines of the current context said so far, and stage_failure makes
// a failure of `kind` of `what`, then ": " and what they said since then,
// when they said anything (the first failure of the PERLOX library as
// "text (code N)" with its code, otherwise the first line of their
// messages that is not a banner, blanks squeezed).
void begin_stage();
Failure stage_failure(FailureKind kind, const std::string& what);

// What keeps `path` from being read as a file: it is missing (Missing,
// "No such file or directory"), a directory ("is a directory"), not a
// regular file ("is not a regular file": a FIFO, a device) or cannot be
// looked at (the system's text), each Refused. True when it is a file;
// `id` receives what the path names in either case.
bool check_file(const std::string& path, plat::FileId& id, Failure& failure);
// Whether the process's standard output or standard error is the file
// `id` (a regular file opened onto it), which a program that writes there
// would change: Refused ("standard output is the database", else
// "standard error is the database"). True when neither is.
bool check_streams(const plat::FileId& id, Failure& failure);

// ---- Selections and windows

// Results chosen: the union, in file order, of the numbers and ranges of
// `lists` ("1,3-5"), the result `numbers` (as listed, from 1), the results
// whose listed name is one of `names` exactly and those whose listed name
// matches one of the shell wildcards `patterns`. Nothing given chooses
// every result.
struct Selection {
  std::vector<std::string> lists;
  std::vector<std::int64_t> numbers;
  std::vector<std::string> names;
  std::vector<std::string> patterns;
  bool given() const {
    return !lists.empty() || !numbers.empty() || !names.empty() || !patterns.empty();
  }
};

// The result numbers `selection` chooses among `names` (the listed names,
// result k at k - 1), each once, in file order. Usage failures: a list
// that is not numbers and ranges ("-r LIST: not a list of result numbers
// and ranges (1,3-5)"), a number outside the results ("-r ITEM: the
// database has results 1 to N", for `numbers` "no result K: the database
// has results 1 to N"), nothing chosen ("the selection is empty").
bool resolve_selection(const Selection& selection, const std::vector<std::string>& names,
                       std::vector<std::int32_t>& numbers, Failure& failure);

// Rows whose time t has from <= t (has_from) and t <= to (has_to), both
// bounds taken in single precision (--from 0.03 takes the step stored as
// the float nearest 0.03), and of those every `every`-th, starting with
// the first.
struct Window {
  bool has_from = false, has_to = false;
  double from = 0, to = 0;
  std::int64_t every = 1;
  bool given() const { return has_from || has_to; }
  bool whole() const { return !given() && every == 1; }
};

// A bound of a window as typed: a finite number. False with `why` set
// ("must be a finite time, not TEXT").
bool parse_time(const std::string& text, double& value, std::string& why);
// A count of at least 1 as typed. False with `why` set ("must be a whole
// number of at least 1, not TEXT").
bool parse_count(const std::string& text, std::int64_t& value, std::string& why);
// The checks of a window before anything is read (Usage): its start after
// its end ("FROM lies after TO", each bound as the caller shows it:
// "--from 5"), a count below 1 ("every must be at least 1, not N").
bool check_window(const Window& window, std::string_view from_shown, std::string_view to_shown,
                  Failure& failure);
// The failure of a read that gave no rows (Refused): "no step lies in the
// time window" when a time bound was given, otherwise "the database holds
// no steps".
Failure no_rows(const Window& window);

// ---- Rows

// A block of rows: row i is `stride` single-precision values from
// `data + i * stride * 4` on, its time first, then the values of the
// selection in the order given. The bytes may lie in a work array: read
// them with the accessors (or memcpy), never through a float*.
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

// Receives the rows of a read in blocks, in the context of the caller of
// the read. Returns false with `failure` set to stop the read.
class RowSink {
 public:
  virtual ~RowSink() = default;
  virtual bool rows(const RowBlock& block, Failure& failure) = 0;
};

// ---- The database

struct Options {
  // The routines' messages on standard error as they are written (dyn
  // --verbose); otherwise they are only kept for the failures' texts.
  bool messages_on_stderr = false;
  // Progress of a long read on standard error when that is a terminal.
  bool progress = false;
  // The name that starts the lines the platform writes on standard error
  // itself (the end after an interruption).
  std::string program_name = "keldar";
};

// What dyn info says of a database in plain words.
struct Summary {
  std::int32_t results = 0;
  std::int64_t rows = 0;                // rows the stored steps give
  std::int32_t stored_steps = 0;        // "LSTSTO"
  std::int32_t entries = 1;             // entries per pack
  float first_time = 0, last_time = 0;  // when rows > 0
  exp::GridVerdict grid;                // the grid rule on the times
  // keldar's work-array argument in million words: to open the database,
  // and to print the frequency distribution of a whole result as well.
  std::int64_t keldar_millions_to_open = 0;
  std::int64_t keldar_millions_for_spectrum = 0;
};

class Database {
 public:
  Database();
  ~Database();
  Database(Database&&) noexcept;
  Database& operator=(Database&&) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `path` (the name as given, no suffix added) read-only: check_file,
  // check_streams, a name of at most 255 characters (Refused "file name
  // longer than 255 characters"), then the program's opening: the PERLOX key (NotADatabase
  // with the library's text and code), the book-keeping ("not a results
  // database"), the recall of control, structure and step-1 data, the
  // parameters of the packs ("cannot be opened as a results database"),
  // the result names ("the result names cannot be read"); a work array
  // beyond what can be had is TooLarge. Opening again closes first.
  bool open(const std::string& path, Failure& failure, const Options& options = {});
  // Closes the file and gives back the work array; the calls below then
  // fail (Usage, "the database is closed").
  void close();
  bool is_open() const;

  const std::string& path() const;      // as given
  const plat::FileId& file_id() const;  // what the path named, for refusing it as an output
  std::int32_t results() const;
  // The listed names: squeezed as the opening's listing squeezes them,
  // trailing blanks cut; raw bytes, result k at k - 1.
  const std::vector<std::string>& names() const;
  // The same as valid UTF-8 (valid_utf8), as dyn list --json prints them.
  std::vector<std::string> names_utf8() const;
  // The name rows of the selected results (words of "ICKELD", nCol each)
  // in the order given, as keldar's exports take them.
  std::int32_t name_words() const;
  std::vector<std::int32_t> name_rows(const std::vector<std::int32_t>& selection) const;

  // The packs as the structure parameters give them.
  std::int32_t stored_steps() const;
  std::int32_t entries_per_pack() const;
  // The most rows a read can give: nDRStep, bounded by what the file holds.
  std::int64_t row_bound() const;

  // resolve_selection on the listed names.
  bool select(const Selection& selection, std::vector<std::int32_t>& numbers,
              Failure& failure) const;

  // Walks the packs of every stored step, as the loading does, and hands
  // the rows within `window` with the values of `selection` (result
  // numbers, in the order given) to `sink` in blocks of at most
  // `block_rows` rows (a selection of every result in file order without
  // a window is handed over pack by pack, without a copy). A failed step
  // is Damaged ("step S cannot be read" and why), or TooLarge.
  bool read(const std::vector<std::int32_t>& selection, const Window& window,
            std::int64_t block_rows, RowSink& sink, Failure& failure);

  // The time of every row, read once and kept: later calls, and row
  // counts of any window, need no read. A read of the whole database
  // (read_into with a window that is whole()) keeps its times too.
  bool times(const std::vector<float>*& times, Failure& failure);
  // The rows a read of `window` gives exactly (reads the times when they
  // are not kept yet).
  bool count_rows(const Window& window, std::int64_t& rows, Failure& failure);
  // The most rows a read of `window` can give without reading: exact when
  // the times are kept, otherwise row_bound() divided by `every`.
  std::int64_t row_capacity(const Window& window) const;

  // Reads into caller buffers of `capacity` rows: the time of row i at
  // times[i], value j of row i at values[i * selection.size() + j].
  // `rows` receives the rows written; more than `capacity` fail
  // (TooLarge). When the capacity is exact (count_rows), the buffers'
  // pages are first touched on several threads.
  bool read_into(const std::vector<std::int32_t>& selection, const Window& window,
                 std::int64_t capacity, float* times, float* values, std::int64_t& rows,
                 Failure& failure);

  // Everything Summary holds (reads the times when they are not kept).
  bool summary(Summary& summary, Failure& failure);

  // The frequency distribution of processing mode 2 of values(1..n) at
  // times(1..n), as keldar prints it: `pairs` := frequency and amplitude
  // of each line (2 * lines reals). The values may be changed. Refused
  // ("no frequency distribution" and the routine's reason) for fewer than
  // 2 steps or times that are not finite and rising; a work array beyond
  // what can be had is TooLarge.
  bool frequency_distribution(plat::RVec times, plat::RVec values, std::int64_t n,
                              std::vector<float>& pairs, std::int32_t& lines, Failure& failure);
  // The frequency distribution of result `number` over `window` (its
  // `every` taken as 1): the frequency and the amplitude of each line.
  bool spectrum(std::int32_t number, const Window& window, std::vector<float>& frequency,
                std::vector<float>& amplitude, Failure& failure);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// Valid UTF-8 of a name's bytes: every byte that is not part of a
// well-formed sequence becomes U+FFFD.
std::string valid_utf8(const std::string& bytes);

}  // namespace keldar::reader
