/*
 * Hands out the part numbers of a job under one mutex to the worker threads and the caller alike;
 * run() publishes the job, works along and then waits until no part is running.
 */
#include "tools/dyn/workers.h"

namespace keldar::dyn {

WorkerPool::WorkerPool(int threads) {
  for (int i = 1; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    // Set under the lock, so that a worker about to wait cannot miss it.
    stop_ = true;
  }
  start_cv_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkerPool::run(int parts, const std::function<void(int)>& part) {
  std::unique_lock<std::mutex> lock(m_);
  part_ = &part;
  parts_ = parts;
  next_ = 0;
  ++generation_;
  start_cv_.notify_all();
  // The caller takes parts too.
  while (next_ < parts_) {
    const int k = next_++;
    ++running_;
    lock.unlock();
    part(k);
    lock.lock();
    --running_;
  }
  done_cv_.wait(lock, [this] { return running_ == 0; });
  // Cleared before returning, so a worker that wakes late finds no job and keeps waiting.
  part_ = nullptr;
}

void WorkerPool::loop() {
  std::uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    start_cv_.wait(lock, [&] { return stop_ || (generation_ != seen && part_ != nullptr); });
    if (stop_) return;
    seen = generation_;
    while (part_ != nullptr && next_ < parts_) {
      const int k = next_++;
      ++running_;
      const std::function<void(int)>* part = part_;
      lock.unlock();
      (*part)(k);
      lock.lock();
      --running_;
      if (running_ == 0 && next_ >= parts_) done_cv_.notify_all();
    }
  }
}

}  // namespace keldar::dyn
