// list, stats, export and spectrum.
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
#include "reader/stats.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/hdf5.h"
#include "tools/dyn/names.h"
#include "tools/dyn/stats.h"

namespace keldar::dyn {

namespace {

using reader::Database;
using reader::Failure;
using reader::Window;
using std::int32_t;
using std::int64_t;

// A JSON string of `bytes` (valid UTF-8, control characters escaped); for
// a terminal every control character shown as '?' instead.
std::string json_string(const std::string& bytes) {
  const std::string text = valid_utf8(bytes);
  std::string out = "\"";
  for (char c : plat::env().stdout_is_terminal() ? for_terminal(text) : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 32) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + '"';
}

bool write_all(Output& out, const std::string& text, std::string& error) {
  return out.write(text.data(), text.size(), error);
}

// The grid rule's verdict on the times, in words, and the step it takes.
std::string grid_verdict(plat::RVec times, int32_t n, double& step) {
  const exp::GridVerdict g = exp::grid_verdict(times, n);
  step = 0;
  switch (g.kind) {
    case exp::GridVerdict::Kind::TooFewSteps: return "fewer than 2 steps";
    case exp::GridVerdict::Kind::NotRising: return "times not finite and rising";
    case exp::GridVerdict::Kind::Uneven:
      step = g.resampled_step;
      return "uneven: resampled to " + std::to_string(g.resampled_steps) + " steps";
    case exp::GridVerdict::Kind::Even: break;
  }
  step = g.first_step;
  return "even";
}

// The limit of a format against the rows it would take.
std::string over_limit(const std::string& format, std::int64_t limit, std::int64_t rows,
                       const Window& window) {
  return "the " + format + " export takes at most " + std::to_string(limit) +
         (window.given() ? " steps, the window holds " : " steps, the database has ") +
         std::to_string(rows);
}

int keldar_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  const std::string& file = db.path();
  const int64_t k = static_cast<int64_t>(sel.size());

  // The name rows of the selection, numbered 1..K in its order.
  const int32_t ncol = db.name_words();
  std::vector<int32_t> rows = db.name_rows(sel);
  if (rows.empty()) rows.push_back(' ');
  const plat::IVec ickeld = plat::IVec::of(rows).sub(1, k * std::max(ncol, 0));
  const int32_t nk = static_cast<int32_t>(k);

  // Written in a directory of their own beside the outputs, then renamed;
  // every name they are to take must be free to replace before any work.
  const std::string dir = plat::directory_of(o.out), base = plat::base_of(o.out);
  if (base.empty()) throw UsageError{"-o needs a file prefix, not a directory: " + o.out};
  std::vector<std::string> names;
  if (o.format == "glimtra") {
    names = {base + "_Glimtra.ts", base + "_Glimtra_Contents.txt"};
  } else if (o.format == "brimlo") {
    names = {base + "_brimlo.ts", base + "_brimlo.key"};
  } else {
    int32_t lerr = 0;
    if (nk > 0 && ncol >= 1 && ncol <= 256 &&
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
  const int64_t n = columns.rows();
  if (n == 0 && o.window.given()) return fail(file, reader::no_rows(o.window));
  if (o.format == "brimlo" && n > exp::kBrimloMaxSteps)
    return fail(file, over_limit("Brimlo", exp::kBrimloMaxSteps, n, o.window));
  if (o.format == "glimtra" && n > exp::kMaxResampleSteps)
    return fail(file, over_limit("Glimtra", exp::kMaxResampleSteps, n, o.window));
  const plat::RVec table = columns.table();

  const std::string prefix =
      (dir == "." ? std::string() : dir + "/") + plat::base_of(tmp.path()) + "/" + base;
  if (prefix.size() > drv::kNameLength - 32) return fail(o.out, "the output prefix is too long");
  reader::begin_stage();
  int32_t ierr = 0;
  const int32_t ns = static_cast<int32_t>(n);
  if (o.format == "glimtra")
    exp::Keldar22(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  else if (o.format == "plo")
    exp::Keldar23(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  else
    exp::Keldar24(nk, ns, table, ickeld, ncol, prefix, drv::kUnitOutput, drv::kUnitLog, ierr);
  const int close_error = plat::unit_close(drv::kUnitOutput);
  if (ierr != 0) {
    // A failed export leaves its files open (the Glimtra contents file or
    // the Brimlo key file on the second unit); they go with the directory.
    plat::unit_close(drv::kUnitContents, plat::Disposition::Delete);
    // The messages name the files as written, in the temporary directory.
    std::string what =
        reader::stage_failure(reader::FailureKind::Output, "the " + o.format + " export failed")
            .text;
    const std::string written = prefix.substr(0, prefix.size() - base.size());
    const std::string shown = dir == "." ? std::string() : dir + "/";
    for (std::size_t at; (at = what.find(written)) != std::string::npos;)
      what.replace(at, written.size(), shown);
    return fail(file, what);
  }
  if (close_error != 0) return fail(o.out, "cannot write: " + system_text(close_error));
  std::string at_fault;
  if (tmp.commit(names, db.file_id(), error, at_fault) != 0)
    return fail(at_fault.empty() ? o.out : at_fault, error);
  return 0;
}

// The failure of a read into an output: the output's own, or the
// database's.
int read_failed(const Database& db, const std::string& out, const Failure& failure) {
  return fail(failure.kind == reader::FailureKind::Output ? out : db.path(), failure);
}

int delimited_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  Output out;
  std::string error;
  if (!out.open(o.out, db.file_id(), true, error)) return fail(o.out, error);
  const int64_t k = static_cast<int64_t>(sel.size());
  DelimitedWriter writer(out, o.format == "tsv" ? '\t' : ',', k, plat::worker_count());
  std::vector<std::string> names = selected_names(db, sel);
  if (out.to_stdout() && plat::env().stdout_is_terminal())
    for (std::string& n : names) n = for_terminal(n);
  OutputSink sink(writer, [&](std::string& e) { return writer.header(names, e); });
  Failure failure;
  if (!db.read(sel, o.window, DelimitedWriter::block_rows(k), sink, failure))
    return read_failed(db, o.out, failure);
  if (!sink.started() && o.window.given()) return fail(db.path(), reader::no_rows(o.window));
  if (!sink.start(failure)) return fail(o.out, failure);
  if (!writer.finish(error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

int hdf5_export(Database& db, const std::vector<int32_t>& sel, const ExportOptions& o) {
  if (!hdf5_available())
    return fail(o.out, "this dyn was built without HDF5 (configure with -DKELDAR_HDF5=ON)");
  Output out;
  std::string error;
  if (!out.open(o.out, db.file_id(), false, error)) return fail(o.out, error);
  Hdf5Writer writer;
  const int64_t k = static_cast<int64_t>(sel.size());
  const int64_t rows = db.row_bound();
  if (!writer.create(out.temp_path(), selected_names(db, sel), rows, o.gzip, error))
    return fail(o.out, error);
  OutputSink sink(writer);
  Failure failure;
  if (!db.read(sel, o.window, Hdf5Writer::chunk_rows(k, rows), sink, failure))
    return read_failed(db, o.out, failure);
  if (writer.times().empty() && o.window.given()) return fail(db.path(), reader::no_rows(o.window));
  Hdf5Attributes a;
  a.source = db.path();
  a.results = k;
  a.steps = static_cast<int64_t>(writer.times().size());
  std::vector<float> times = writer.times();
  a.grid = grid_verdict(plat::RVec::of(times), static_cast<int32_t>(times.size()), a.step);
  a.version = version_text();
  if (!writer.finish(a, error) || !out.finish(error)) return fail(o.out, error);
  return 0;
}

}  // namespace

std::vector<std::string> selected_names(const Database& db, const std::vector<int32_t>& sel) {
  std::vector<std::string> out;
  for (int32_t r : sel) out.push_back(db.names()[static_cast<std::size_t>(r - 1)]);
  return out;
}

int write_stdout(const std::string& file, const std::string& text) {
  if (const int e = plat::stdout_write(text.data(), text.size()); e != 0)
    return fail(file, "cannot write standard output: " + system_text(e));
  return 0;
}

int open_selected(const std::string& file, const reader::Selection& wanted, Database& db,
                  std::vector<int32_t>& sel) {
  Failure failure;
  if (!db.open(file, failure, reading_options())) return fail(file, failure);
  if (db.names().empty()) return fail(file, "the database holds no results");
  if (!db.select(wanted, sel, failure)) throw UsageError{failure.text};
  return 0;
}

int list_command(const std::string& file, bool json) {
  Database db;
  Failure failure;
  if (!db.open(file, failure, reading_options())) return fail(file, failure);
  int64_t steps = 0;
  if (!db.count_rows(Window{}, steps, failure)) return fail(file, failure);
  const std::vector<std::string>& names = db.names();
  std::string text;
  if (json) {
    text = "{\"file\": " + json_string(file) + ", \"steps\": " + std::to_string(steps) +
           ", \"results\": [";
    for (std::size_t i = 0; i < names.size(); ++i)
      text += std::string(i ? ", " : "") + "{\"number\": " + std::to_string(i + 1) +
              ", \"name\": " + json_string(names[i]) + "}";
    text += "]}\n";
  } else {
    for (std::size_t i = 0; i < names.size(); ++i)
      text += std::to_string(i + 1) + " " + as_listed(names[i]) + "\n";
  }
  return write_stdout(file, text);
}

int stats_command(const std::string& file, const reader::Selection& wanted, bool csv) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  Failure failure;
  std::vector<reader::ResultStats> all;
  if (!reader::stats(db, sel, Window{}, all, failure)) return fail(file, failure);
  if (csv && plat::env().stdout_is_terminal())
    for (reader::ResultStats& r : all) r.name = for_terminal(r.name);
  return write_stdout(file, stats_text(all, csv));
}

int export_command(const std::string& file, const ExportOptions& o) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, o.sel, db, sel)) return status;
  if (o.format == "csv" || o.format == "tsv") return delimited_export(db, sel, o);
  if (o.format == "hdf5") return hdf5_export(db, sel, o);
  return keldar_export(db, sel, o);
}

int spectrum_command(const std::string& file, const reader::Selection& wanted, const Window& window,
                     int64_t every, const std::string& out_name) {
  Database db;
  std::vector<int32_t> sel;
  if (const int status = open_selected(file, wanted, db, sel)) return status;
  if (sel.size() != 1)
    throw UsageError{"a spectrum is of one result; the selection has " +
                     std::to_string(sel.size())};
  reader::Columns columns(1, db.row_bound());
  Failure failure;
  if (!db.read(sel, window, 4096, columns, failure)) return fail(file, failure);
  if (columns.rows() == 0 && window.given()) return fail(file, reader::no_rows(window));
  std::vector<float> pairs;
  int32_t nout = 0;
  if (!db.frequency_distribution(columns.column(0), columns.column(1), columns.rows(), pairs, nout,
                                 failure))
    return fail(file, failure);

  Output out;
  std::string error;
  if (!out.open(out_name, db.file_id(), true, error)) return fail(out_name, error);
  std::string text =
      "# frequency (Hz), amplitude (square root of the smoothed one-sided spectral density, "
      "unit of the result per square root of Hz)\n";
  char buf[2 * kLongestValue + 2];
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
