// dyn info: what a results database holds, in plain words and as its
// layout, and what an export of the program holds (exportfiles.h). The
// libraries read the files (raf/inspect.h, resultsdb/inspect.h); this
// formats what they find.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "export/inspect.h"
#include "platform/env.h"
#include "raf/inspect.h"
#include "reader/inspection.h"
#include "resultsdb/inspect.h"
#include "text/printed.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/exportfiles.h"
#include "tools/dyn/inspected.h"
#include "tools/dyn/subcommands.h"

namespace keldar::dyn {

namespace {

using std::int32_t;
using std::int64_t;

// Holds the text that say() gathers until emit() writes it. The string is allocated once and never
// freed, so no destructor runs at program exit. It outlives a call of info(), which therefore
// clears it first.
std::string& said() {
  static std::string* text = new std::string;
  return *text;
}

void say(const char* layout, ...) __attribute__((format(printf, 1, 2)));
// Formats as printf does and appends to said(). The format attribute on the declaration lets the
// compiler check the arguments, so a 64-bit value is cast to long long to match its %lld.
void say(const char* layout, ...) {
  va_list args;
  va_start(args, layout);
  said() += txt::vprinted(layout, args);
  va_end(args);
}

// One opened database as the print functions need it: info() opens `file` before any of them runs,
// and `bk` holds something to print only once rdb::read_bookkeeping has succeeded.
struct Db {
  std::string path;
  reader::Inspection file;
  rdb::Bookkeeping bk;
  std::int32_t unit() const { return file.unit(); }
};

void print_key(const Db& db) {
  const raf::KeyImage& k = db.file.key();
  say("file        %s (%lld bytes, %lld records)\n", db.path.c_str(),
      static_cast<long long>(k.file_bytes), static_cast<long long>(k.records()));
  say("signature   '%s'  version %lld revision %lld\n", k.signature.c_str(),
      static_cast<long long>(k.version), static_cast<long long>(k.revision));
  say("computer    %lld '%s'\n", static_cast<long long>(k.computer_type), k.label.c_str());
  say("created     '%s'\nlast write  '%s'\nlast read   '%s'\n", k.created.c_str(),
      k.written.c_str(), k.read.c_str());
  say("locks       %lld %lld\n", static_cast<long long>(k.lock1), static_cast<long long>(k.lock2));
  say("MFPADR %lld  MFPMAX %lld  MFPCUR %lld  MFPNXT %lld  MFP records %lld  record length %lld\n",
      static_cast<long long>(k.mfpadr), static_cast<long long>(k.mfpmax),
      static_cast<long long>(k.mfpcur), static_cast<long long>(k.mfpnxt),
      static_cast<long long>(k.mfplen), static_cast<long long>(k.record_length));
}

// Lists the allocation table one entry at a time, by reading each through the open unit.
void print_arrays(const Db& db) {
  say("\nallocated arrays (number, data type, capacity, count, address):\n");
  // A key may claim up to 10**8 entries: only those the file holds are read.
  const raf::KeyInfo& info = db.file.info();
  const int64_t held = raf::entries_in_file(db.file.key().file_bytes, info.mfpadr);
  // The loop stops at the smaller of the two: with MFPCUR 500 and 120 entries held by the file, it
  // reads 1 to 120 and the closing line reports 121 to 500 as lying beyond.
  const int64_t last = std::min<int64_t>(info.mfpcur, held);
  for (int64_t i = 1; i <= last; ++i) {
    raf::Entry e;
    int32_t code = 0;
    raf::RAFENT(db.unit(), static_cast<int32_t>(i), e, code);
    // The first entry that cannot be read ends the listing; what was gathered before it is kept.
    if (code != 0) {
      say("%10lld  entry cannot be read (PERLOX code %d)\n", static_cast<long long>(i), code);
      return;
    }
    // Entries with address 0 are left out, so the printed numbers may have gaps.
    if (e.address == 0) continue;
    say("%10lld %3d %12d %12d %10d\n", static_cast<long long>(i), e.type, e.capacity, e.count,
        e.address);
  }
  if (info.mfpcur > held)
    say("  entries %lld to MFPCUR %lld lie beyond the file\n", static_cast<long long>(held + 1),
        static_cast<long long>(info.mfpcur));
}

// Prints the header words and one line for each record that has an array. It needs `bk` filled, so
// info() calls it only after the book-keeping was read.
void print_records(const Db& db) {
  const rdb::Bookkeeping& bk = db.bk;
  say("\nheader (%d): A %d  B %d  C %d  NW' %d  M %d  word %d %d  BASE %d  counters %d %d %d\n",
      rdb::kHeaderArray, bk.a, bk.b, bk.c, bk.nw, bk.m, rdb::kHeaderNameLength,
      bk.header_word(rdb::kHeaderNameLength), bk.base, bk.header_word(1), bk.header_word(2),
      bk.header_word(3));
  say("\n  j name     store type     elements  serials           PERLOX(step 1)\n");
  for (const rdb::KeyRecord& r : bk.records) {
    if (r.empty()) continue;  // a number without an array
    say("%3d %-8s %-4s  %-2s %14d  %5d %5d %5d  %10d\n", r.number, r.name.c_str(),
        std::string(rdb::store_text(r.store_code())).c_str(),
        std::string(rdb::type_text(r.type_code(), r.real_flag())).c_str(), r.elements(),
        r.serial(0), r.serial(1), r.serial(2), bk.raf_number(r, 1));
  }
}

// Parameters that cannot be read do not fail the command: the section says so and the rest of the
// output stands.
void print_parameters(const Db& db) {
  say("\nstructure parameters (MSTRU):\n");
  rdb::StructureParameters p;
  if (!rdb::read_parameters(db.unit(), db.bk, p, nullptr)) {
    say("  not readable\n");
    return;
  }
  const rdb::ParameterListing l = rdb::list_parameters(p);
  // Without identifiers the values can only be told by their position; with them, the five numbers
  // that describe the table come first.
  if (!l.identifiers) {
    say("  fixed form, %lld words; named positions holding a value other than 0:\n",
        static_cast<long long>(l.words));
    for (const auto& e : l.entries) say("  %3d %s %d\n", e.position, e.name.c_str(), e.value);
    return;
  }
  say("  identifier table at offset %d: NMAX %d  unit %d  N %d  case option %d  extension %d\n",
      l.offset, l.table[0], l.table[1], l.table[2], l.table[3], l.table[4]);
  for (const auto& e : l.entries) say("  %3d %-8s %d\n", e.position, e.name.c_str(), e.value);
}

// Seven significant digits without trailing zeros: 1234.56789 becomes 1234.568 and 0.5 stays 0.5.
std::string short_number(double v) { return txt::printed("%.7g", v); }

// The counts, times, grid and work array in plain words.
bool plain_words(const std::string& file, reader::Failure& failure) {
  reader::Database db;
  reader::Summary sum;
  // Both calls come before the first say(), so a failure here leaves said() empty for info() to
  // refill.
  if (!db.open(file, failure, reading_options()) || !db.summary(sum, failure)) return false;
  const std::int64_t n = sum.rows;
  say("in plain words:\n");
  say("  results      %d\n", sum.results);
  // The short form is used only when a stored step is exactly one row: 100 rows from 100 steps
  // with one entry each. With packs, 10 stored steps of up to 4 entries may give 38 rows, so both
  // counts are shown.
  if (sum.entries > 1 || n != sum.stored_steps)
    say("  steps        %lld rows from %d stored steps in packs of up to %d entries\n",
        static_cast<long long>(n), sum.stored_steps, sum.entries);
  else
    say("  steps        %lld stored steps, one entry each\n", static_cast<long long>(n));
  // Without rows there is no first or last time to show.
  if (n > 0)
    say("  times        %s to %s\n", short_number(sum.first_time).c_str(),
        short_number(sum.last_time).c_str());
  const exp::GridVerdict& grid = sum.grid;
  switch (grid.kind) {
    case exp::GridVerdict::Kind::TooFewSteps:
      say("  grid         fewer than 2 steps: no even grid\n");
      break;
    case exp::GridVerdict::Kind::NotRising:
      say("  grid         the times are not finite and rising: no even grid\n");
      break;
    case exp::GridVerdict::Kind::Uneven:
      say("  grid         uneven: first step %s, resampled to %d steps of %s\n",
          short_number(grid.first_step).c_str(), grid.resampled_steps,
          short_number(grid.resampled_step).c_str());
      break;
    case exp::GridVerdict::Kind::Even:
      say("  grid         even, step %s\n", short_number(grid.first_step).c_str());
      break;
  }
  const std::int64_t open = sum.keldar_millions_to_open;
  const std::int64_t spectrum = sum.keldar_millions_for_spectrum;
  say("  keldar       a work array of %lld million words opens it (keldar %lld); a frequency "
      "distribution needs %lld (keldar %lld)\n",
      static_cast<long long>(open), static_cast<long long>(open), static_cast<long long>(spectrum),
      static_cast<long long>(spectrum));
  // The message spells the limit out in digits, so it has to change together with
  // drv::kMaxWorkArrayMillions.
  if (open > drv::kMaxWorkArrayMillions)
    say("               keldar's largest work array is 2147 million words: use dyn\n");
  return true;
}

// Takes the text out of said() before writing it, so the buffer is empty again whatever the write
// returns. A status of 0 means that it was written.
int emit(const std::string& file) {
  const std::string text = said();
  said().clear();
  return write_stdout(file, text);
}

// Describes an export or a database and returns the exit status. For a database the layout is
// gathered first and the summary second, but they are printed the other way round; if a later
// stage fails, what was already gathered is still printed before the failure is reported.
int info(const std::string& file, bool arrays) {
  // A call that ended in fail() may have left text behind, which would otherwise appear in front
  // of this file's.
  said().clear();
  if (const std::string why = unreadable(file); !why.empty()) return fail(file, why);
  if (!is_database(file)) {
    const exp::ExportKind kind = exp::export_kind(file);
    if (kind == exp::ExportKind::None)
      return fail(file, "neither a results database nor an export of the program");
    std::string error;
    // A failure here returns without emit(), so a half-finished description is not printed.
    if (!describe_export(file, kind, said(), error)) return fail(file, error);
    return emit(file);
  }
  // The file's own layout is read first; when its book-keeping can be
  // read, the summary in plain words (the opening as dyn makes it) is
  // shown before it.
  Db db;
  db.path = file;
  reader::Failure failure;
  if (!db.file.open(file, failure)) return fail(file, failure);
  print_key(db);
  if (arrays) print_arrays(db);
  std::string error;
  const bool bookkeeping = rdb::read_bookkeeping(db.unit(), db.bk, nullptr, error);
  if (bookkeeping) {
    print_records(db);
    print_parameters(db);
  }
  // Everything that reads through db.unit() is done by now; plain_words() opens the same path anew
  // with a reader of its own.
  db.file.close();
  if (!bookkeeping) {
    // A failed write is reported in preference to the book-keeping error, here and for the summary
    // below.
    if (const int status = emit(file)) return status;
    return fail(file, error);
  }
  // The layout is set aside so that plain_words() starts with an empty buffer and its lines come
  // first.
  const std::string details = said();
  said().clear();
  if (!plain_words(file, failure)) {
    // No summary could be made, so the layout is put back and shown alone before the failure.
    said() = details;
    if (const int status = emit(file)) return status;
    return fail(file, failure);
  }
  say("\n");
  said() += details;
  return emit(file);
}

// CLI11 stores the parsed values through references to the members, so the object has to stay
// alive and in place until parsing is over; run() makes sense only after that.
class Info final : public Command {
 public:
  explicit Info(CLI::App& sub) {
    sub.add_option("FILE", file_, "results database, TS-file, Brimlo file or plot file")
        ->required();
    sub.add_flag("--arrays", arrays_, "a results database's PERLOX arrays too, one a line");
  }
  std::vector<std::string> inputs() const override { return {file_}; }
  int run() override { return info(file_, arrays_); }

 private:
  std::string file_;
  bool arrays_ = false;
};

}  // namespace

std::unique_ptr<Command> add_info(CLI::App& sub) { return std::make_unique<Info>(sub); }

}  // namespace keldar::dyn
