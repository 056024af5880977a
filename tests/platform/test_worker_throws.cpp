// A for_each task that throws on the calling thread: the exception leaves
// for_each only once no call of the task runs any more, no index is handed
// out after it, and the group goes on working.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/threads.h"

namespace keldar::plat {
namespace {

TEST(ThreadsWithATaskThatThrows, ForEachPassesTheCallingThreadsExceptionOnOnceTheWorkersStop) {
  for (int threads : {1, 4}) {
    WorkerGroup group(threads);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> running{0}, calls{0};
    std::atomic<bool> thrown{false};
    constexpr std::int64_t kCount = 1000;
    auto task = [&](std::int64_t i) {
      ++running;
      ++calls;
      // The caller throws on its first index (index 3 without workers),
      // once a worker's call runs; the workers' calls take long enough to
      // be running still.
      if (std::this_thread::get_id() == caller && (threads > 1 || i == 3) &&
          !thrown.exchange(true)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (threads > 1 && running.load() < 2 && std::chrono::steady_clock::now() < deadline)
          std::this_thread::yield();
        --running;
        throw std::runtime_error("task");
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      --running;
    };
    EXPECT_THROW(group.for_each(kCount, task), std::runtime_error) << threads;
    EXPECT_EQ(running.load(), 0) << threads;
    if (threads == 1) {
      EXPECT_EQ(calls.load(), 4);
    } else {
      EXPECT_LT(calls.load(), kCount) << "indexes were handed out after the exception";
    }
    // The group is whole: the next round runs every index once.
    std::atomic<std::int64_t> sum{0};
    group.for_each(100, [&](std::int64_t i) { sum += i; });
    EXPECT_EQ(sum.load(), 99 * 100 / 2) << threads;
  }
}

}  // namespace
}  // namespace keldar::plat
