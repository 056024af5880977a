// Signals that ask the program to stop: SIGINT, SIGTERM and SIGHUP.
//
// The handler only records the signal (a sig_atomic_t). The file units
// look at the record at every transfer and at every wait for input, and
// end the program there (units.h, check_interrupt), so that no output is
// left behind that looks complete but is not. Interrupted reads of the
// console are not restarted. The record is the process's, one for every
// thread and context; the calls below may be made from any thread.
#pragma once

namespace keldar::plat {

// Installs the handler for SIGINT, SIGTERM and SIGHUP, without restarting
// interrupted calls. A signal that is ignored when the program starts
// (nohup, a background job) stays ignored.
void catch_interrupts();

// Records `sig` as the handler does; tests raise an interruption with it.
void note_interrupt(int sig);
// A descriptor that becomes readable once a signal has been recorded (-1
// before catch_interrupts): a wait for input watches it beside its own, so
// a signal that comes just before the wait is not missed.
int interrupt_fd();
// The recorded signal, 0 when none is pending.
int pending_interrupt();
void clear_interrupt();
// True for the first caller after a signal was recorded, false for every
// later one until clear_interrupt: readers on several threads that the
// signal ends say so once between them.
bool first_to_say_interrupt();

// "SIGINT", "SIGTERM", "SIGHUP", or "signal <n>".
const char* signal_name(int sig);

// Restores the default action of `sig` and raises it, so that the exit
// status tells which signal ended the program; never returns.
[[noreturn]] void die_by_signal(int sig);

}  // namespace keldar::plat
