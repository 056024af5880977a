// dyn export: the selected results as CSV, TSV or HDF5, or as keldar's own
// exports (Glimtra TS-file, ASCII plot files, Brimlo pair).
#include <algorithm>
#include <cstring>

#include "driver/driver.h"
#include "export/brimlo.h"
#include "export/glimtra.h"
#include "export/plotfiles.h"
#include "export/timehist.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "reader/columns.h"
#include "resultsdb/listing.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/hdf5.h"
#include "tools/dyn/names.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

using reader::Database;
using reader::Failure;
using reader::Window;
using std::int32_t;
using std::int64_t;

// Writes selected results to files along one of three routes. The Export command binds its options
// into this struct, check() validates them, and run() passes them to export_results, which opens
// the database, resolves the selection and picks the route by format. CSV and TSV rows stream
// through a DelimitedWriter and HDF5 rows through an Hdf5Writer, while the remaining formats first
// collect a complete table in memory for the program's own export routines. On each route a window
// that matches no rows is a failure.
struct ExportOptions {
  std::string format, out;
  reader::Selection sel;
  reader::Window window;
  bool gzip = false;
};

// The limit of a format against the rows it would take.
std::string over_limit(const std::string& format, std::int64_t limit, std::int64_t rows,
                       const Window& window) {
  return "the " + format + " export takes at most " + std::to_string(limit) +
         (window.given() ? " steps, the window holds " : " steps, the database has ") +
         std::to_string(rows);
}

// Collects the rows, lets the export routine write into a temporary directory, and moves the
// results to their final names with commit as the last step. A return before that leaves the final
// names untouched by this function.
int keldar_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  const std::string& file = db.path();
  const int64_t k = static_cast<int64_t>(sel.size());

  // The name rows of the selection, numbered 1..K in its order.
  const int32_t ncol = db.name_words();
  std::vector<int32_t> rows = db.name_rows(sel);
  // With no results selected or no words per name there are no name words; the single blank gives
  // the array one element, and the view taken from it below has length 0. Otherwise 3 results of 4
  // words give a view of 12 words.
  if (rows.empty()) rows.push_back(' ');
  const plat::IVec ickeld = plat::IVec::of(rows).sub(1, k * std::max(ncol, 0));
  const int32_t nk = static_cast<int32_t>(k);

  // Written in a directory of their own beside the outputs, then renamed;
  // every name they are to take must be free to replace before any work.
  const std::string dir = plat::directory_of(o.out), base = plat::base_of(o.out);
  // Thrown, not returned through fail, so that run prints the usage and exits with 2.
  if (base.empty()) throw UsageError{"-o needs a file prefix, not a directory: " + o.out};
  std::vector<std::string> names;
  if (o.format == "glimtra") {
    names = {base + std::string(exp::kGlimtraSuffix),
             base + std::string(exp::kGlimtraContentsSuffix)};
  } else if (o.format == "brimlo") {
    names = {base + std::string(exp::kBrimloSeriesSuffix),
             base + std::string(exp::kBrimloKeySuffix)};
  } else {
    // Plot file names depend on the selected results, so they are worked out here. The list is
    // empty if nothing is selected, the name width is out of range or the names cannot be built;
    // the refusal loop then checks nothing, and the export routine still runs and reports through
    // ierr.
    int32_t lerr = 0;
    if (nk > 0 && ncol >= 1 && ncol <= rdb::kListingWidth &&
        !exp::plot_file_names(nk, ickeld, ncol, base, names, 0, lerr))
      names.clear();
  }
  plat::TemporaryDirectory tmp;
  std::string error;
  if (tmp.create(dir, base, error) != 0) return fail(o.out, error);
  for (const std::string& n : names)
    if (std::string why = plat::refused_output(tmp.final_name(n), db.file_id()); !why.empty())
      return fail(tmp.final_name(n), why);

  reader::Columns columns(k, db.row_bound());
  Failure failure;
  if (!db.read(sel, o.window, 4096, columns, failure)) return fail(file, failure);
  // The limits below apply to the rows actually read, so they can be tested only after the read; a
  // count equal to the limit passes. Without a window, zero rows are no error here and the export
  // routine is called with ns = 0.
  const int64_t n = columns.rows();
  if (n == 0 && o.window.given()) return fail(file, reader::no_rows(o.window));
  if (o.format == "brimlo" && n > exp::kBrimloMaxSteps)
    return fail(file, over_limit("Brimlo", exp::kBrimloMaxSteps, n, o.window));
  if (o.format == "glimtra" && n > exp::kGlimtraMaxSteps)
    return fail(file, over_limit("Glimtra", exp::kGlimtraMaxSteps, n, o.window));
  const plat::RVec table = columns.table();

  // With dir "runs", base "a" and a temporary directory named "t", the prefix is "runs/t/a"; with
  // dir "." it is "t/a".
  const std::string prefix =
      (dir == "." ? std::string() : dir + "/") + plat::base_of(tmp.path()) + "/" + base;
  // The names the export builds from the prefix fit the name field, as
  // keldar's dialogue takes a prefix.
  if (prefix.size() > drv::kNameLength - drv::kLongestExportSuffix.size())
    return fail(o.out, "the output prefix is too long");
  reader::begin_stage();
  int32_t ierr = 0;
  const int32_t ns = static_cast<int32_t>(n);
  // The last branch means brimlo: the option check admits six formats, and export_results has
  // already sent csv, tsv and hdf5 elsewhere.
  if (o.format == "glimtra")
    exp::Keldar22(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  else if (o.format == "plo")
    exp::Keldar23(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  else
    exp::Keldar24(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  // Closed before ierr is examined, so the unit is released on both paths. The close error is kept
  // and reported only if the export itself succeeded, since a failed export has the more telling
  // message.
  const int close_error = plat::unit_close(drv::kUnitOutput);
  if (ierr != 0) {
    // A failed export leaves its files open (the Glimtra contents file or
    // the Brimlo key file on the second unit); they go with the directory.
    plat::unit_close(drv::kUnitContents, plat::Disposition::Delete);
    // The messages name the files as written, in the temporary directory.
    std::string what =
        reader::stage_failure(reader::FailureKind::Output, "the " + o.format + " export failed")
            .text;
    // Dropping the base from the prefix leaves the directory part, so "runs/t/a" gives "runs/t/",
    // which is replaced by "runs/". Each replacement shortens the message by the temporary
    // directory's name and a slash, so the loop ends.
    const std::string written = prefix.substr(0, prefix.size() - base.size());
    const std::string shown = dir == "." ? std::string() : dir + "/";
    for (std::size_t at; (at = what.find(written)) != std::string::npos;)
      what.replace(at, written.size(), shown);
    return fail(file, what);
  }
  if (close_error != 0) return fail(o.out, "cannot write: " + system_text(close_error));
  std::string at_fault;
  // Reached only with the export successful and its output unit closed. A failure is reported
  // against the file named in at_fault, or against the prefix when none is named.
  if (tmp.commit(names, db.file_id(), error, at_fault) != 0)
    return fail(at_fault.empty() ? o.out : at_fault, error);
  return 0;
}

// The failure of a read into an output: the output's own, or the
// database's.
int read_failed(const Database& db, const std::string& out, const Failure& failure) {
  // The whole Failure is passed on, not just its text, so an interrupted read still returns 128
  // plus the signal number.
  return fail(failure.kind == reader::FailureKind::Output ? out : db.path(), failure);
}

int delimited_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  Output out;
  std::string error;
  if (!out.open(o.out, db.file_id(), true, error)) return fail(o.out, error);
  const int64_t k = static_cast<int64_t>(sel.size());
  // The writer holds a reference to out, so out has to be declared first and destroyed last.
  DelimitedWriter writer(out, o.format == "tsv" ? '\t' : ',', k, plat::worker_count());
  std::vector<std::string> names = selected_names(db, sel);
  // Names are adapted only for a terminal; a file or a pipe receives them as the database gives
  // them, apart from the quoting of header fields.
  if (out.to_stdout() && plat::env().stdout_is_terminal())
    for (std::string& n : names) n = for_terminal(n);
  // The header is tied to the start of the sink instead of being written at once, so that a window
  // without rows can be refused below before the header is asked for.
  OutputSink sink(writer, [&](std::string& e) { return writer.header(names, e); });
  Failure failure;
  if (!db.read(sel, o.window, DelimitedWriter::block_rows(k), sink, failure))
    return read_failed(db, o.out, failure);
  if (!sink.started() && o.window.given()) return fail(db.path(), reader::no_rows(o.window));
  // Without a window, a database that yields no rows gets this far with the sink not started;
  // starting it here produces output holding the header alone.
  if (!sink.start(failure)) return fail(o.out, failure);
  // The order matters: writer.finish writes the blocks still being formatted into out, so out may
  // be finished only afterwards. If the writer fails, out.finish is not called.
  if (!writer.finish(error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

int hdf5_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  // Tested before the output is opened, so a build without HDF5 stops before touching the output
  // path.
  if (!hdf5_available())
    return fail(o.out, "this dyn was built without HDF5 (configure with -DKELDAR_HDF5=ON)");
  Output out;
  std::string error;
  if (!out.open(o.out, db.file_id(), false, error)) return fail(o.out, error);
  Hdf5Writer writer;
  const int64_t k = static_cast<int64_t>(sel.size());
  // The row bound is known before reading and sizes the file and its chunks; the window may let
  // fewer rows through, so the test for an empty result uses writer.steps() instead.
  const int64_t rows = db.row_bound();
  if (!writer.create(out.temp_path(), selected_names(db, sel), sel, rows, o.gzip, error))
    return fail(o.out, error);
  OutputSink sink(writer);
  Failure failure;
  if (!db.read(sel, o.window, Hdf5Writer::chunk_rows(k, rows), sink, failure))
    return read_failed(db, o.out, failure);
  if (writer.steps() == 0 && o.window.given()) return fail(db.path(), reader::no_rows(o.window));
  Hdf5Attributes a;
  a.source = db.path();
  a.results = k;
  a.version = version_text();
  // The writer completes the file at temp_path, attributes included, before out.finish completes
  // the output; a failure of the first skips the second.
  if (!writer.finish(a, error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

int export_results(const std::string& file, const ExportOptions& o) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, o.sel, db, sel)) return status;
  if (o.format == "csv" || o.format == "tsv") return delimited_export(db, sel, o);
  if (o.format == "hdf5") return hdf5_export(db, sel, o);
  return keldar_export(db, sel, o);
}

// CLI11 keeps references to the members bound in the constructor, so the object must stay at one
// address and outlive the parsing; add_export therefore creates it on the heap.
class Export final : public Command {
 public:
  explicit Export(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database")->required();
    sub.add_option("-f,--format", o_.format, "csv, tsv, hdf5, plo, brimlo or glimtra")
        ->required()
        ->check(CLI::IsMember({"csv", "tsv", "hdf5", "plo", "brimlo", "glimtra"}));
    add_selection(sub, o_.sel);
    window_options_ = add_window(sub, o_.window, true);
    sub.add_option("-o,--output", o_.out, "output file (- for standard output: csv, tsv) or prefix")
        ->required();
    gzip_ = sub.add_flag("--gzip", o_.gzip, "hdf5: compress /values and /time");
    sub.footer(kSelectionHelp);
  }
  // Returns the complaint about the options as text, or an empty string when they fit together. It
  // relies on parsing being done, since it reads the bound values and the option counts.
  std::string check() override {
    if (std::string why = settle_window(window_options_, o_.window); !why.empty()) return why;
    if (o_.out.empty()) return "-o needs a file name";
    const bool keldar_format =
        o_.format == "plo" || o_.format == "brimlo" || o_.format == "glimtra";
    // These formats need real file names: HDF5 is created at a path, and the others build their
    // names from a prefix.
    if ((keldar_format || o_.format == "hdf5") && o_.out == "-")
      return "-f " + o_.format + " does not write to standard output";
    // Counts the flag's appearances instead of reading its value, so even --gzip=false is refused
    // with another format.
    if (gzip_->count() > 0 && o_.format != "hdf5") return "--gzip goes only with -f hdf5";
    return {};
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return export_results(file_, o_); }

 private:
  std::string file_;
  ExportOptions o_;
  WindowOptions window_options_;
  CLI::Option* gzip_ = nullptr;
};

}  // namespace

std::unique_ptr<Command> add_export(CLI::App& sub) { return std::make_unique<Export>(sub); }

}  // namespace keldar::dyn
