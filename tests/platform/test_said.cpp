// What the routines said about a failure, recorded as they write their
// messages: frames are no detail, the first banner names the routine, and
// each context keeps its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/context.h"
#include "platform/said.h"
#include "platform/units.h"

namespace keldar::plat {
namespace {

// One message as a routine writes it: framed (a banner or a trailer) or
// not, on a unit written without a name.
struct Write {
  bool framed;
  std::string banner, text;
};

TEST(Said, TheFirstDetailAndTheFirstBanner) {
  struct Case {
    std::vector<Write> writes;
    std::string routine, detail;
  } cases[] = {
      {{}, "", ""},
      // Inner routines write first: their banner names the routine.
      {{{true, "*** ERROR IN ARREC1 ***", "\n  *** ERROR IN ARREC1 ***"},
        {false, "", "     Error During Recallin   Array:  KELDAR   "},
        {true, "*** ERROR IN Keldar20   ***", "\n  *** ERROR IN Keldar20   ***"}},
       "ARREC1",
       "Error During Recallin Array: KELDAR"},
      // Blank lines and frames are passed over, within a write too; the
      // first line that says something is the detail, stars cut.
      {{{true, "", "\n *** Error return from RFFNFP"},
        {false, "", "\n\n   \n *** Times are not finite and rising at step 7 ***\nsecond"},
        {false, "", "later"}},
       "",
       "Times are not finite and rising at step 7"},
      {{{false, "", "\t ILLEGAL PARAMETER VALUE:nKeldar           -1\r"},
        {true, "*** ERROR IN Keldar20   ***", "\n  *** ERROR IN Keldar20   ***"}},
       "Keldar20",
       "ILLEGAL PARAMETER VALUE:nKeldar -1"},
  };
  for (const Case& c : cases) {
    Context context;
    ContextScope in(context);
    set_message_route(MessageRoute::Discard);
    for (const Write& w : c.writes) {
      if (w.framed) {
        Framing frame(w.banner);
        unit_write(17, w.text);
      } else {
        unit_write(17, w.text);
      }
    }
    EXPECT_EQ(said().routine, c.routine);
    EXPECT_EQ(said().detail, c.detail);
    EXPECT_FALSE(said().too_large);
    forget_said();
    EXPECT_EQ(said().detail, "");
  }
}

// Outputs are no messages; each context records its own.
TEST(Said, OnlyMessagesOfTheContext) {
  Context a, b;
  {
    ContextScope in(a);
    set_message_route(MessageRoute::Discard);
    note_too_large();
    unit_write(6, "from a");
  }
  {
    ContextScope in(b);
    set_message_route(MessageRoute::Discard);
    EXPECT_EQ(said().detail, "");
    EXPECT_FALSE(said().too_large);
  }
  ContextScope in(a);
  EXPECT_EQ(said().detail, "from a");
  EXPECT_TRUE(said().too_large);
}

}  // namespace
}  // namespace keldar::plat
