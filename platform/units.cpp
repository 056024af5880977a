#include "platform/units.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>
#include <unistd.h>

#include "platform/context.h"
#include "platform/env.h"
#include "platform/outputs.h"
#include "platform/said.h"
#include "platform/units_internal.h"

namespace keldar::plat {

namespace detail {

namespace {

void close_all_at_exit() {
  ContextScope in(default_context());
  unit_close_all();
}

}  // namespace

// The default context lives to the end of the process, whose exit closes
// its units; a context of its own closes them when it ends.
UnitState::UnitState() {
  if (in_default_context()) std::atexit(close_all_at_exit);
}
UnitState::~UnitState() { unit_close_all(); }

UnitState& units() { return current_context().part<UnitState>(); }

Table& table() { return units().table; }

bool valid_unit(int unit) { return unit >= 1 && unit <= kMaxUnit; }

std::string fort_name(int unit) { return "fort." + std::to_string(unit); }

void reset_to_console(Unit& u, int unit) {
  u = Unit{};
  if (unit == kConsoleIn || unit == kConsoleOut) {
    u.open = true;
    u.console = true;
  }
}

}  // namespace detail

using namespace detail;

namespace {

constexpr std::size_t kOutBufSize = 64 * 1024;
constexpr std::size_t kInBufSize = 64 * 1024;

// Writes the pending output of a unit. The first failure is kept.
int flush_unit(Unit& u) {
  if (u.sticky != 0) {
    u.out_used = 0;
    return u.sticky;
  }
  if (u.out_used == 0) return 0;
  int e = 0;
  if (u.console) {
    e = console_write(u.out.get(), u.out_used);
  } else {
    e = env().pwrite(u.fd, u.out.get(), u.out_used, u.pos);
    if (e == 0) u.pos += static_cast<std::int64_t>(u.out_used);
  }
  u.out_used = 0;
  if (e != 0) {
    u.sticky = e;
    write_failure(u, e);
  }
  return e;
}

// Cuts the unit's file at `bytes`. A device (e.g. /dev/null, /dev/full)
// cannot be cut; it needs no cut.
int cut_file(Unit& u, std::int64_t bytes) {
  u.touched = true;
  // A file that already ends there is left as it is: on some file systems
  // (ext4) a file cut to nothing is written out in full when it is closed.
  std::int64_t size = -1;
  if (env().file_size(u.fd, size) == 0 && size == bytes) return 0;
  const int e = env().truncate(u.fd, bytes);
  if (e == 0) return 0;
  if (e == EINVAL && size == 0) return 0;
  return e;
}

// A sequential file opened OLD or UNKNOWN keeps its contents until it is
// written: the first write cuts it at the current position (its start, or
// behind the lines read), so the file ends behind the new data.
int prepare_sequential_write(Unit& u) {
  if (u.sticky != 0) return u.sticky;
  if (!u.truncate_on_write) return 0;
  u.truncate_on_write = false;
  const int e = cut_file(u, u.pos);
  if (e != 0) {
    u.sticky = e;
    write_failure(u, e);
  }
  return e;
}

int append_out(Unit& u, const char* data, std::size_t n) {
  if (u.sticky != 0) return u.sticky;
  if (!u.out) u.out = std::make_unique<char[]>(kOutBufSize);
  while (n > 0) {
    // A full buffer goes out; so does a partly filled one before a large
    // block, which then bypasses the buffer (one write, no copy).
    if (u.out_used == kOutBufSize || (u.out_used > 0 && n >= kOutBufSize)) {
      if (int e = flush_unit(u)) return e;
    }
    if (u.out_used == 0 && n >= kOutBufSize) {
      int e = u.console ? console_write(data, n) : env().pwrite(u.fd, data, n, u.pos);
      if (e != 0) {
        u.sticky = e;
        write_failure(u, e);
        return e;
      }
      if (!u.console) u.pos += static_cast<std::int64_t>(n);
      return 0;
    }
    const std::size_t k = std::min(n, kOutBufSize - u.out_used);
    std::memcpy(u.out.get() + u.out_used, data, k);
    u.out_used += k;
    data += k;
    n -= k;
  }
  return 0;
}

int close_unit(Unit& u, int unit, Disposition disp) {
  if (!u.open) return 0;
  int e = 0;
  if (u.access == Access::Sequential) e = flush_unit(u);
  if (u.console) {
    reset_to_console(u, unit);
    return e;
  }
  int ec = env().close(u.fd);
  if (ec != 0) write_failure(u, ec);
  if (e == 0) e = ec;
  std::string to_remove;
  if (!u.scratch_path.empty()) {
    to_remove = u.scratch_path;
  } else if (disp == Disposition::Delete) {
    to_remove = u.open_path;
  } else if ((ec != 0 || (u.failed && u.access == Access::Sequential)) && removable_output(u)) {
    // An output that lost bytes is not left looking complete (a direct
    // file may still have its failed records written again).
    const bool gone = remove_output_file(u);
    if (u.id.regular && !is_temporary(u.open_path))
      (gone ? table().removed : table().unremoved).push_back(u.name);
  }
  if (!to_remove.empty()) {
    int er = env().remove(to_remove);
    if (e == 0 && er != ENOENT) e = er;
  }
  reset_to_console(u, unit);
  return e;
}

int open_scratch(Unit& u, int unit) {
  const char* dir = std::getenv("TMPDIR");
  std::string base = (dir != nullptr && *dir != '\0') ? dir : "/tmp";
  static std::atomic<unsigned> counter{0};
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    char tail[96];
    std::snprintf(tail, sizeof tail, "/keldar-scratch-%ld-%d-%u", static_cast<long>(::getpid()),
                  unit, ++counter);
    const std::string path = base + tail;
    e = env().open(path, OpenMode::Create, u.fd);
    if (e == 0) {
      u.open_path = path;
      // Removed at once, so a scratch file never outlives the program; if
      // that fails it is removed at close.
      if (env().remove(path) != 0) {
        u.scratch_path = path;
      } else {
        u.open_path.clear();  // the name may be taken by another file now
      }
    }
  }
  return e;
}

int open_named(int unit, std::string_view name, const OpenSpec& how, bool implicit) {
  if (!valid_unit(unit)) return kErrBadUnit;
  const bool direct = how.access == Access::Direct;
  if (direct && (how.recl <= 0 || how.form != Form::Unformatted)) return kErrBadSpec;
  if (!direct && how.form != Form::Formatted) return kErrBadSpec;
  if (how.read_only && how.status != FileStatus::Old) return kErrBadSpec;
  const bool scratch = how.status == FileStatus::Scratch;
  if (!scratch && (name.empty() || name.find('\0') != std::string_view::npos)) return kErrBadName;
  const bool output =
      !scratch && (how.status == FileStatus::New || how.status == FileStatus::Unknown);

  Table& t = table();
  Unit& u = t.u[unit];
  std::string full;
  const std::string path(name);
  if (!scratch) {
    if (env().full_name(path, full) != 0) full = path;
    for (int k = 1; k <= kMaxUnit; ++k) {
      const Unit& o = t.u[k];
      if (k == unit || !o.open || o.console || o.full_name != full) continue;
      if (!output) return kErrInUse;
      report_refusal(unit, path, same_as_text(o.name, path, "which this run has open"));
      return kErrInUse;
    }
    // The file of an implicit unit, refused by its name before it exists.
    for (int k = 1; output && k <= kMaxUnit; ++k) {
      if (!t.reserved[k] || k == unit) continue;
      std::string implicit_full;
      if (int e = env().full_name(fort_name(k), implicit_full)) return e;
      if (implicit_full != full) continue;
      report_refusal(unit, path,
                     same_as_text(fort_name(k), path, "which this run writes by itself"));
      return kErrSameFile;
    }
  }
  // Connecting a connected unit closes it first.
  if (u.open) {
    int e = close_unit(u, unit, Disposition::Keep);
    if (e != 0) return e;
  }

  Unit n;
  n.access = how.access;
  n.form = how.form;
  n.recl = direct ? how.recl : 0;
  int e = 0;
  if (scratch) {
    e = open_scratch(n, unit);
    if (e != 0) return e;
  } else {
    bool present = false;
    switch (how.status) {
      case FileStatus::Old:
        if (how.read_only) {
          e = env().open(path, OpenMode::Read, n.fd);
          if (!direct) n.write_refused = EBADF;
          break;
        }
        e = env().open(path, OpenMode::Update, n.fd);
        if (e == EACCES || e == EROFS) {
          n.write_refused = e;
          e = env().open(path, OpenMode::Read, n.fd);
        }
        if (!direct) n.truncate_on_write = true;
        break;
      case FileStatus::New:
        e = env().open(path, OpenMode::Create, n.fd);
        n.touched = true;
        break;
      case FileStatus::Unknown:
        // An existing file is opened without being cut: it is cut only
        // after the checks below, by its first write or by unit_empty.
        e = env().exists(path, present);
        if (e == 0 && present) {
          e = env().open(path, OpenMode::Update, n.fd);
          if (!direct && (e == EACCES || e == EROFS)) {
            n.write_refused = e;
            e = env().open(path, OpenMode::Read, n.fd);
          }
          if (!direct) n.truncate_on_write = true;
        } else if (e == 0) {
          e = env().open(path, OpenMode::CreateOrOpen, n.fd);
          n.touched = true;
        }
        break;
      case FileStatus::Scratch: break;
    }
    if (e != 0) {
      note_failure("cannot open " + path + ": " + reason_text(e));
      return e;
    }
    e = env().file_id(n.fd, n.id);
    if (e == 0 && output && n.id.regular) {
      std::string why;
      e = check_output(t, unit, path, n, why);
      if (e != 0 && !why.empty()) {
        env().close(n.fd);
        report_refusal(unit, path, why);
        return e;
      }
    }
    if (e != 0) {
      env().close(n.fd);
      note_failure("cannot open " + path + ": " + reason_text(e));
      return e;
    }
    n.name = path;
    n.output = output;
    n.implicit = implicit;
    if (env().full_name(path, full) != 0) full = path;
    // Kept absolute, so that a later change of directory does not redirect
    // the reopen before the first write or the removal at close.
    n.open_path = full;
    n.full_name = full;
    if (output) note_output(full);
    if (output && t.grouping && n.id.exists) t.group.push_back({n.id, path, full});
  }
  n.open = true;
  n.next_rec = 1;
  u = std::move(n);
  return 0;
}

}  // namespace

int unit_open(int unit, std::string_view name, const OpenSpec& how) {
  return open_named(unit, name, how, false);
}

int unit_empty(int unit) {
  if (!valid_unit(unit)) return kErrBadUnit;
  Unit& u = table().u[unit];
  if (!u.open || u.console) return kErrNotOpen;
  if (u.access != Access::Direct) return kErrWrongMode;
  const int e = cut_file(u, 0);
  if (e == 0) u.next_rec = 1;
  if (e != 0) write_failure(u, e);
  return e;
}

int unit_close(int unit, Disposition disp) {
  if (!valid_unit(unit)) return kErrBadUnit;
  Table& t = table();
  Unit& u = t.u[unit];
  if (!u.open) {
    const int e = t.implicit_error[unit];
    t.implicit_error[unit] = 0;
    return e;
  }
  return close_unit(u, unit, disp);
}

bool unit_is_open(int unit) {
  if (!valid_unit(unit)) return false;
  return table().u[unit].open;
}

void unit_close_all() {
  Table& t = table();
  for (int k = 1; k <= kMaxUnit; ++k) {
    t.implicit_error[k] = 0;
    Unit& u = t.u[k];
    if (!u.open) continue;
    const std::string name = u.console ? std::string("standard output") : u.name;
    const int e = close_unit(u, k, Disposition::Keep);
    if (e != 0 && e != kIoEnd) {
      char msg[512];
      const int n = std::snprintf(msg, sizeof msg, "%s: error writing unit %d (%s): %s\n",
                                  std::string(program_name()).c_str(), k, name.c_str(),
                                  e < 9000 ? std::strerror(e) : "I/O error");
      if (n > 0)
        env().write_stderr(msg, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof msg - 1));
    }
  }
}

int unit_flush(int unit) {
  if (!valid_unit(unit)) return kErrBadUnit;
  Table& t = table();
  Unit& u = t.u[unit];
  if (!u.open) return t.implicit_error[unit];
  if (u.access != Access::Sequential) return 0;
  return flush_unit(u);
}

namespace {

// The unit for a sequential write, connecting fort.N on first use.
int writable_unit(int unit, Unit*& out) {
  out = nullptr;
  if (!valid_unit(unit)) return kErrBadUnit;
  check_interrupt();
  Table& t = table();
  Unit& u = t.u[unit];
  if (!u.open && message_route() != MessageRoute::Files) {
    // Routed messages: the unit writes where the console output goes.
    u = Unit{};
    u.open = true;
    u.console = true;
  }
  if (!u.open) {
    // A refused or failed fort.N stays so until the unit is closed: its
    // writes are lost, and the close reports it.
    if (t.implicit_error[unit] != 0) return t.implicit_error[unit];
    OpenSpec s;
    s.status = FileStatus::Unknown;
    if (int e = open_named(unit, fort_name(unit), s, true)) {
      t.implicit_error[unit] = e;
      return e;
    }
  }
  if (u.access != Access::Sequential) return kErrWrongMode;
  if (unit == kConsoleIn && u.console) return kErrWrongMode;
  if (u.write_refused != 0) {
    // The file was opened for reading only: the write fails here, not at
    // the close, and the file keeps its bytes.
    write_failure(u, u.write_refused);
    return u.write_refused;
  }
  u.touched = true;
  if (int e = prepare_sequential_write(u)) return e;
  // Read-ahead is void once the file is written.
  u.in_pos = u.in_len = 0;
  out = &u;
  return 0;
}

}  // namespace

namespace {

// Routed messages are passed on at once, so that they keep their order
// with the program's own lines on standard error.
int pass_on_routed(Unit& u) {
  if (!u.console || message_route() == MessageRoute::Files) return 0;
  return flush_unit(u);
}

}  // namespace

int unit_write(int unit, std::string_view text, bool end_record) {
  Unit* u = nullptr;
  if (int e = writable_unit(unit, u)) return e;
  if (u->console || u->implicit) detail::note_message(text);
  if (int e = append_out(*u, text.data(), text.size())) return e;
  if (end_record) {
    if (int e = append_out(*u, "\n", 1)) return e;
  }
  return pass_on_routed(*u);
}

int unit_write_raw(int unit, const char* data, std::size_t n) {
  Unit* u = nullptr;
  if (int e = writable_unit(unit, u)) return e;
  if (u->console || u->implicit) detail::note_message(std::string_view(data, n));
  if (int e = append_out(*u, data, n)) return e;
  return pass_on_routed(*u);
}

namespace {
// The line of write(), one in each context: reused, no allocation per line
// once grown.
struct LineBuffer {
  std::string text;
};
}  // namespace

int write(int unit, std::string_view layout, std::initializer_list<Arg> items) {
  std::string& buf = current_context().part<LineBuffer>().text;
  bool open = false;
  const int rc = format(buf, layout, items, &open);
  const int e = unit_write(unit, buf, !open);
  return e != 0 ? e : rc;
}

int unit_read_line(int unit, std::string& line) {
  line.clear();
  if (!valid_unit(unit)) return kErrBadUnit;
  check_interrupt();
  Table& t = table();
  Unit& u = t.u[unit];
  if (!u.open) return kErrNotOpen;
  if (u.access != Access::Sequential) return kErrWrongMode;
  if (u.console) {
    if (unit != kConsoleIn) return kErrWrongMode;
    // A prompt must be seen before the wait, and the log must be complete
    // while the program waits (a signal may end it there). A failed flush
    // is kept by its unit and reported by its next write or its close.
    for (int k = 1; k <= kMaxUnit; ++k) {
      Unit& o = t.u[k];
      if (o.open && o.access == Access::Sequential && o.out_used > 0) flush_unit(o);
    }
    bool eof = false;
    const int e = env().read_line(line, eof);
    // A signal during the wait ends the program: the read is not retried.
    check_interrupt();
    if (e != 0) return e;
    return eof ? kIoEnd : 0;
  }
  if (u.sticky != 0) return u.sticky;
  if (int e = flush_unit(u)) return e;
  if (!u.in) u.in = std::make_unique<char[]>(kInBufSize);
  bool any = false;
  for (;;) {
    if (u.in_pos < u.in_len) {
      const char* start = u.in.get() + u.in_pos;
      const std::size_t avail = u.in_len - u.in_pos;
      const void* nl = std::memchr(start, '\n', avail);
      if (nl != nullptr) {
        const std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nl) - start);
        line.append(start, n);
        u.in_pos += n + 1;
        u.pos += static_cast<std::int64_t>(n + 1);
        return 0;
      }
      line.append(start, avail);
      u.in_pos = u.in_len;
      u.pos += static_cast<std::int64_t>(avail);
      any = true;
    }
    std::size_t got = 0;
    if (int e = env().pread(u.fd, u.in.get(), kInBufSize, u.pos, got)) return e;
    u.in_pos = 0;
    u.in_len = got;
    if (got == 0) return any ? 0 : kIoEnd;
  }
}

// ---------------------------------------------------------------------------
// Direct access

namespace {

int direct_unit(int unit, std::int64_t rec, Unit*& out) {
  out = nullptr;
  if (!valid_unit(unit)) return kErrBadUnit;
  check_interrupt();
  Unit& u = table().u[unit];
  if (!u.open) return kErrNotOpen;
  if (u.access != Access::Direct) return kErrWrongMode;
  if (rec < 1 || rec > std::numeric_limits<std::int64_t>::max() / u.recl) return kErrNoRecord;
  out = &u;
  return 0;
}

unsigned char* record_buffer(Unit& u) {
  if (!u.rec) u.rec.reset(new (std::nothrow) unsigned char[static_cast<std::size_t>(u.recl)]);
  return u.rec.get();
}

// Byte offset of record `rec` (callers have checked that it fits).
std::int64_t rec_offset(const Unit& u, std::int64_t rec) {
  return (rec - 1) * static_cast<std::int64_t>(u.recl);
}

}  // namespace

int unit_write_rec(int unit, std::int64_t rec, const void* data, std::size_t nbytes) {
  Unit* u = nullptr;
  if (int e = direct_unit(unit, rec, u)) return e;
  const auto recl = static_cast<std::size_t>(u->recl);
  if (nbytes > recl) return kErrRecTooLong;
  u->touched = true;
  const void* src = data;
  if (nbytes < recl) {
    unsigned char* b = record_buffer(*u);
    if (b == nullptr) return ENOMEM;
    if (nbytes > 0) std::memcpy(b, data, nbytes);
    std::memset(b + nbytes, 0, recl - nbytes);
    src = b;
  }
  if (int e = env().pwrite(u->fd, src, recl, rec_offset(*u, rec))) {
    write_failure(*u, e);
    return e;
  }
  u->next_rec = rec + 1;
  return 0;
}

int unit_read_rec(int unit, std::int64_t rec, void* data, std::size_t nbytes) {
  std::int64_t failed = 0;
  Unit* u = nullptr;
  if (int e = direct_unit(unit, rec, u)) return e;
  if (nbytes > static_cast<std::size_t>(u->recl)) return kErrRecTooLong;
  return unit_read_recs(unit, rec, data, nbytes, failed);
}

int unit_write_recs(int unit, std::int64_t rec, const void* data, std::size_t nbytes,
                    std::int64_t& failed_rec) {
  failed_rec = rec;
  Unit* u = nullptr;
  if (int e = direct_unit(unit, rec, u)) return e;
  const auto recl = static_cast<std::size_t>(u->recl);
  const std::size_t full = nbytes / recl;
  const std::size_t rest = nbytes % recl;
  const std::size_t nrec = full + (rest != 0 || nbytes == 0 ? 1 : 0);
  if (static_cast<std::uint64_t>(nrec) >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / u->recl - (rec - 1)))
    return kErrNoRecord;
  u->touched = true;
  const auto* p = static_cast<const unsigned char*>(data);
  if (full > 0) {
    if (int e = env().pwrite(u->fd, p, full * recl, rec_offset(*u, rec))) {
      write_failure(*u, e);
      return e;
    }
    u->next_rec = rec + static_cast<std::int64_t>(full);
  }
  if (rest != 0 || nbytes == 0) {
    const std::int64_t last = rec + static_cast<std::int64_t>(full);
    failed_rec = last;
    unsigned char* b = record_buffer(*u);
    if (b == nullptr) return ENOMEM;
    if (rest > 0) std::memcpy(b, p + full * recl, rest);
    std::memset(b + rest, 0, recl - rest);
    if (int e = env().pwrite(u->fd, b, recl, rec_offset(*u, last))) {
      write_failure(*u, e);
      return e;
    }
    u->next_rec = last + 1;
  }
  failed_rec = 0;
  return 0;
}

int unit_read_recs(int unit, std::int64_t rec, void* data, std::size_t nbytes,
                   std::int64_t& failed_rec) {
  failed_rec = rec;
  Unit* u = nullptr;
  if (int e = direct_unit(unit, rec, u)) return e;
  const auto recl = static_cast<std::size_t>(u->recl);
  const std::size_t nrec = nbytes / recl + (nbytes % recl != 0 ? 1 : 0);
  if (static_cast<std::uint64_t>(nrec) >
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / u->recl - (rec - 1)))
    return kErrNoRecord;
  auto* p = static_cast<unsigned char*>(data);
  if (nbytes == 0) {
    // Nothing to move; the record must still exist.
    unsigned char one;
    std::size_t got = 0;
    if (int e = env().pread(u->fd, &one, 1, rec_offset(*u, rec), got)) return e;
    if (got == 0) return kErrNoRecord;
    u->next_rec = rec + 1;
    failed_rec = 0;
    return 0;
  }
  std::size_t got = 0;
  if (int e = env().pread(u->fd, p, nbytes, rec_offset(*u, rec), got)) return e;
  if (got < nbytes) {
    // Records wholly behind the end of the file do not exist; a record cut
    // short by the end of the file reads as zeros behind its last byte. The
    // room for missing records is not touched: its size is the caller's
    // claim, not what the file holds.
    const std::size_t whole = got / recl;
    std::size_t ok_end = whole * recl;
    if (got % recl != 0) ok_end = std::min(nbytes, (whole + 1) * recl);
    std::memset(p + got, 0, ok_end - got);
    if (ok_end < nbytes) {
      const std::int64_t first_missing =
          rec + static_cast<std::int64_t>(whole) + (got % recl != 0 ? 1 : 0);
      failed_rec = first_missing;
      u->next_rec = first_missing;
      return kErrNoRecord;
    }
  }
  u->next_rec = rec + static_cast<std::int64_t>(nrec);
  failed_rec = 0;
  return 0;
}

int unit_size(int unit, std::int64_t& bytes) {
  bytes = 0;
  if (!valid_unit(unit)) return kErrBadUnit;
  const Unit& u = table().u[unit];
  if (!u.open || u.console) return kErrNotOpen;
  return env().file_size(u.fd, bytes);
}

// ---------------------------------------------------------------------------

namespace {

void fill_inquiry(const Unit& u, int unit, Inquiry& out) {
  out.opened = true;
  out.unit = unit;
  out.access = u.access;
  out.form = u.form;
  out.recl = u.access == Access::Direct ? u.recl : 0;
  out.next_rec = u.access == Access::Direct ? u.next_rec : 0;
  out.name = u.full_name;
}

}  // namespace

int inquire_unit(int unit, Inquiry& out) {
  out = Inquiry{};
  if (!valid_unit(unit)) return 0;
  out.exists = true;
  const Unit& u = table().u[unit];
  if (u.open) fill_inquiry(u, unit, out);
  return 0;
}

int inquire_file(std::string_view name, Inquiry& out) {
  out = Inquiry{};
  if (name.empty() || name.find('\0') != std::string_view::npos) return kErrBadName;
  const std::string path(name);
  bool present = false;
  if (int e = env().exists(path, present)) return e;
  out.exists = present;
  std::string full;
  if (int e = env().full_name(path, full)) {
    if (present) return e;
    full.clear();
  }
  out.name = full;
  if (full.empty()) return 0;
  Table& t = table();
  for (int k = 1; k <= kMaxUnit; ++k) {
    const Unit& u = t.u[k];
    if (u.open && !u.console && u.full_name == full) {
      fill_inquiry(u, k, out);
      break;
    }
  }
  return 0;
}

}  // namespace keldar::plat
