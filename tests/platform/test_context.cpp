// Contexts: each holds its own parts, the installed one is what a thread's
// calls use, and a reader in a context of its own keeps its units, its
// messages and its end to itself, also on a thread of its own.
#include <atomic>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "open_settings.h"
#include "platform/context.h"
#include "platform/fmt.h"
#include "platform/interrupt.h"
#include "platform/threads.h"
#include "platform/units.h"
#include "support/capture.h"
#include "support/scratch.h"

namespace keldar::plat {
namespace {

using testsupport::file_exists;
using testsupport::read_file;
using testsupport::read_lines;
using testsupport::ScratchTest;

struct Counter {
  int n = 0;
};

TEST(Context, EachContextHasItsOwnPartsAndScopesNest) {
  Context a, b;
  const int in_default = ++current_context().part<Counter>().n;
  EXPECT_TRUE(in_default_context());
  {
    ContextScope in_a(a);
    EXPECT_EQ(&current_context(), &a);
    EXPECT_FALSE(in_default_context());
    EXPECT_EQ(++current_context().part<Counter>().n, 1);
    {
      ContextScope in_b(b);
      EXPECT_EQ(&current_context(), &b);
      EXPECT_EQ(current_context().part<Counter>().n, 0);
    }
    EXPECT_EQ(&current_context(), &a);
    EXPECT_EQ(++current_context().part<Counter>().n, 2);
  }
  EXPECT_TRUE(in_default_context());
  EXPECT_EQ(current_context().part<Counter>().n, in_default);
}

// Notes in `log` that the part ends, and whether its context was current.
struct Ending {
  std::vector<std::string>* log = nullptr;
  Context* owner = nullptr;
  std::string name;
  ~Ending() {
    if (log != nullptr) log->push_back(name + (&current_context() == owner ? " in" : " out"));
  }
};
struct First : Ending {};
struct Second : Ending {};

TEST(Context, PartsEndLastMadeFirstInTheirContext) {
  std::vector<std::string> log;
  {
    Context c;
    c.part<First>().log = &log;
    c.part<First>().owner = &c;
    c.part<First>().name = "first";
    c.part<Second>().log = &log;
    c.part<Second>().owner = &c;
    c.part<Second>().name = "second";
  }
  EXPECT_EQ(log, (std::vector<std::string>{"second in", "first in"}));
}

TEST(Context, WorkersRunInTheContextOfTheirGroup) {
  Context reader;
  for (Context* c : {&default_context(), &reader}) {
    ContextScope in(*c);
    WorkerGroup group(3);
    std::atomic<Context*> seen{nullptr};
    // Waited for without wait(), which would run a job not yet taken on
    // this thread: the job runs on a worker.
    const std::uint64_t job = group.start([&] { seen = &current_context(); });
    while (!group.finished(job)) std::this_thread::yield();
    EXPECT_EQ(seen.load(), c);
  }
}

class ContextUnits : public ScratchTest {};

TEST_F(ContextUnits, UnitsRouteAndNameBelongToTheContext) {
  {
    Context reader;
    {
      ContextScope in(reader);
      ASSERT_EQ(unit_open(30, "reader.txt", sequential()), 0);
      ASSERT_EQ(unit_write(30, "reader's line"), 0);
      set_message_route(MessageRoute::Discard);
      set_program_name("reader");
      ASSERT_EQ(unit_write(kConsoleOut, "a routed message"), 0);
      EXPECT_EQ(kept_messages(), "a routed message\n");
    }
    // The default context has none of it.
    EXPECT_FALSE(unit_is_open(30));
    EXPECT_EQ(message_route(), MessageRoute::Files);
    EXPECT_EQ(kept_messages(), "");
    EXPECT_EQ(program_name(), "keldar");
    // Its own unit 30 is another file; the reader's stays connected.
    ASSERT_EQ(unit_open(30, "default.txt", sequential()), 0);
    ASSERT_EQ(unit_write(30, "default's line"), 0);
    ContextScope in(reader);
    Inquiry q;
    ASSERT_EQ(inquire_unit(30, q), 0);
    EXPECT_TRUE(q.opened);
    EXPECT_EQ(read_file("reader.txt"), "");  // not yet flushed
  }
  // The end of the context closed its file, with what was pending.
  EXPECT_EQ(read_file("reader.txt"), "reader's line\n");
  EXPECT_TRUE(unit_is_open(30));
  ASSERT_EQ(unit_close(30), 0);
  EXPECT_EQ(read_file("default.txt"), "default's line\n");
}

TEST_F(ContextUnits, AStopEndsOnlyTheCallOfItsContext) {
  ASSERT_EQ(unit_open(31, "default.txt", sequential()), 0);
  Context reader;
  {
    ContextScope in(reader);
    ASSERT_EQ(unit_open(31, "stopped.txt", sequential()), 0);
    ASSERT_EQ(unit_write(31, "before the stop"), 0);
    try {
      stop_program(3);
    } catch (const StopRequest& s) {
      EXPECT_EQ(s.status, 3);
    }
    EXPECT_FALSE(unit_is_open(31));
    EXPECT_EQ(read_file("stopped.txt"), "before the stop\n");
    // A hook of the context's own is called instead.
    testsupport::ExitTrap trap;
    try {
      stop_program(4);
    } catch (const testsupport::ProgramExit& e) {
      EXPECT_EQ(e.status, 4);
    }
  }
  EXPECT_TRUE(unit_is_open(31));
}

TEST_F(ContextUnits, AnInterruptionEndsTheCallOfEveryContextAndStaysRecorded) {
  testsupport::ConsoleScript console;
  // Cleared however the test ends, before the default context's next
  // transfer would end the test program.
  struct Cleared {
    ~Cleared() { clear_interrupt(); }
  } cleared;
  Context one, two;
  const struct {
    Context* context;
    const char* file;
  } readers[] = {{&one, "one.txt"}, {&two, "two.txt"}};
  for (const auto& r : readers) {
    ContextScope in(*r.context);
    ASSERT_EQ(unit_open(32, r.file, sequential()), 0);
    ASSERT_EQ(unit_write(32, "unfinished"), 0);
  }
  note_interrupt(SIGTERM);
  for (const auto& r : readers) {
    ContextScope in(*r.context);
    try {
      unit_write(32, "more");
      ADD_FAILURE() << r.file << " was written after the signal";
    } catch (const StopRequest& s) {
      EXPECT_EQ(s.status, 128 + SIGTERM);
    }
    EXPECT_EQ(pending_interrupt(), SIGTERM);
    EXPECT_FALSE(file_exists(r.file));
    EXPECT_NE(console.err().find(
                  std::string("keldar: interrupted by SIGTERM; removed the unfinished ") + r.file),
              std::string::npos)
        << console.err();
  }
}

TEST_F(ContextUnits, ReadersOnTwoThreadsWriteTheirOwnUnits) {
  constexpr int kLines = 3000;
  const auto reader = [](const std::string& name, std::string& kept) {
    Context c;
    ContextScope in(c);
    set_message_route(MessageRoute::Discard);
    if (unit_open(30, name, sequential()) != 0) return;
    for (int i = 1; i <= kLines; ++i) {
      if (write(30, "A,1X,I5", {name, i}) != 0) return;
      if (i % 1000 == 0) write(kConsoleOut, "A,' at ',I5", {name, i});
    }
    kept = kept_messages();
    unit_close(30);
  };
  std::string kept_one, kept_two;
  std::thread one(reader, "one.txt", std::ref(kept_one));
  std::thread two(reader, "two.txt", std::ref(kept_two));
  one.join();
  two.join();
  for (const auto& [name, kept] :
       {std::pair{"one.txt", kept_one}, std::pair{"two.txt", kept_two}}) {
    const std::vector<std::string> lines = read_lines(name);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines)) << name;
    EXPECT_EQ(lines.back(), std::string(name) + "  " + std::to_string(kLines));
    EXPECT_EQ(kept,
              std::string(name) + " at  1000\n" + name + " at  2000\n" + name + " at  3000\n");
  }
}

}  // namespace
}  // namespace keldar::plat
