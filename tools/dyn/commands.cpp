// list, stats, export and spectrum.
#include <algorithm>
#include <charconv>
#include <cstring>
#include <functional>
#include <fnmatch.h>

#include "export/brimlo.h"
#include "export/glimtra.h"
#include "export/plotfiles.h"
#include "export/timehist.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/hdf5.h"
#include "tools/dyn/names.h"
#include "tools/dyn/series.h"
#include "tools/dyn/stats.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

// The unit keldar's exports write on (the dispatcher's output unit).
constexpr int32_t kExportUnit = 32;
// The unit of the Glimtra contents file and the Brimlo key file.
constexpr int32_t kExportSecondUnit = 73;

// Accepts only a whole string of digits. "3x" fails because the end is not reached, "-3" because
// it is negative, and a number too large for int64_t because from_chars reports it. v counts only
// when the result is true.
bool parse_number(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && v >= 0;
}

// Counts the rows; keeps nothing.
class CountSink final : public RowSink {
 public:
  // Returning true lets the walk go on to the next block; the error text is never set.
  bool rows(const RowBlock& b, std::string&) override {
    n += b.n;
    return true;
  }
  int64_t n = 0;
};

bool write_all(Output& out, const std::string& text, std::string& error) {
  return out.write(text.data(), text.size(), error);
}

// The grid rule's verdict on the times, in words, and the step it takes.
std::string grid_verdict(plat::RVec times, int32_t n, double& step) {
  // The step stays 0 for the verdicts that have none, that is too few steps and times that do not
  // rise.
  step = 0;
  if (n < 2) return "fewer than 2 steps";
  // Has to come before EQSTEP, which is thus given only times that are finite and rising.
  if (!exp::times_finite_and_rising(times, n, 0)) return "times not finite and rising";
  float dte = 0;
  int32_t neq = 0;
  exp::EQSTEP(times, n, dte, neq);
  step = exp::first_step(times, n);
  // neq is compared with the number of intervals: 1000 times with neq 999 are even and keep their
  // first step, while with neq 800 the test 1000 > 801 holds, and the verdict is "uneven:
  // resampled to 800 steps" with dte as the step.
  if (n > neq + 1) {
    step = dte;
    return "uneven: resampled to " + std::to_string(neq) + " steps";
  }
  return "even";
}

// The limit of a format against the rows it would take.
std::string over_limit(const std::string& format, std::int64_t limit, std::int64_t rows,
                       const Window& window) {
  // With a window the count is of the steps inside it, without one of the whole database, and the
  // wording follows.
  return "the " + format + " export takes at most " + std::to_string(limit) +
         (window.given() ? " steps, the window holds " : " steps, the database has ") +
         std::to_string(rows);
}

// Reads the selected columns whole, has one of three export routines write them into a temporary
// directory, and moves the files to their final names only when the routine and the close have
// succeeded. The exits before the commit leave the final names as they were.
int keldar_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  const std::string& file = db.path;
  const int64_t k = static_cast<int64_t>(sel.size());

  // The name rows of the selection, numbered 1..K in its order.
  const int32_t ncol = db.counts.ncol;
  // At least one element, so that the view made of it below has something to stand on when a name
  // row has no columns.
  std::vector<int32_t> rows(static_cast<std::size_t>(std::max<int64_t>(k * ncol, 1)), 32);
  for (int64_t j = 0; j < k && ncol > 0; ++j) {
    // Results and views count from 1, the vector from 0. With ncol 10, result 3 starts at element
    // 21 of the database's rows; as the first of the selection it is copied to index 0 onwards.
    const plat::IVec src = db.ickeld.sub(static_cast<int64_t>(sel[j] - 1) * ncol + 1, ncol);
    for (int32_t i = 1; i <= ncol; ++i) rows[static_cast<std::size_t>(j * ncol + i - 1)] = src(i);
  }
  const plat::IVec ickeld = plat::IVec::of(rows).sub(1, k * ncol);
  const int32_t nk = static_cast<int32_t>(k);

  // Written in a directory of their own beside the outputs, then renamed;
  // every name they are to take must be free to replace before any work.
  const std::string dir = plat::directory_of(o.out), base = plat::base_of(o.out);
  // Thrown rather than returned, so that run() shows the usage and exits with 2.
  if (base.empty()) throw UsageError{"-o needs a file prefix, not a directory: " + o.out};
  std::vector<std::string> names;
  if (o.format == "glimtra") {
    names = {base + "_Glimtra.ts", base + "_Glimtra_Contents.txt"};
  } else if (o.format == "brimlo") {
    names = {base + "_brimlo.ts", base + "_brimlo.key"};
  } else {
    // The plo names depend on the name rows, so they are asked of plot_file_names, and only for a
    // selection and a row width within its bounds. When it fails, the list is emptied so that no
    // partial list is checked.
    int32_t lerr = 0;
    if (nk > 0 && ncol >= 1 && ncol <= 256 &&
        !exp::plot_file_names(nk, ickeld, ncol, base, names, 0, lerr))
      names.clear();
  }
  plat::TemporaryDirectory tmp;
  std::string error;
  if (tmp.create(dir, base, error) != 0) return fail(o.out, error);
  for (const std::string& n : names)
    if (std::string why = plat::refused_output(tmp.final_name(n), db.id); !why.empty())
      return fail(tmp.final_name(n), why);

  // row_bound sets the capacity before the walk; the number of rows really kept, which a window
  // can make smaller, is known only afterwards.
  ColumnSink columns(k, row_bound(db));
  if (!walk_rows(db, sel, o.window, 4096, columns, error)) return fail(file, error);
  const int64_t n = columns.rows();
  if (n == 0 && o.window.given()) return no_steps(file, o.window);
  // The limits are tested on the 64-bit count, before it is narrowed to 32 bits for the export
  // routines.
  if (o.format == "brimlo" && n > exp::kBrimloMaxSteps)
    return fail(file, over_limit("Brimlo", exp::kBrimloMaxSteps, n, o.window));
  if (o.format == "glimtra" && n > exp::kMaxResampleSteps)
    return fail(file, over_limit("Glimtra", exp::kMaxResampleSteps, n, o.window));
  const plat::RVec table = columns.table();

  // For -o out/run and a temporary directory T this is "out/T/run"; for -o run the leading "./" is
  // left out and it is "T/run".
  const std::string prefix =
      (dir == "." ? std::string() : dir + "/") + plat::base_of(tmp.path()) + "/" + base;
  // Keeps 32 characters free for the endings of the files; the longest of the fixed ones,
  // "_Glimtra_Contents.txt", takes 21.
  if (prefix.size() > drv::kNameLength - 32) return fail(o.out, "the output prefix is too long");
  begin_stage();
  int32_t ierr = 0;
  const int32_t ns = static_cast<int32_t>(n);
  if (o.format == "glimtra")
    exp::Keldar22(nk, ns, table, ickeld, ncol, prefix, kExportUnit, kExportMessages, ierr);
  else if (o.format == "plo")
    exp::Keldar23(nk, ns, table, ickeld, ncol, prefix, kExportUnit, kExportMessages, ierr);
  else
    exp::Keldar24(nk, ns, table, ickeld, ncol, prefix, kExportUnit, kExportMessages, ierr);
  // Closed before ierr is looked at, so that the unit is released on both paths. An error of the
  // close is reported only when the export itself succeeded, since otherwise the routine's own
  // failure says more.
  const int close_error = plat::unit_close(kExportUnit);
  if (ierr != 0) {
    // A failed export leaves its files open; they go with the directory.
    plat::unit_close(kExportSecondUnit, plat::Disposition::Delete);
    // The messages name the files as written, in the temporary directory.
    std::string what = with_detail("the " + o.format + " export failed");
    // Cuts the base name off the prefix, which leaves "out/T/", and puts "out/" in its place, so
    // that the user reads "out/run_brimlo.ts" and not a name that is about to vanish. Each
    // replacement makes the text shorter, so the loop ends.
    const std::string written = prefix.substr(0, prefix.size() - base.size());
    const std::string shown = dir == "." ? std::string() : dir + "/";
    for (std::size_t at; (at = what.find(written)) != std::string::npos;)
      what.replace(at, written.size(), shown);
    return fail(file, what);
  }
  if (close_error != 0) return fail(o.out, "cannot write: " + system_text(close_error));
  std::string at_fault;
  // at_fault names the single file that could not be put in place; when it is empty, the error is
  // given under the prefix.
  if (tmp.commit(names, db.id, error, at_fault) != 0)
    return fail(at_fault.empty() ? o.out : at_fault, error);
  return 0;
}

// A sink that remembers whether it failed: a failed walk is then the
// output's failure, not the database's. `first` (when set) runs before the
// first block, so that a window without rows writes nothing.
class OutputSink final : public RowSink {
 public:
  explicit OutputSink(RowSink& inner, std::function<bool(std::string&)> first = nullptr)
      : inner_(inner), first_(std::move(first)) {}
  // start() comes before the block is passed on, so a header precedes the data. A failure of
  // either sets failed, and the caller then names the output instead of the database.
  bool rows(const RowBlock& block, std::string& error) override {
    if (start(error) && inner_.rows(block, error)) return true;
    failed = true;
    return false;
  }
  // Runs `first` unless done; false when it fails.
  bool start(std::string& error) {
    if (started) return true;
    // Set before the call, so that first_ runs at most once even when it fails.
    started = true;
    return !first_ || first_(error);
  }
  // After a walk, started still false means that no block arrived.
  bool failed = false, started = false;

 private:
  // Held by reference: the inner sink has to outlive this one.
  RowSink& inner_;
  std::function<bool(std::string&)> first_;
};

int delimited_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  Output out;
  std::string error;
  if (!out.open(o.out, db.id, true, error)) return fail(o.out, error);
  const int64_t k = static_cast<int64_t>(sel.size());
  DelimitedWriter writer(out, o.format == "tsv" ? '\t' : ',', k, plat::worker_count());
  std::vector<std::string> names = selected_names(db, sel);
  // Names are passed through for_terminal only when they are about to appear on a terminal; a file
  // or a pipe gets them unchanged.
  if (out.to_stdout() && plat::env().stdout_is_terminal())
    for (std::string& n : names) n = for_terminal(n);
  // The header is handed over as a function and written with the first block. Until then nothing
  // has gone to the output, and an empty window can still be refused without leaving a lone
  // header.
  OutputSink sink(writer, [&](std::string& e) { return writer.header(names, e); });
  if (!walk_rows(db, sel, o.window, DelimitedWriter::block_rows(k), sink, error)) {
    out.discard();
    return fail(sink.failed ? o.out : db.path, error);
  }
  if (!sink.started && o.window.given()) return no_steps(db.path, o.window);
  // start() does nothing when the header is already written. For a database without steps and no
  // window given it writes the header now, so the output is a table without rows, not an error.
  if (!sink.start(error) || !writer.finish(error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

int hdf5_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  if (!hdf5_available())
    return fail(o.out, "this dyn was built without HDF5 (configure with -DKELDAR_HDF5=ON)");
  Output out;
  std::string error;
  if (!out.open(o.out, db.id, false, error)) return fail(o.out, error);
  Hdf5Writer writer;
  const int64_t k = static_cast<int64_t>(sel.size());
  const int64_t rows = row_bound(db);
  // The writer fills the temporary path, not the final name. rows is the upper bound from
  // row_bound, as the true count is not known before the walk.
  if (!writer.create(out.temp_path(), selected_names(db, sel), rows, o.gzip, error))
    return fail(o.out, error);
  OutputSink sink(writer);
  if (!walk_rows(db, sel, o.window, Hdf5Writer::chunk_rows(k, rows), sink, error))
    return fail(sink.failed ? o.out : db.path, error);
  if (writer.times().empty() && o.window.given()) return no_steps(db.path, o.window);
  Hdf5Attributes a;
  a.source = db.path;
  a.results = k;
  a.steps = static_cast<int64_t>(writer.times().size());
  // The verdict needs the whole time column, so it is made after the walk; the same call fills
  // a.step.
  std::vector<float> times = writer.times();
  a.grid = grid_verdict(plat::RVec::of(times), static_cast<int32_t>(times.size()), a.step);
  a.version = version_text();
  // The order matters: the writer has to complete its file before the output is finished, and a
  // failure of the first keeps the second from running.
  if (!writer.finish(a, error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

}  // namespace

// Keeps the order of sel, whose numbers start at 1 and have to lie within db.names.
std::vector<std::string> selected_names(const Database& db, const std::vector<int32_t>& sel) {
  std::vector<std::string> out;
  for (int32_t r : sel) out.push_back(db.names[static_cast<std::size_t>(r - 1)]);
  return out;
}

int no_steps(const std::string& file, const Window& window) {
  if (window.given()) return fail(file, "no step lies in the time window");
  return fail(file, "the database holds no steps");
}

// file only names the database in the error line. The callers here build the whole text first, so
// a database that fails halfway leaves standard output empty.
int write_stdout(const std::string& file, const std::string& text) {
  if (const int e = plat::stdout_write(text.data(), text.size()); e != 0)
    return fail(file, "cannot write standard output: " + system_text(e));
  return 0;
}

// Lists and patterns add up, and with neither given all results are chosen. The marks in chosen
// remove duplicates and give ascending order whatever order was typed: "5,1-2,2" becomes 1, 2, 5.
std::vector<int32_t> resolve_selection(const SelectionSpec& wanted,
                                       const std::vector<std::string>& names) {
  const int64_t count = static_cast<int64_t>(names.size());
  std::vector<bool> chosen(names.size(), !wanted.given());
  for (const std::string& list : wanted.lists) {
    std::string_view rest = list;
    while (true) {
      const std::size_t comma = rest.find(',');
      // Without a further comma the rest is the last item. An empty item, as in "1,,3" or after
      // the final comma of "1,", reaches parse_number as an empty string and is refused.
      const std::string_view item = rest.substr(0, comma);
      const std::size_t dash = item.find('-');
      int64_t a = 0, b = 0;
      // A single number is treated as a range from itself to itself. An item is split at its first
      // dash, so "-3" has an empty left side and fails, and "5-3" fails the order test below.
      const bool ok = dash == std::string_view::npos ? parse_number(item, a) && (b = a, true)
                                                     : parse_number(item.substr(0, dash), a) &&
                                                           parse_number(item.substr(dash + 1), b);
      if (!ok || a > b)
        throw UsageError{"-r " + list + ": not a list of result numbers and ranges (1,3-5)"};
      // Checked before the loop that marks the results, which keeps its index inside chosen and a
      // huge upper end from being counted through.
      if (a < 1 || b > count)
        throw UsageError{"-r " + std::string(item) + ": the database has results 1 to " +
                         std::to_string(count)};
      for (int64_t r = a; r <= b; ++r) chosen[static_cast<std::size_t>(r - 1)] = true;
      if (comma == std::string_view::npos) break;
      rest = rest.substr(comma + 1);
    }
  }
  for (const std::string& p : wanted.patterns)
    for (std::size_t i = 0; i < names.size(); ++i)
      if (::fnmatch(p.c_str(), names[i].c_str(), 0) == 0) chosen[i] = true;
  std::vector<int32_t> out;
  for (std::size_t i = 0; i < chosen.size(); ++i)
    if (chosen[i]) out.push_back(static_cast<int32_t>(i + 1));
  // A pattern that matches nothing is no error by itself; only a selection empty as a whole is.
  if (out.empty()) throw UsageError{"the selection is empty"};
  return out;
}

// Returns 0 or the exit status to leave with; a wrong selection leaves as a UsageError instead.
// The test for an empty database comes first, so that it is not blamed on the selection.
int open_selected(const std::string& file, const SelectionSpec& wanted, Database& db,
                  std::vector<int32_t>& sel) {
  std::string error;
  if (!open_database(file, db, error)) return fail(file, error);
  if (db.names.empty()) return fail(file, "the database holds no results");
  sel = resolve_selection(wanted, db.names);
  return 0;
}

int list_command(const std::string& file, bool json) {
  Database db;
  std::string error;
  if (!open_database(file, db, error)) return fail(file, error);
  CountSink rows;
  // Walks the steps with no result selected, just to count them. The count is shown only in the
  // JSON form, but the plain list too fails when the steps cannot be read.
  if (!walk_rows(db, {}, Window{}, 1 << 16, rows, error)) return fail(file, error);
  std::string text;
  if (json) {
    text = "{\"file\": " + json_string(file) + ", \"steps\": " + std::to_string(rows.n) +
           ", \"results\": [";
    for (std::size_t i = 0; i < db.names.size(); ++i)
      text += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(i + 1) +
              ", \"name\": " + json_string(db.names[i]) + "}";
    text += "]}\n";
  } else {
    for (std::size_t i = 0; i < db.names.size(); ++i)
      text += std::to_string(i + 1) + " " + as_listed(db.names[i]) + "\n";
  }
  return write_stdout(file, text);
}

int stats_command(const std::string& file, const SelectionSpec& wanted, bool csv) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  std::string error;
  const int64_t k = static_cast<int64_t>(sel.size());
  StatsSink stats(k);
  // Aims at blocks of 4 MiB of 4-byte values, with the time as one more column, within 64 to 65536
  // rows. One result gives 524288, cut to 65536; 255 results give 4096; 20000 give 52, raised to
  // 64.
  const int64_t block = std::clamp<int64_t>((4 << 20) / (4 * (k + 1)), 64, 1 << 16);
  if (!walk_rows(db, sel, Window{}, block, stats, error)) return fail(file, error);
  std::vector<ResultStats> all;
  for (int64_t j = 0; j < k; ++j) {
    // The sink knows results by their position in the selection; number and name in the database
    // are filled in here.
    ResultStats r = stats.result(j);
    r.number = sel[static_cast<std::size_t>(j)];
    r.name = db.names[static_cast<std::size_t>(r.number - 1)];
    if (csv && plat::env().stdout_is_terminal()) r.name = for_terminal(r.name);
    all.push_back(r);
  }
  return write_stdout(file, stats_text(all, csv));
}

int export_command(const std::string& file, const ExportOptions& o) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, o.sel, db, sel)) return status;
  if (o.format == "csv" || o.format == "tsv") return delimited_export(db, sel, o);
  if (o.format == "hdf5") return hdf5_export(db, sel, o);
  // Reached with plo, brimlo or glimtra, as the command line admits no other format.
  return keldar_export(db, sel, o);
}

int spectrum_command(const std::string& file, const SelectionSpec& wanted, const Window& window,
                     int64_t every, const std::string& out_name) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  std::string error;
  // Tested before the steps are read, and thrown so that it ends as a usage error, unlike a
  // failure of the database.
  if (sel.size() != 1)
    throw UsageError{"a spectrum is of one result; the selection has " +
                     std::to_string(sel.size())};
  ColumnSink columns(1, row_bound(db));
  if (!walk_rows(db, sel, window, 4096, columns, error)) return fail(file, error);
  if (columns.rows() == 0 && window.given()) return no_steps(file, window);
  std::vector<float> pairs;
  int32_t nout = 0;
  if (!frequency_pairs(db, columns.column(0), columns.column(1), columns.rows(), pairs, nout,
                       error))
    return fail(file, error);

  // Opened only once the spectrum is computed, so that a failure up to here does not touch the
  // output.
  Output out;
  if (!out.open(out_name, db.id, true, error)) return fail(out_name, error);
  std::string text =
      "# frequency (Hz), amplitude (square root of the smoothed one-sided spectral density, "
      "unit of the result per square root of Hz)\n";
  // Room for two values of the greatest length, the space between them and the newline.
  char buf[2 * kLongestValue + 2];
  // Compares with nout - every so that j + every is never formed beyond nout, where a huge step
  // could overflow. With nout 10 and every 4 the lines are 1, 5 and 9; at 9 the test 9 > 6 sets j
  // to 11 and the loop ends.
  for (int64_t j = 1; j <= nout; j = j > nout - every ? nout + 1 : j + every) {
    char* p = put_value(buf, pairs[static_cast<std::size_t>(2 * j - 2)]);
    *p++ = ' ';
    p = put_value(p, pairs[static_cast<std::size_t>(2 * j - 1)]);
    *p++ = '\n';
    text.append(buf, p);
  }
  if (!write_all(out, text, error) || !out.finish(error)) return fail(out_name, error);
  return 0;
}

}  // namespace keldar::dyn
