// The thread count and its setting, and the group of workers: every index
// once, blocks taken in order, workers that never see the stop signals.
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/threads.h"
#include "support/capture.h"

namespace keldar::plat {
namespace {

TEST(Threads, SettingIsAnIntegerFrom1To64) {
  const struct {
    const char* text;
    int threads;
  } cases[] = {{"1", 1},  {"16", 16}, {"64", 64}, {"08", 8},    {"0", 0},
               {"65", 0}, {"-2", 0},  {"+3", 0},  {"3 ", 0},    {" 3", 0},
               {"", 0},   {"x", 0},   {"2.5", 0}, {"00001", 0}, {"99999999999999999999", 0}};
  for (const auto& c : cases) EXPECT_EQ(parse_thread_setting(c.text), c.threads) << c.text;
}

// Sets KELDAR_THREADS for the life of the object.
class ThreadSetting {
 public:
  explicit ThreadSetting(const char* value) {
    if (const char* v = std::getenv("KELDAR_THREADS")) old_ = v, had_ = true;
    if (value != nullptr) {
      setenv("KELDAR_THREADS", value, 1);
    } else {
      unsetenv("KELDAR_THREADS");
    }
  }
  ~ThreadSetting() {
    if (had_) {
      setenv("KELDAR_THREADS", old_.c_str(), 1);
    } else {
      unsetenv("KELDAR_THREADS");
    }
  }

 private:
  std::string old_;
  bool had_ = false;
};

TEST(Threads, WorkerCountFollowsTheSetting) {
  int machine = 0;
  {
    ThreadSetting none(nullptr);
    machine = worker_count();
    EXPECT_GE(machine, 1);
    EXPECT_LE(machine, kMaxWorkers);
  }
  {
    ThreadSetting one("1");
    EXPECT_EQ(worker_count(), 1);
  }
  {
    ThreadSetting many("40");
    EXPECT_EQ(worker_count(), 40);
  }
  // A setting that is no thread count: the default, and one line on
  // standard error once per process.
  testsupport::ConsoleScript console;
  {
    ThreadSetting bad("lots");
    EXPECT_EQ(worker_count(), machine);
    EXPECT_EQ(worker_count(), machine);
  }
  const std::string text = console.err();
  EXPECT_NE(text.find("KELDAR_THREADS=lots is not a number of threads from 1 to 64; using " +
                      std::to_string(machine) + "\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
}

TEST(Threads, ForEachRunsEveryIndexOnce) {
  for (int threads : {1, 2, 7}) {
    WorkerGroup group(threads);
    EXPECT_EQ(group.threads(), threads);
    for (std::int64_t count : {0, 1, 5, 1000}) {
      std::vector<std::atomic<int>> seen(static_cast<std::size_t>(count));
      for (int round = 0; round < 3; ++round)
        group.for_each(count, [&](std::int64_t i) { seen[static_cast<std::size_t>(i)]++; });
      for (std::int64_t i = 0; i < count; ++i)
        ASSERT_EQ(seen[static_cast<std::size_t>(i)].load(), 3) << threads << " " << i;
    }
  }
}

TEST(Threads, OrderedBlocksAreTakenInOrderAndStopAtAFailure) {
  for (int threads : {1, 3, 8}) {
    WorkerGroup group(threads);
    std::vector<std::string> slots(static_cast<std::size_t>(2 * threads));
    std::string taken;
    auto make = [](std::int64_t b, std::string& s) { s = std::to_string(b) + ","; };
    int rc = ordered_blocks(group, 50, slots, make, [&](std::int64_t, std::string& s) {
      taken += s;
      return 0;
    });
    EXPECT_EQ(rc, 0);
    std::string expect;
    for (int b = 0; b < 50; ++b) expect += std::to_string(b) + ",";
    EXPECT_EQ(taken, expect);
    std::int64_t last = -1;
    rc = ordered_blocks(group, 50, slots, make, [&](std::int64_t b, std::string&) {
      last = b;
      return b == 17 ? 5 : 0;
    });
    EXPECT_EQ(rc, 5);
    EXPECT_EQ(last, 17);
    // A take that throws (an exit unwinding the routine) leaves no block
    // in the making: the slots may go at once.
    std::atomic<int> made{0};
    auto slow = [&](std::int64_t, std::string& s) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      s.assign(64, 'x');
      ++made;
    };
    EXPECT_THROW(ordered_blocks(group, 50, slots, slow,
                                [](std::int64_t b, std::string&) -> int {
                                  if (b == 2) throw std::runtime_error("exit");
                                  return 0;
                                }),
                 std::runtime_error);
    EXPECT_EQ(made.load(), std::min<int>(50, 2 + 2 * threads));
  }
}

// Waits (at most a few seconds, so that a fault fails instead of hanging)
// until `flag` is set.
bool wait_for(const std::atomic<bool>& flag) {
  for (int i = 0; i < 5000 && !flag.load(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return flag.load();
}

// A thread that waits for a job runs the jobs no worker has taken: with
// its one worker held inside a job, a group of two still computes on two.
TEST(Threads, TheWaitingThreadRunsQueuedJobs) {
  WorkerGroup group(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> held{false}, released{false}, saw_release{false};
  std::thread::id ran_on;
  const std::uint64_t a = group.start([&] {
    held = true;
    saw_release = wait_for(released);
  });
  ASSERT_TRUE(wait_for(held));
  const std::uint64_t b = group.start([&] {
    ran_on = std::this_thread::get_id();
    released = true;
  });
  group.wait(a);
  EXPECT_TRUE(saw_release.load());
  EXPECT_TRUE(group.finished(b));
  group.wait(b);
  EXPECT_EQ(ran_on, caller);
}

// A make that throws on the calling thread (which makes blocks while the
// one to take is not ready) leaves ordered_blocks only once no block is
// in the making.
TEST(Threads, AMakeThatThrowsOnTheCallingThreadLeavesNoBlockInTheMaking) {
  WorkerGroup group(2);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<std::string> slots(4);
  std::atomic<bool> caller_made{false};
  std::atomic<int> inside{0}, taken{0};
  auto make = [&](std::int64_t b, std::string& s) {
    ++inside;
    if (std::this_thread::get_id() == caller) {
      caller_made = true;
      --inside;
      throw std::runtime_error("make");
    }
    // A worker's block is ready only once the calling thread made one.
    wait_for(caller_made);
    s = std::to_string(b);
    --inside;
  };
  EXPECT_THROW(ordered_blocks(group, 20, slots, make,
                              [&](std::int64_t, std::string&) {
                                ++taken;
                                return 0;
                              }),
               std::runtime_error);
  EXPECT_TRUE(caller_made.load());
  EXPECT_EQ(inside.load(), 0);
  EXPECT_EQ(taken.load(), 0);
}

TEST(Threads, WorkersNeverSeeTheStopSignals) {
  // Two jobs held until both run at once beside the caller: each runs on
  // a worker.
  WorkerGroup group(3);
  std::latch all_there(3);
  std::atomic<int> blocked{0};
  auto job = [&] {
    all_there.arrive_and_wait();
    sigset_t set;
    pthread_sigmask(SIG_BLOCK, nullptr, &set);
    if (sigismember(&set, SIGINT) == 1 && sigismember(&set, SIGTERM) == 1 &&
        sigismember(&set, SIGHUP) == 1)
      ++blocked;
  };
  const std::uint64_t a = group.start(job), b = group.start(job);
  all_there.arrive_and_wait();
  group.wait(a);
  group.wait(b);
  EXPECT_EQ(blocked.load(), 2);
  // The thread that started them keeps its mask.
  sigset_t own;
  pthread_sigmask(SIG_BLOCK, nullptr, &own);
  EXPECT_EQ(sigismember(&own, SIGINT), 0);
}

}  // namespace
}  // namespace keldar::plat
