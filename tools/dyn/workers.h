// A fixed set of threads that run the parts of one job and are joined
// before the job returns.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keldar::dyn {

class WorkerPool {
 public:
  // threads - 1 threads of its own; the caller's thread works too.
  explicit WorkerPool(int threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  // Runs part(0) .. part(parts - 1), spread over the threads; returns when
  // all have run.
  void run(int parts, const std::function<void(int)>& part);

 private:
  void loop();
  std::vector<std::thread> threads_;
  std::mutex m_;
  std::condition_variable start_cv_, done_cv_;
  const std::function<void(int)>* part_ = nullptr;
  int parts_ = 0, next_ = 0, running_ = 0;
  std::uint64_t generation_ = 0;
  bool stop_ = false;
};

}  // namespace keldar::dyn
