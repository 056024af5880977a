// What the routines say about a failure, recorded as they write it.
//
// A routine that fails writes its messages on a message unit (the console,
// or a unit written without a name: the log); where they go is the
// message route's affair (units.h). Beside them the current context
// (context.h) keeps what a program needs to say in one line why a call
// failed, as the routines write it: the routine of the first banner, the
// first line of the first message that frames nothing, and whether a
// routine refused a size. The writers of the frames say what they write
// is one (a Framing in scope); every other message is detail. Nothing is
// read back from the messages' text.
#pragma once

#include <string>
#include <string_view>

namespace keldar::plat {

struct Said {
  // The routine of the first banner ("ARREC1" of "*** ERROR IN ARREC1
  // ***"); "" when none was written.
  std::string routine;
  // The first line of the first message that is no frame, as a one-line
  // report shows it: blanks and asterisks at its ends cut, each run of
  // blanks one blank; "" when none.
  std::string detail;
  // A routine refused a table or an array beyond what it can hold.
  bool too_large = false;
};

// What the routines of the current context said since forget_said (or
// since the context was made).
const Said& said();
void forget_said();

// While a Framing is alive on a thread, what the routines of the current
// context write on message units frames a failure (a banner, a trailer
// naming the routines a failure passed through, the header of a report)
// and is not its detail. `banner` is a routine's whole banner ("*** ERROR
// IN Keldar20   ***"): the first one gives Said::routine. Framings nest.
class Framing {
 public:
  explicit Framing(std::string_view banner = {});
  ~Framing();
  Framing(const Framing&) = delete;
  Framing& operator=(const Framing&) = delete;
};

// Notes that a routine refused a size (Said::too_large).
void note_too_large();

namespace detail {
// The unit layer hands over each message it writes (one write call: one
// or more lines).
void note_message(std::string_view text);
}  // namespace detail

}  // namespace keldar::plat
