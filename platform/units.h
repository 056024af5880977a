// File units: small integers that name open files, as every routine of the
// program addresses its files.
//
// Unit 5 reads standard input line by line and unit 6 writes standard
// output; they are always connected. Any other unit 1..kMaxUnit is connected
// to a named file by unit_open. A sequential write on a unit that is not
// connected first connects it to a new file "fort.N" in the working
// directory (the log file fort.17 and the diagnostics file fort.40 come
// about this way).
//
// The units, the log unit, the message route, the kept messages, the
// program name and the exit hook belong to the current context
// (context.h): every call below works on those of the context its thread
// uses now, and a run of the program has the default context's alone.
// So "a file of the run" below is one that the units of that context
// have connected. Beside the units: which outputs a run may write and
// what a failed one leaves (output_policy.h), and the console and the end
// of the program (console.h); this header includes both, as nearly every
// caller of the units uses them too.
//
// Every call returns 0 or a positive error code (an errno value from the
// operating system, or one of the codes below); sequential reads return
// kIoEnd at the end of the file. Sequential output is buffered per unit; a
// write error found when the buffer is flushed is kept and returned by that
// write and by every later write, flush and close of the unit, so a failed
// write is never lost.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/console.h"
#include "platform/fmt.h"
#include "platform/output_policy.h"

namespace keldar::plat {

constexpr int kMaxUnit = 99;

// The units of this system: the console, and the files for which the
// program fixes a unit.
constexpr int kConsoleIn = 5;
constexpr int kConsoleOut = 6;
constexpr int kUnitLog = 17;       // the log of printing and exporting (fort.17)
constexpr int kUnitDatabase = 22;  // the results database
constexpr int kUnitOutput = 32;    // the output file of a time history or an export
constexpr int kUnitGrid = 40;      // the time-grid diagnostics (fort.40)
constexpr int kUnitContents = 73;  // the Glimtra contents file and the Brimlo key file

constexpr int kIoEnd = -1;            // end of file on a sequential read
constexpr int kErrBadUnit = 9001;     // unit number outside 1..kMaxUnit
constexpr int kErrNotOpen = 9002;     // record transfer on a unit not connected
constexpr int kErrBadSpec = 9003;     // illegal record length or status/form combination
constexpr int kErrNoRecord = 9004;    // read of a record beyond the end of the file
constexpr int kErrWrongMode = 9005;   // record transfer on a sequential unit or vice versa
constexpr int kErrRecTooLong = 9006;  // transfer longer than the record length
constexpr int kErrBadName = 9007;     // empty file name or a name holding a zero byte
constexpr int kErrInUse = 9008;       // the file is already connected to another unit
constexpr int kErrSameFile =
    9009;                         // an output that is a standard stream or an implicit unit's file
constexpr int kErrLocked = 9010;  // an output file that another run holds locked

enum class FileStatus { Old, New, Unknown, Scratch };
enum class Access { Sequential, Direct };
enum class Form { Formatted, Unformatted };
enum class Disposition { Keep, Delete };

struct OpenSpec {
  FileStatus status = FileStatus::Unknown;
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;  // record length in bytes; required (> 0) for direct access
  // With status Old: the file is opened for reading only, so no write can
  // reach it (writes fail with the system's code). Any other status with
  // read_only is kErrBadSpec.
  bool read_only = false;
};

// Connects `unit` to the file `name` (taken as given: callers trim blanks).
// Old: must exist. New: must not exist. Unknown: created if missing; a
// sequential file is written from its start (emptied), a direct-access file
// keeps its records. Scratch: a new unnamed file, deleted at close (name is
// ignored). Connecting a unit that is already connected closes it first.
// An existing sequential file that may not be written (Old or Unknown;
// its permissions or a read-only medium) is connected for reading: every
// write then fails at once with that reason and the file keeps its bytes;
// so do the writes to a file opened read_only (EBADF).
//
// A file connected with status New or Unknown (and fort.N, connected by a
// write) is an output of this run. It is opened without being cut and
// refused, left as it was with the unit unconnected, when it is a file the
// run uses for something else: the file of a connected unit (kErrInUse, by
// name or by device and inode), standard input, output or error where they
// are regular files, or the file fort.N of a unit reserved with
// reserve_implicit_unit, whether or not that exists yet (kErrSameFile).
// Then it takes an advisory lock, held until the unit is closed; a lock
// held by another run refuses it too (kErrLocked), a file system without
// locks does not. Each refusal writes one line naming the file to the log
// unit (to standard error when the refused file is the log itself or no
// log unit is set). Devices, pipes and terminals are neither compared nor
// locked.
int unit_open(int unit, std::string_view name, const OpenSpec& how);
// Disconnects the unit (flushing pending output); Delete removes the file.
// An output that was created, cut or written and lost bytes (a write or
// cut of a sequential file failed, or the close itself) is removed, so
// that no file that looks complete is left; fort.N is kept. Closing a unit that is not connected does nothing and returns 0, or the
// error of a write that could not connect fort.N (so a message lost that
// way is not lost silently).
int unit_close(int unit, Disposition disp = Disposition::Keep);
// Cuts the file of a connected direct-access unit to no records: an
// output that must not keep the records of an earlier file. Devices that
// cannot be cut need no cut.
int unit_empty(int unit);
bool unit_is_open(int unit);
// Flushes and closes every connected unit (all exit paths call this).
void unit_close_all();
// Writes the unit's pending output; 0 or the unit's first write error. For
// a unit not connected: the error of a write that could not connect
// fort.N (0 when none).
int unit_flush(int unit);

// Sequential formatted: writes one record (a line) holding `text`; with
// end_record false the line is left open (prompts). `text` must not contain
// line feeds except where a caller deliberately writes several lines.
int unit_write(int unit, std::string_view text, bool end_record = true);
// Appends raw bytes (whole lines with their '\n') to the unit's buffer: the
// fast path for writing many formatted lines built in a caller's buffer.
int unit_write_raw(int unit, const char* data, std::size_t n);
// Formats the items by the layout (fmt.h) and writes the lines to the
// unit: each line one record, the last left open when the layout ends
// with $. Returns 0, the unit's error code, or kErrBadLayout.
int write(int unit, std::string_view layout, std::initializer_list<Arg> items = {});
// Reads the next record (line) without its line end; kIoEnd at the end.
// Reading unit 5 flushes every unit first, so a prompt is seen before the
// wait and the log is complete while the program waits.
int unit_read_line(int unit, std::string& line);

// Direct access: record numbers count from 1. A transfer of fewer bytes
// than the record length writes zeros into the rest of the record; a read
// of fewer bytes takes the start of the record. Several consecutive records
// move with one system call: `data` holds nrec records of `recl` bytes. A
// read of records behind the end of the file fails with kErrNoRecord and
// leaves the part of `data` meant for them untouched (the last record, when
// the file ends inside it, reads as zeros behind the file's last byte).
int unit_write_rec(int unit, std::int64_t rec, const void* data, std::size_t nbytes);
int unit_read_rec(int unit, std::int64_t rec, void* data, std::size_t nbytes);
// Bulk transfer of `nbytes` from record `rec` on: the bytes fill consecutive
// records, the last one zero-filled behind the data on a write. On failure
// `failed_rec` names the first record not transferred.
int unit_write_recs(int unit, std::int64_t rec, const void* data, std::size_t nbytes,
                    std::int64_t& failed_rec);
int unit_read_recs(int unit, std::int64_t rec, void* data, std::size_t nbytes,
                   std::int64_t& failed_rec);
// The size in bytes of the file connected to `unit` now (kErrNotOpen when
// the unit is not connected to a file).
int unit_size(int unit, std::int64_t& bytes);

struct Inquiry {
  bool exists = false;
  bool opened = false;
  int unit = -1;  // -1 when not connected
  Access access = Access::Sequential;
  Form form = Form::Formatted;
  int recl = 0;               // direct access only
  std::int64_t next_rec = 0;  // direct access: last record transferred + 1
  std::string name;           // full name, empty when unknown
};
// By unit: exists means the unit number is valid. By name: exists means the
// file exists; opened/unit tell whether some unit has it connected.
int inquire_unit(int unit, Inquiry& out);
int inquire_file(std::string_view name, Inquiry& out);

}  // namespace keldar::plat
