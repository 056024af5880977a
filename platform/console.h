// The console and the end of the program: the lines the program writes on
// standard error itself and the name that starts them, where the console
// output and the units written without a name go (the message route),
// the data a companion program writes on standard output, and how the
// program ends (stop_program, its exit hook, the end after an
// interruption). Like the units (units.h), all of it belongs to the
// current context (context.h).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace keldar::plat {

// Writes `line` and a line end on standard error, after flushing unit 6 so
// that the console output written before it comes first. The program's
// lines there start with its name ("keldar: ") and say what went wrong and
// where its messages are; they never replace output of the units.
void stderr_line(std::string_view line);
// stderr_line of "<program>: <text>", the program's name (program_name)
// first.
void program_line(std::string_view text);

// The name that starts the lines the platform writes on standard error
// itself (refused outputs, interruptions, failed closes): "keldar" unless
// a companion program sets its own.
void set_program_name(std::string_view name);
std::string_view program_name();

// Where the program's messages go: the console output (unit 6) and every
// unit written before it is connected by name. Files, the default: unit 6
// on standard output, such a unit on a new file fort.N. StandardError: all
// of them on standard error, line by line as they are written, and no
// fort.N is ever created. Discard: nowhere, and no fort.N either. Units
// connected by name are not affected. In the two routes other than Files
// the routed text is also kept in memory (its first kKeptMessageBytes
// since the last clear), so that a program can say in one line what went
// wrong; unit 6 then no longer writes standard output (see stdout_write).
enum class MessageRoute { Files, StandardError, Discard };
void set_message_route(MessageRoute route);
MessageRoute message_route();
constexpr std::size_t kKeptMessageBytes = 64 * 1024;
// The routed text kept since the last clear_kept_messages.
const std::string& kept_messages();
void clear_kept_messages();

// Writes data on standard output directly (the data a companion program
// was asked for, while unit 6 is routed elsewhere). Looks for a recorded
// interruption first, as every unit transfer does. Returns 0 or the
// system's code.
int stdout_write(const char* data, std::size_t n);

// Ends the program: closes every unit (so nothing written is lost) and
// leaves with `status` through the exit hook (std::exit by default; the
// fuzz targets and tests install their own, which must not return). In a
// context of its own it ends only the call: through that context's exit
// hook, or by throwing StopRequest{status} (context.h) when it has none.
[[noreturn]] void stop_program(int status);
using ExitHook = void (*)(int status);
ExitHook set_exit_hook(ExitHook hook);

// Ends the program when a signal was recorded (interrupt.h); every unit
// transfer and every wait for console input calls it first. The outputs
// still connected that were created, cut or written are removed (they are
// unfinished: an output is complete once it is closed), a line naming
// them goes to the log unit, every unit is flushed and closed, one line
// "keldar: interrupted by <signal>..." goes to standard error, and the
// signal is raised again with its default action. With an exit hook set,
// the hook gets 128 + the signal's number instead of the signal. The
// temporary outputs registered with outputs.h are removed as well. In a
// context of its own the call ends as stop_program(128 + signal) ends it,
// and the signal stays recorded (every other context ends its call at its
// next transfer too) until the program clears it (interrupt.h).
void check_interrupt();

}  // namespace keldar::plat
