// dyn fatigue: the rainflow count of the selected results of one or more
// databases, their damage equivalent loads and Miner damage, the totals of
// a load-case set, every counted cycle and the rainflow matrix. The
// databases are counted at once, each in a reader of its own, and taken
// in the order of the command line.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <new>
#include <optional>

#include "analysis/fatigue.h"
#include "analysis/rainflow.h"
#include "platform/context.h"
#include "platform/file_reader.h"
#include "platform/threads.h"
#include "tools/dyn/delimited.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/names.h"
#include "tools/dyn/output.h"
#include "tools/dyn/subcommands.h"
#include "tools/dyn/table.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

struct FatigueOptions {
  std::vector<std::string> files;  // as given, rows in this order
  reader::Selection sel;           // resolved on each database
  reader::Window window;
  // The exponents of the DEL columns, and each as written (its column is
  // del_m<text>).
  std::vector<double> exponents{3, 5, 10};
  std::vector<std::string> exponent_texts{"3", "5", "10"};
  std::optional<double> neq;  // else t_last - t_first of each run's window
  std::optional<analysis::SnCurve> curve;
  double scale = 1;
  std::string weights;  // CASES.csv, "" for none
  std::string cycles;   // every cycle, "" for none
  std::string matrix;   // the rainflow matrix, "" for none
  std::int64_t bins = 0;
  bool csv = false, json = false;
};

// The largest weights file read.
constexpr int64_t kMostWeightBytes = 16 << 20;

// A number written in full: the whole text is a finite double.
bool parse_number(std::string_view text, double& v) {
  const char* end = text.data() + text.size();
  const auto r = std::from_chars(text.data(), end, v);
  return !text.empty() && r.ec == std::errc() && r.ptr == end && std::isfinite(v);
}

// The pieces of `text` between commas.
std::vector<std::string_view> comma_items(std::string_view text) {
  std::vector<std::string_view> items;
  while (true) {
    const std::size_t comma = text.find(',');
    items.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return items;
    text = text.substr(comma + 1);
  }
}

// The exponents of the --m lists, each with its text.
std::string settle_exponents(const std::vector<std::string>& lists, FatigueOptions& o) {
  o.exponents.clear();
  o.exponent_texts.clear();
  for (const std::string& list : lists) {
    for (std::string_view item : comma_items(list)) {
      double m = 0;
      if (!parse_number(item, m)) return "--m " + list + ": not a list of exponents (3,5,10)";
      if (const std::string why = analysis::check_exponent(m); !why.empty())
        return "--m " + std::string(item) + ": " + why;
      if (std::find(o.exponent_texts.begin(), o.exponent_texts.end(), item) !=
          o.exponent_texts.end())
        return "--m " + std::string(item) + ": the exponent is given twice";
      o.exponents.push_back(m);
      o.exponent_texts.emplace_back(item);
    }
  }
  return {};
}

// The curve of --sn: m=..,loga=..[,m2=..,loga2=..[,nknee=..]].
std::string settle_curve(const std::string& text, FatigueOptions& o) {
  analysis::SnCurve c;
  struct Key {
    const char* name;
    double* value;
    bool given;
  } keys[] = {{"m", &c.m, false},
              {"loga", &c.loga, false},
              {"m2", &c.m2, false},
              {"loga2", &c.loga2, false},
              {"nknee", &c.nknee, false}};
  for (std::string_view item : comma_items(text)) {
    const std::size_t eq = item.find('=');
    const std::string_view name = item.substr(0, eq);
    Key* key = nullptr;
    for (Key& k : keys)
      if (name == k.name) key = &k;
    if (eq == std::string_view::npos || key == nullptr)
      return "--sn " + text +
             ": not a curve (m=3,loga=12.164 or m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)";
    if (key->given) return "--sn " + text + ": " + std::string(name) + " is given twice";
    if (!parse_number(item.substr(eq + 1), *key->value))
      return "--sn " + text + ": " + std::string(name) + " must be a finite number";
    key->given = true;
  }
  if (!keys[0].given || !keys[1].given)
    return "--sn " + text +
           ": m and loga are needed (m=3,loga=12.164 or "
           "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)";
  c.two_slope = keys[2].given || keys[3].given || keys[4].given;
  if (c.two_slope && (!keys[2].given || !keys[3].given))
    return "--sn " + text +
           ": a second slope needs m2 and loga2 (m=3,loga=12.164 or "
           "m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7)";
  if (const std::string why = analysis::check_sn_curve(c); !why.empty())
    return "--sn " + text + ": " + why;
  o.curve = c;
  return {};
}

// What is wrong with the name of an output file ("" when nothing).
std::string output_name(const char* option, const CLI::Option* given, const std::string& name) {
  if (given->count() == 0) return {};
  if (name.empty()) return std::string(option) + " needs a file name";
  if (name == "-") return std::string(option) + " writes a file, not standard output";
  return {};
}

// ---- the weights file --------------------------------------------------------------

// The records of a CSV text (RFC 4180: fields in double quotes may hold
// commas, line breaks and doubled quotes; a line may end in CR LF), each
// with the line it starts on. Empty lines are no records. False with
// `error` set for a quote that is not closed or text after a closing one.
struct CsvRecord {
  int64_t line = 0;
  std::vector<std::string> fields;
};

bool csv_records(const std::string& text, std::vector<CsvRecord>& records, std::string& error) {
  int64_t line = 1;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    if (text[i] == '\n' || (text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
      continue;
    }
    CsvRecord r;
    r.line = line;
    while (true) {
      std::string field;
      if (i < n && text[i] == '"') {
        for (++i;; ++i) {
          if (i >= n) {
            error = "line " + std::to_string(r.line) + ": a quoted field is not closed";
            return false;
          }
          if (text[i] == '"') {
            if (i + 1 < n && text[i + 1] == '"') {
              field += '"';
              ++i;
              continue;
            }
            ++i;
            break;
          }
          if (text[i] == '\n') ++line;
          field += text[i];
        }
        if (i < n && text[i] != ',' && text[i] != '\n' &&
            !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n')) {
          error = "line " + std::to_string(line) + ": text after a quoted field";
          return false;
        }
      } else {
        while (i < n && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && i + 1 < n && text[i + 1] == '\n'))
          field += text[i++];
      }
      r.fields.push_back(std::move(field));
      if (i < n && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    records.push_back(std::move(r));
  }
  return true;
}

// The weight of each FILE argument, from o.weights. A file that cannot be
// read is a failure (said, kExitFailed); one that does not fit the command
// line a UsageError about it.
int read_weights(const FatigueOptions& o, std::vector<double>& weights) {
  const std::string& name = o.weights;
  plat::FileId id;
  if (reader::Failure why; !reader::check_file(name, id, why)) return fail(name, why);
  plat::FileReader file(name);
  if (file.open_error() != 0) return fail(name, "cannot open: " + system_text(file.open_error()));
  std::string text;
  for (int64_t at = 0;;) {
    char buf[65536];
    std::size_t got = 0;
    if (const int e = file.read_some(at, buf, sizeof buf, got); e != 0)
      return fail(name, "cannot read: " + system_text(e));
    if (got == 0) break;
    text.append(buf, got);
    at += static_cast<int64_t>(got);
    if (at > kMostWeightBytes) return fail(name, "a weights file of more than 16 MB is not read");
  }
  // A spreadsheet may start its UTF-8 text with a byte order mark.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
  std::vector<CsvRecord> records;
  std::string error;
  if (!csv_records(text, records, error)) throw UsageError{error, name};
  if (records.empty() || records[0].fields != std::vector<std::string>{"file", "weight"})
    throw UsageError{"the first line must be the header file,weight", name};
  std::map<std::string, double> listed;
  for (std::size_t r = 1; r < records.size(); ++r) {
    const CsvRecord& rec = records[r];
    const std::string at = "line " + std::to_string(rec.line) + ": ";
    if (rec.fields.size() != 2) throw UsageError{at + "two fields file,weight expected", name};
    double w = 0;
    if (!parse_number(rec.fields[1], w))
      throw UsageError{at + "the weight " + rec.fields[1] + " is not a number", name};
    if (const std::string why = analysis::check_weight(w); !why.empty())
      throw UsageError{at + why, name};
    const std::string& f = rec.fields[0];
    if (std::find(o.files.begin(), o.files.end(), f) == o.files.end())
      throw UsageError{at + f + " is not a FILE of the command line", name};
    if (!listed.emplace(f, w).second) throw UsageError{at + f + " is listed twice", name};
  }
  weights.clear();
  for (std::size_t i = 0; i < o.files.size(); ++i) {
    const std::string& f = o.files[i];
    if (std::find(o.files.begin(), o.files.begin() + static_cast<std::ptrdiff_t>(i), f) !=
        o.files.begin() + static_cast<std::ptrdiff_t>(i))
      throw UsageError{f + " is given twice on the command line", name};
    const auto it = listed.find(f);
    if (it == listed.end()) throw UsageError{f + " of the command line is not listed", name};
    weights.push_back(it->second);
  }
  return 0;
}

// ---- counting ------------------------------------------------------------------

// One selected result of a database: its count and, when asked, every
// cycle counted.
struct ResultCount {
  ResultCount(int32_t number_, std::string name_, const FatigueOptions& o, bool keep)
      : number(number_),
        name(std::move(name_)),
        sums(o.exponents, o.curve, keep ? &kept : nullptr) {}
  int32_t number;
  std::string name;
  analysis::RainflowCounter counter;
  analysis::CycleList kept;
  analysis::FatigueSums sums;
};

// Counts every column of the rows at once. The rows are gathered into
// slots of a fixed size; a full slot is counted on the group's workers
// (the columns split among them, each column's values in their order)
// while the walk reads the next one, so that the counting overlaps the
// reading. The counts are those of one thread, whatever the threads.
class FatigueSink final : public reader::RowSink {
 public:
  FatigueSink(std::vector<std::unique_ptr<ResultCount>>& results, double scale,
              plat::WorkerGroup& group)
      : results_(results),
        k_(static_cast<int64_t>(results.size())),
        scale_(scale),
        group_(group),
        rows_per_slot_(std::clamp<int64_t>((1 << 20) / (4 * (k_ + 1)), 256, 1 << 15)),
        parts_(std::max<int64_t>(1, std::min<int64_t>(k_, group.threads() - 1))) {
    for (Slot& s : slots_) s.data.resize(static_cast<std::size_t>(rows_per_slot_ * (k_ + 1) * 4));
  }
  // Whatever ended the walk, no job outlives the sink.
  ~FatigueSink() override { join(); }

  bool rows(const reader::RowBlock& b, reader::Failure&) override {
    if (b.n == 0) return true;
    if (steps == 0) t_first = b.time(0);
    t_last = b.time(b.n - 1);
    steps += b.n;
    const std::size_t row_bytes = static_cast<std::size_t>(k_ + 1) * 4;
    for (int64_t i = 0; i < b.n;) {
      Slot& s = slots_[current_];
      const int64_t take = std::min(b.n - i, rows_per_slot_ - s.n);
      if (b.stride == k_ + 1) {
        std::memcpy(s.data.data() + static_cast<std::size_t>(s.n) * row_bytes,
                    b.data + static_cast<std::size_t>(i) * row_bytes,
                    static_cast<std::size_t>(take) * row_bytes);
      } else {
        for (int64_t r = 0; r < take; ++r)
          std::memcpy(s.data.data() + static_cast<std::size_t>(s.n + r) * row_bytes,
                      b.data + static_cast<std::size_t>((i + r) * b.stride) * 4, row_bytes);
      }
      s.n += take;
      i += take;
      if (s.n == rows_per_slot_) count_slot();
    }
    return true;
  }

  // Counts what is gathered and ends every series.
  void finish() {
    count_slot();
    wait();
    for (auto& r : results_) r->counter.finish(r->sums);
  }

  int64_t steps = 0;
  float t_first = 0, t_last = 0;

 private:
  struct Slot {
    std::vector<unsigned char> data;
    int64_t n = 0;
  };

  // Waits for the slot being counted; a count that ran out of memory
  // throws std::bad_alloc here.
  void wait() {
    join();
    if (failed_.load()) throw std::bad_alloc();
  }
  void join() {
    for (std::uint64_t job : jobs_) group_.wait(job);
    jobs_.clear();
  }

  // Hands the current slot to the workers (after the one before it is
  // counted, so that each column's values go in their order) and moves on
  // to the other slot.
  void count_slot() {
    Slot& s = slots_[current_];
    if (s.n == 0) return;
    wait();
    for (int64_t p = 0; p < parts_; ++p) {
      const int64_t first = p * k_ / parts_, last = (p + 1) * k_ / parts_;
      jobs_.push_back(group_.start([this, &s, first, last] { count(s, first, last); }));
    }
    current_ ^= 1;
    slots_[current_].n = 0;
  }

  // Counts columns first .. last - 1 of the slot's rows (on a worker).
  void count(Slot& s, int64_t first, int64_t last) {
    const unsigned char* data = s.data.data();
    const int64_t stride = k_ + 1;
    try {
      for (int64_t j = first; j < last; ++j) {
        ResultCount& r = *results_[static_cast<std::size_t>(j)];
        r.counter.push_many(
            s.n,
            [&](int64_t i) {
              float t;
              std::memcpy(&t, data + i * stride * 4, 4);
              return static_cast<double>(t);
            },
            [&](int64_t i) {
              float v;
              std::memcpy(&v, data + (i * stride + j + 1) * 4, 4);
              return scale_ * static_cast<double>(v);
            },
            r.sums);
      }
    } catch (...) {
      failed_.store(true);
    }
  }

  std::vector<std::unique_ptr<ResultCount>>& results_;
  int64_t k_;
  double scale_;
  plat::WorkerGroup& group_;
  int64_t rows_per_slot_, parts_;
  Slot slots_[2];
  int current_ = 0;
  std::vector<std::uint64_t> jobs_;
  std::atomic<bool> failed_{false};
};

// The count of one database, or what kept it from being counted.
struct RunCount {
  double neq = 0;
  std::vector<std::unique_ptr<ResultCount>> results;
  std::optional<reader::Failure> failure;
  // The failure is a selection that does not fit the database.
  bool usage = false;
};

// How a run shares the threads among its databases: `at_once` databases
// are counted at the same time, each on `threads` threads (its walk and
// the counting of its columns).
struct Sharing {
  int at_once = 1, threads = 1;
};

// All threads to one database at a time when `one_at_a_time` (the
// routines' messages on standard error, which would mix, or the cycles
// kept, which can be as many as the steps of each result), otherwise as
// many databases at once as there are threads (at most one per file),
// the threads left over shared among them.
Sharing share_threads(int threads, std::size_t files, bool one_at_a_time) {
  Sharing s;
  s.at_once = one_at_a_time ? 1 : static_cast<int>(std::min<std::size_t>(threads, files));
  s.at_once = std::max(s.at_once, 1);
  s.threads = std::max(1, threads / s.at_once);
  return s;
}

reader::Failure counting_failure(reader::FailureKind kind, std::string text) {
  reader::Failure f;
  f.kind = kind;
  f.text = std::move(text);
  return f;
}

// Opens the database `file` and counts its selected results in one pass
// on `threads` threads, in a context of its own, so that several
// databases are counted on threads at once. Says nothing: what keeps the
// database from being counted is left in run.failure.
void count_run(const std::string& file, const FatigueOptions& o, const reader::Options& reading,
               bool keep_cycles, int threads, RunCount& run) {
  run = RunCount{};
  plat::Context context;
  plat::ContextScope in(context);
  try {
    reader::Database db;
    std::vector<int32_t> sel;
    reader::Failure failure;
    if (!db.open(file, failure, reading)) {
      run.failure = failure;
    } else if (db.names().empty()) {
      run.failure = counting_failure(reader::FailureKind::Refused, "the database holds no results");
    } else if (!db.select(o.sel, sel, failure)) {
      run.failure = failure;
      run.usage = true;
    } else {
      for (int32_t r : sel)
        run.results.push_back(std::make_unique<ResultCount>(
            r, db.names()[static_cast<std::size_t>(r - 1)], o, keep_cycles));
      // The walk on this thread and a worker per column at most.
      plat::WorkerGroup group(
          static_cast<int>(std::min<int64_t>(threads, static_cast<int64_t>(sel.size()) + 1)));
      FatigueSink sink(run.results, o.scale, group);
      if (!db.read(sel, o.window, 1 << 14, sink, failure)) {
        run.failure = failure;
      } else {
        sink.finish();
        if (sink.steps == 0)
          run.failure = reader::no_rows(o.window);
        else
          run.neq =
              o.neq ? *o.neq : static_cast<double>(sink.t_last) - static_cast<double>(sink.t_first);
      }
    }
  } catch (const std::bad_alloc&) {
    run.failure = counting_failure(reader::FailureKind::TooLarge,
                                   "not enough memory to count the selected results");
  } catch (const std::exception& e) {
    run.failure = counting_failure(reader::FailureKind::Damaged,
                                   std::string("the count failed: ") + e.what());
  }
  if (run.failure) run.results.clear();
}

// ---- output --------------------------------------------------------------------

bool write_cycles(OutputText& out, const std::string& file, const RunCount& run,
                  std::string& error) {
  const std::string field = header_field(file, ',') + ',';
  for (const auto& r : run.results) {
    const std::string lead = field + std::to_string(r->number) + ',';
    for (const analysis::Cycle& c : r->kept.kept) {
      out.text += lead;
      add_shortest(out.text, c.range);
      out.text += ',';
      add_shortest(out.text, c.mean);
      out.text += ',';
      add_shortest(out.text, c.count);
      out.text += ',';
      // The times as stored.
      add_shortest(out.text, static_cast<float>(c.t_start));
      out.text += ',';
      add_shortest(out.text, static_cast<float>(c.t_end));
      out.text += '\n';
      if (!out.flush(error)) return false;
    }
  }
  return true;
}

bool write_matrix(OutputText& out, const std::string& file, const RunCount& run, int64_t bins,
                  std::string& error) {
  const std::string field = header_field(file, ',') + ',';
  for (const auto& r : run.results) {
    const std::string lead = field + std::to_string(r->number) + ',';
    for (const analysis::MatrixCell& c : analysis::rainflow_matrix(r->kept.kept, bins)) {
      out.text += lead;
      for (double v : {c.range_lo, c.range_hi, c.mean_lo, c.mean_hi}) {
        add_shortest(out.text, v);
        out.text += ',';
      }
      add_shortest(out.text, c.count);
      out.text += '\n';
      if (!out.flush(error)) return false;
    }
  }
  return true;
}

// One row of the output: its file ("TOTAL" for a total), result and
// figures.
struct FatigueRow {
  std::string file;
  int32_t number = 0;
  std::string name;
  double cycles = 0, max_range = 0, damage = 0;
  std::vector<double> del;
};

// How each output shows a figure; a DEL that does not exist (no
// equivalent count) is NaN and shown as an empty field (null in JSON).
std::string figure_text(double v, bool table) {
  if (std::isnan(v)) return "";
  return table ? seven_digits(v) : shortest_text(v);
}

std::string rows_text(const std::vector<FatigueRow>& rows, const FatigueOptions& o) {
  std::vector<std::string> header{"file", "number", "name", "cycles", "max_range"};
  for (const std::string& m : o.exponent_texts) header.push_back("del_m" + m);
  if (o.curve) header.push_back("damage");
  const bool terminal = plat::env().stdout_is_terminal();
  if (o.json) {
    std::string text = "[";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const FatigueRow& r = rows[i];
      std::vector<double> figures{r.cycles, r.max_range};
      figures.insert(figures.end(), r.del.begin(), r.del.end());
      if (o.curve) figures.push_back(r.damage);
      text += i ? ",\n " : "\n ";
      text += "{\"file\": " + json_string(r.file) + ", \"number\": " + std::to_string(r.number) +
              ", \"name\": " + json_string(r.name);
      for (std::size_t f = 0; f < figures.size(); ++f)
        text += ", \"" + header[f + 3] + "\": " +
                (std::isfinite(figures[f]) ? shortest_text(figures[f]) : std::string("null"));
      text += "}";
    }
    return text + (rows.empty() ? "]\n" : "\n]\n");
  }
  std::vector<std::vector<std::string>> cells{header};
  for (const FatigueRow& r : rows) {
    std::vector<std::string> c;
    if (o.csv) {
      c = {header_field(terminal ? for_terminal(r.file) : r.file, ','), std::to_string(r.number),
           header_field(terminal ? for_terminal(r.name) : r.name, ',')};
    } else {
      c = {as_listed(r.file), std::to_string(r.number), as_listed(r.name)};
    }
    std::vector<double> figures{r.cycles, r.max_range};
    figures.insert(figures.end(), r.del.begin(), r.del.end());
    if (o.curve) figures.push_back(r.damage);
    for (double v : figures) c.push_back(figure_text(v, !o.csv));
    cells.push_back(std::move(c));
  }
  if (o.csv) return csv_table(cells);
  return aligned_table(cells, {true, false, true});
}

// Runs the subcommand; the exit status. A database that cannot be read is
// said on standard error and its rows are left out, the others still
// written (exit status 1 at the end). The weights file is read before any
// database; it throws UsageError when it does not fit the command line.
int fatigue(const FatigueOptions& o) {
  std::vector<double> weights;
  if (!o.weights.empty())
    if (const int status = read_weights(o, weights)) return status;

  // The outputs, refused where they are one of the databases.
  plat::FileId first;
  std::vector<plat::FileId> inputs;
  for (const std::string& f : o.files) {
    plat::FileId id;
    if (plat::env().path_id(f, id) == 0 && id.exists) inputs.push_back(id);
  }
  if (!inputs.empty()) first = inputs.front();
  Output cycles_file(kUnitSecondOutput), matrix_file(kUnitThirdOutput);
  OutputText cycles_text(cycles_file), matrix_text(matrix_file);
  std::string error;
  const struct {
    const std::string& name;
    Output& out;
    OutputText& text;
    const char* header;
  } outputs[] = {{o.cycles, cycles_file, cycles_text,
                  "file,number,range,mean,count,t_start,t_end\n"},
                 {o.matrix, matrix_file, matrix_text,
                  "file,number,range_lo,range_hi,mean_lo,mean_hi,count\n"}};
  for (const auto& out : outputs) {
    if (out.name.empty()) continue;
    for (const plat::FileId& id : inputs)
      if (const std::string why = plat::refused_output(out.name, id); !why.empty())
        return fail(out.name, why);
    if (!out.out.open(out.name, first, true, error)) return fail(out.name, error);
    out.text.text = out.header;
  }

  const bool keep = !o.cycles.empty() || !o.matrix.empty();
  reader::Options reading = reading_options();
  const Sharing sharing =
      share_threads(plat::worker_count(), o.files.size(), keep || reading.messages_on_stderr);
  // Progress of one database at a time only, on this thread.
  reading.progress = sharing.at_once == 1;

  std::vector<FatigueRow> rows;
  std::map<int32_t, std::pair<std::string, analysis::FatigueTotal>> totals;
  int status = 0, failed_runs = 0;
  // What ended the runs early: an interruption, or a file that could not
  // be written.
  std::optional<reader::Failure> interrupted;
  std::string interrupted_file, unwritten;
  plat::WorkerGroup group(sharing.at_once);
  std::vector<RunCount> slots(static_cast<std::size_t>(sharing.at_once));
  plat::ordered_blocks(
      group, static_cast<int64_t>(o.files.size()), slots,
      [&](int64_t i, RunCount& run) {
        count_run(o.files[static_cast<std::size_t>(i)], o, reading, keep, sharing.threads, run);
      },
      [&](int64_t i, RunCount& run) {
        const std::string& file = o.files[static_cast<std::size_t>(i)];
        if (run.failure) {
          if (run.usage) throw UsageError{run.failure->text, file};
          if (run.failure->kind == reader::FailureKind::Interrupted) {
            interrupted = run.failure;
            interrupted_file = file;
            return 1;
          }
          status = fail(file, *run.failure);
          ++failed_runs;
          return 0;
        }
        if (!o.cycles.empty() && !write_cycles(cycles_text, file, run, error)) {
          unwritten = o.cycles;
          return 1;
        }
        if (!o.matrix.empty() && !write_matrix(matrix_text, file, run, o.bins, error)) {
          unwritten = o.matrix;
          return 1;
        }
        for (const auto& r : run.results) {
          rows.push_back({file, r->number, r->name, r->sums.cycles(), r->sums.max_range(),
                          r->sums.damage(), r->sums.del(run.neq)});
          if (o.weights.empty()) continue;
          auto it = totals.find(r->number);
          if (it == totals.end())
            it = totals
                     .emplace(r->number,
                              std::make_pair(r->name, analysis::FatigueTotal(o.exponents,
                                                                             o.curve.has_value())))
                     .first;
          it->second.second.add(r->sums, weights[static_cast<std::size_t>(i)], run.neq);
        }
        // The slot is made again for a later database: its counts go now.
        run = RunCount{};
        return 0;
      });
  if (interrupted) return fail(interrupted_file, *interrupted);
  if (!unwritten.empty()) return fail(unwritten, error);
  if (!o.weights.empty()) {
    if (failed_runs == 0) {
      for (const auto& [number, total] : totals)
        rows.push_back({"TOTAL", number, total.first, total.second.cycles(),
                        total.second.max_range(), total.second.damage(), total.second.del()});
    } else {
      fail(o.weights, "no TOTAL rows: " + std::to_string(failed_runs) + " of the " +
                          std::to_string(o.files.size()) + " databases could not be read");
    }
  }
  // Without a database read there is nothing to write (the outputs'
  // temporaries go with them).
  if (rows.empty()) return status;
  for (const auto& out : outputs)
    if (!out.name.empty() && (!out.text.flush(error, true) || !out.out.finish(error)))
      return fail(out.name, error);
  if (const int s = write_stdout(o.files.front(), rows_text(rows, o))) return s;
  return status;
}

class Fatigue final : public Command {
 public:
  explicit Fatigue(CLI::App& sub) {
    FatigueOptions& o = o_;
    sub.add_option("FILE", o.files, "results databases, each counted with the same selection")
        ->required();
    add_selection(sub, o.sel);
    window_ = add_window(sub, o.window, false);
    m_option_ = sub.add_option("--m", m_,
                               "the exponents m of the damage equivalent loads, a column "
                               "del_m<m> each (default 3,5,10)")
                    ->type_size(1)
                    ->allow_extra_args(false);
    neq_ = sub.add_option("--neq", neq_value_,
                          "the equivalent count N_eq of every DEL (default: t_last - t_first "
                          "of the window in seconds, a 1 Hz equivalent load)");
    sn_option_ = sub.add_option("--sn", sn_,
                                "the S-N curve of the Miner damage, m=3,loga=12.164 or with a "
                                "second slope m=3,loga=12.164,m2=5,loga2=15.606,nknee=1e7");
    scale_ = sub.add_option("--scale", o.scale, "the factor of every value (default 1)");
    weights_ =
        sub.add_option("--weights", o.weights,
                       "CASES.csv with the header file,weight: how often each FILE occurs; adds a "
                       "TOTAL row per result");
    cycles_ = sub.add_option("--cycles", o.cycles,
                             "writes every counted cycle to this CSV file: "
                             "file,number,range,mean,count,t_start,t_end");
    matrix_ = sub.add_option("--matrix", o.matrix,
                             "writes the rainflow matrix to this CSV file: "
                             "file,number,range_lo,range_hi,mean_lo,mean_hi,count");
    bins_ = sub.add_option("--bins", o.bins, "the bins of range and of mean of --matrix")
                ->check(kCount);
    CLI::Option* csv =
        sub.add_flag("--csv", o.csv, "CSV with a header row instead of an aligned table");
    sub.add_flag("--json", o.json, "a JSON array of one object per row")->excludes(csv);
    sub.footer(std::string(kSelectionHelp) +
               "\n\nA row per database and result: file,number,name,cycles,max_range, a "
               "del_m<m> per\nexponent and with --sn damage. Rainflow counting as ASTM "
               "E1049-85 (5.4.4) on the\nstored values times --scale; DEL_m = (sum n_i "
               "S_i^m / N_eq)^(1/m). With --weights,\nafter the rows of the databases, a row "
               "per result with the file TOTAL: the weighted\ncycles and damage, the largest "
               "range, and DEL_m = (sum of weight * sum n_i S_i^m /\nsum of weight * N_eq)"
               "^(1/m). A database that cannot be read is said on standard\nerror, the other "
               "rows are still written, and the exit status is 1.");
  }

  std::string check() override {
    FatigueOptions& o = o_;
    if (std::string why = settle_window(window_, o.window); !why.empty()) return why;
    if (m_option_->count() > 0)
      if (std::string why = settle_exponents(m_, o); !why.empty()) return why;
    if (neq_->count() > 0) {
      if (!std::isfinite(neq_value_) || !(neq_value_ > 0))
        return "--neq must be a finite number above 0, not " + neq_->as<std::string>();
      o.neq = neq_value_;
    }
    if (sn_option_->count() > 0)
      if (std::string why = settle_curve(sn_, o); !why.empty()) return why;
    if (!std::isfinite(o.scale) || o.scale == 0)
      return "--scale must be a finite number other than 0, not " + scale_->as<std::string>();
    for (const std::string& why :
         {output_name("--cycles", cycles_, o.cycles), output_name("--matrix", matrix_, o.matrix)})
      if (!why.empty()) return why;
    if (matrix_->count() > 0 && bins_->count() == 0) return "--matrix needs --bins N";
    if (bins_->count() > 0 && matrix_->count() == 0) return "--bins goes only with --matrix";
    if (o.bins > analysis::kMaxMatrixBins) return "--bins must be at most 2147483647";
    if (!o.cycles.empty() && o.cycles == o.matrix)
      return "--cycles and --matrix name the same file";
    if (weights_->count() > 0 && o.weights.empty()) return "--weights needs a file name";
    return {};
  }
  std::vector<std::string> inputs() const override { return o_.files; }
  int run() override { return fatigue(o_); }

 private:
  FatigueOptions o_;
  WindowOptions window_;
  std::vector<std::string> m_;  // the --m lists
  std::string sn_;
  CLI::Option *m_option_ = nullptr, *neq_ = nullptr, *sn_option_ = nullptr, *scale_ = nullptr,
              *weights_ = nullptr, *cycles_ = nullptr, *matrix_ = nullptr, *bins_ = nullptr;
  double neq_value_ = 0;
};

}  // namespace

std::unique_ptr<Command> add_fatigue(CLI::App& sub) { return std::make_unique<Fatigue>(sub); }

}  // namespace keldar::dyn
