// Which files a run may write as its outputs, and what a failed operation
// leaves of them. unit_open (units.h) refuses an output that is a file of
// the run or locked by another run; the calls below set what that policy
// compares with (the reserved implicit units, the outputs of the current
// operation), which unit hears of refusals and removals, and keep the
// reason an operation failed. Like the units, all of it belongs to the
// current context (context.h).
#pragma once

#include <string>
#include <string_view>

namespace keldar::plat {

// Units whose fort.N no output may be (they are written without a name).
void reserve_implicit_unit(int unit);
// Between the two calls every output opened is remembered, closed or not:
// an output that is the same file as one of them is refused too
// (kErrSameFile), so that one operation never writes two of its outputs
// into one file through a link.
void begin_output_group();
void end_output_group();
// The unit that receives the lines about refused and removed outputs.
void set_log_unit(int unit);
// Reports an output refused before it was opened (`why` as "is locked by
// another run"), with the line unit_open writes for its refusals.
void report_refused_output(std::string_view name, std::string_view why);

// ---- Why an operation failed
//
// From begin_output_group on, the first failed file call is kept in words
// for standard error: "cannot open NAME: REASON" for an open, "cannot
// write NAME: REASON" for a write, cut or close (REASON the system's
// text, reason_text), or "output file refused: ..." for a refused output.
// A routine that refuses for a reason of its own notes it with
// note_failure. Only the first note of an operation counts. The log unit
// and the console are not noted: the program reports their loss itself.
void note_failure(std::string_view text);
// The note ("" when there is none).
const std::string& failure_note();
// Writes the note on standard error ("<program>: <note>"), once, when the
// messages go to files (the default route); otherwise nothing.
void show_failure_note();
// The text of a code that a unit call returns: the system's for its
// codes ("No space left on device"), a short one for those of units.h.
std::string reason_text(int code);
// For a failed operation: when a write, cut or close of an output other
// than the log failed since begin_output_group, its outputs that are not
// finished are removed, as after an interruption: those still connected
// that were created, cut or written (pending output dropped). An output
// whose write or close failed is removed by its close already. The
// removed ones (and any that could not be removed) are named in one line
// on the log unit, or on standard error when the log cannot take it.
// Outputs closed complete and files fort.N stay.
void remove_unfinished_outputs();

}  // namespace keldar::plat
