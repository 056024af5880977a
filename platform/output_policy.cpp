#include "platform/output_policy.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/outputs.h"
#include "platform/units.h"
#include "platform/units_internal.h"

namespace keldar::plat {

using namespace detail;

namespace detail {

// A write, cut or close of `u` failed with `e`: the file is not complete.
// The first such failure of an operation is its note, unless the unit is
// the console or the log (whose loss the program reports by itself).
void write_failure(Unit& u, int e) {
  if (u.console) return;
  u.failed = true;
  Table& t = table();
  if (valid_unit(t.log_unit) && &u == &t.u[t.log_unit]) return;
  t.write_failed = true;
  note_failure("cannot write " + u.name + ": " + reason_text(e));
}

// Removes the file of an unfinished output whose descriptor is closed,
// when its name still leads to it.
bool remove_output_file(const Unit& u) {
  FileId now;
  const bool same = u.id.regular && env().path_id(u.open_path, now) == 0 && now.same_as(u.id);
  return same && env().remove(u.open_path) == 0;
}

// An output that the end of a failed operation or an interruption removes
// when it is not finished: created, cut or written (a file of this run's
// own, fort.N, is never removed).
bool removable_output(const Unit& u) {
  return u.open && !u.console && u.output && !u.implicit && u.touched;
}

void add_name(std::string& list, const std::string& name) {
  list += (list.empty() ? "" : ", ") + name;
}

// A refused output: one line naming it on the log unit, or on standard
// error when the refused file is the log itself, no log unit is set or the
// log cannot take the line.
void report_refusal(int unit, const std::string& name, const std::string& why) {
  bool& reporting = units().reporting;
  const std::string text = name + " " + why;
  Table& t = table();
  const bool first = t.note.empty();
  note_failure("output file refused: " + text);
  const int log = t.log_unit;
  if (!reporting && valid_unit(log) && unit != log) {
    reporting = true;
    const int rc = unit_write(log, "  *** Output file refused: " + text);
    reporting = false;
    if (rc == 0) return;
  }
  if (first) t.note_shown = true;
  const std::string line = std::string(program_name()) + ": output file refused: " + text + "\n";
  env().write_stderr(line.data(), line.size());
}

std::string same_as_text(const std::string& other, const std::string& name,
                         std::string_view which) {
  if (other == name) return "is a file " + std::string(which);
  return "is the same file as " + other + ", " + std::string(which);
}

// Why an output just opened (n, identified, not yet locked) must not be
// written: 0, or the refusal's code with `why` set, or the system's code
// of a check that failed (why empty). Takes the lock last.
using GroupOutput = Table::GroupOutput;

int check_output(const Table& t, int unit, const std::string& path, const Unit& n,
                 std::string& why) {
  why.clear();
  for (int k = 1; k <= kMaxUnit; ++k) {
    const Unit& o = t.u[k];
    if (k == unit || !o.open || o.console || !n.id.same_as(o.id)) continue;
    why = same_as_text(o.name, path, "which this run has open");
    return kErrInUse;
  }
  for (const GroupOutput& g : t.group) {
    if (!n.id.same_as(g.id)) continue;
    // A file removed since (an unfinished output) may have passed its
    // identity on to a new one: only a file still standing counts.
    FileId now;
    if (int e = env().path_id(g.full_name, now)) return e;
    if (!now.same_as(g.id)) continue;
    why = same_as_text(g.name, path, "which this operation writes");
    return kErrSameFile;
  }
  static const char* const kStreams[] = {"input", "output", "error"};
  for (int fd = 0; fd <= 2; ++fd) {
    FileId sid;
    if (env().file_id(fd, sid) != 0 || !sid.regular || !sid.same_as(n.id)) continue;
    why = std::string("is the same file as the standard ") + kStreams[fd] + " of this run";
    return kErrSameFile;
  }
  for (int k = 1; k <= kMaxUnit; ++k) {
    if (!t.reserved[k] || k == unit) continue;
    FileId fid;
    if (int e = env().path_id(fort_name(k), fid)) return e;
    if (!fid.same_as(n.id)) continue;
    why = same_as_text(fort_name(k), path, "which this run writes by itself");
    return kErrSameFile;
  }
  const int e = env().lock(n.fd);
  if (e == EWOULDBLOCK) {
    why = "is locked by another run";
    return kErrLocked;
  }
  // A file system without locks: the output goes on without one.
  if (e == ENOTSUP || e == EOPNOTSUPP || e == ENOLCK) return 0;
  return e;
}

// Closes and removes the unfinished outputs still connected, adding their
// names to `removed` or, when a name could not be removed, to `kept`.
void drop_unfinished_outputs(std::string& removed, std::string& kept) {
  Table& t = table();
  for (int k = 1; k <= kMaxUnit; ++k) {
    Unit& u = t.u[k];
    if (!removable_output(u)) continue;
    // The pending output is dropped with the file; a name that leads to
    // another file by now is left alone.
    u.out_used = 0;
    env().close(u.fd);
    const bool gone = remove_output_file(u);
    // A registered temporary is named by the output it stands for.
    if (u.id.regular && !is_temporary(u.open_path)) add_name(gone ? removed : kept, u.name);
    reset_to_console(u, k);
  }
}

}  // namespace detail

void begin_output_group() {
  Table& t = table();
  t.grouping = true;
  t.group.clear();
  t.note.clear();
  t.note_shown = false;
  t.write_failed = false;
  t.removed.clear();
  t.unremoved.clear();
}

void end_output_group() {
  table().grouping = false;
  table().group.clear();
}

void reserve_implicit_unit(int unit) {
  if (valid_unit(unit)) table().reserved[unit] = true;
}

void set_log_unit(int unit) { table().log_unit = unit; }

void report_refused_output(std::string_view name, std::string_view why) {
  report_refusal(0, std::string(name), std::string(why));
}

std::string reason_text(int code) {
  if (code == kErrLocked) return "the file is locked by another run";
  if (code == kErrSameFile || code == kErrInUse) return "the file is another file of this run";
  if (code > 0 && code < 9000) return std::strerror(code);
  return "I/O error";
}

void note_failure(std::string_view text) {
  Table& t = table();
  if (!t.note.empty()) return;
  t.note = std::string(text);
  t.note_shown = false;
}

const std::string& failure_note() { return table().note; }

void show_failure_note() {
  Table& t = table();
  if (t.note.empty() || t.note_shown || message_route() != MessageRoute::Files) return;
  t.note_shown = true;
  stderr_line(std::string(program_name()) + ": " + t.note);
}

void remove_unfinished_outputs() {
  Table& t = table();
  if (!t.write_failed) return;
  std::string removed, kept;
  for (const std::string& name : t.removed) add_name(removed, name);
  for (const std::string& name : t.unremoved) add_name(kept, name);
  t.removed.clear();
  t.unremoved.clear();
  drop_unfinished_outputs(removed, kept);
  if (removed.empty() && kept.empty()) return;
  std::string line;
  if (removed.empty()) {
    line = "  *** Could not remove the unfinished " + kept;
  } else {
    line = "  *** Removed the unfinished " + removed;
    if (!kept.empty()) line += "; could not remove the unfinished " + kept;
  }
  const int log = t.log_unit;
  if (valid_unit(log) && unit_write(log, line) == 0 && unit_flush(log) == 0) return;
  // The log cannot take it: standard error says which, after the reason.
  show_failure_note();
  std::string text = std::string(program_name()) + ": ";
  if (removed.empty()) {
    text += "could not remove the unfinished " + kept;
  } else {
    text += "removed the unfinished " + removed;
    if (!kept.empty()) text += "; could not remove the unfinished " + kept;
  }
  stderr_line(text);
}

}  // namespace keldar::plat
