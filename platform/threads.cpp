#include "platform/threads.h"

#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <system_error>

#include "platform/context.h"
#include "platform/units.h"

namespace keldar::plat {
namespace {

int cpus_of_process() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  return std::clamp(n, 1, kMaxWorkers);
}

std::atomic<bool> g_setting_reported{false};

// Starts a thread running `body` with SIGINT, SIGTERM and SIGHUP blocked.
std::thread start_thread(std::function<void()> body) {
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  // The new thread inherits the mask; the caller's is put back at once.
  struct Restore {
    sigset_t* old;
    ~Restore() { pthread_sigmask(SIG_SETMASK, old, nullptr); }
  } restore{&old};
  return std::thread(std::move(body));
}

}  // namespace

int parse_thread_setting(const std::string& text) {
  if (text.empty() || text.size() > 4) return 0;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= kMaxThreadsSetting ? v : 0;
}

int worker_count() {
  const int cpus = cpus_of_process();
  const char* setting = std::getenv("KELDAR_THREADS");
  if (setting == nullptr) return cpus;
  const int asked = parse_thread_setting(setting);
  if (asked > 0) return asked;
  if (!g_setting_reported.exchange(true)) {
    std::string shown(setting);
    if (shown.size() > 40) shown = shown.substr(0, 40) + "...";
    stderr_line(std::string(program_name()) + ": KELDAR_THREADS=" + shown +
                " is not a number of threads from 1 to 64; using " + std::to_string(cpus));
  }
  return cpus;
}

WorkerGroup::WorkerGroup(int threads) {
  const int n = std::clamp(threads, 1, kMaxThreadsSetting);
  workers_.reserve(static_cast<std::size_t>(n - 1));
  // A system that refuses more threads leaves the group with fewer.
  try {
    Context* context = &current_context();
    for (int i = 1; i < n; ++i)
      workers_.push_back(start_thread([this, context] {
        ContextScope in(*context);
        work();
      }));
  } catch (const std::system_error&) {
  }
}

WorkerGroup::~WorkerGroup() {
  wait_all();
  {
    std::lock_guard<std::mutex> lock(m_);
    stop_ = true;
  }
  work_cv_.notify_all();
  for (std::thread& t : workers_) t.join();
}

void WorkerGroup::drain() {
  const std::function<void(std::int64_t)>& task = *task_;
  for (std::int64_t i; (i = claim_.fetch_add(1, std::memory_order_relaxed)) < count_;) task(i);
}

void WorkerGroup::work() {
  std::uint64_t seen_round = 0;
  std::unique_lock<std::mutex> lock(m_);
  for (;;) {
    ++sleeping_;
    work_cv_.wait(lock,
                  [&] { return stop_ || !queue_.empty() || (!closed_ && round_ != seen_round); });
    --sleeping_;
    if (!closed_ && round_ != seen_round) {
      seen_round = round_;
      ++running_;
      lock.unlock();
      drain();
      lock.lock();
      if (--running_ == 0) done_cv_.notify_all();
      continue;
    }
    if (!queue_.empty()) {
      auto [id, job] = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      pending_.erase(id);
      done_cv_.notify_all();
      continue;
    }
    return;  // stopped, nothing left
  }
}

std::uint64_t WorkerGroup::start(std::function<void()> job) {
  if (workers_.empty()) {
    job();
    return next_++;
  }
  std::uint64_t id;
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_);
    id = next_++;
    pending_.insert(id);
    queue_.emplace_back(id, std::move(job));
    wake = sleeping_ > 0;
  }
  if (wake) work_cv_.notify_one();
  return id;
}

void WorkerGroup::wait(std::uint64_t job) {
  if (workers_.empty()) return;
  std::unique_lock<std::mutex> lock(m_);
  // Until the job has run, this thread runs the jobs no worker has taken
  // yet: the job itself when it is still queued, otherwise the oldest.
  while (pending_.count(job) != 0) {
    if (queue_.empty()) {
      done_cv_.wait(lock);
      continue;
    }
    auto it = queue_.begin();
    for (auto at = queue_.begin(); at != queue_.end(); ++at) {
      if (at->first == job) {
        it = at;
        break;
      }
    }
    const std::uint64_t id = it->first;
    std::function<void()> fn = std::move(it->second);
    queue_.erase(it);
    lock.unlock();
    // The job is done also when it throws (run here, its exception goes
    // to the caller; a later wait_all must not wait for it).
    struct Done {
      WorkerGroup& g;
      std::unique_lock<std::mutex>& lock;
      std::uint64_t job;
      ~Done() {
        lock.lock();
        g.pending_.erase(job);
      }
    } done{*this, lock, id};
    fn();
  }
}

bool WorkerGroup::finished(std::uint64_t job) {
  if (workers_.empty()) return true;
  std::lock_guard<std::mutex> lock(m_);
  return pending_.count(job) == 0;
}

void WorkerGroup::wait_all() {
  if (workers_.empty()) return;
  std::unique_lock<std::mutex> lock(m_);
  done_cv_.wait(lock, [&] { return pending_.empty(); });
}

void WorkerGroup::for_each(std::int64_t count, const std::function<void(std::int64_t)>& task) {
  if (count <= 0) return;
  if (workers_.empty() || count == 1) {
    for (std::int64_t i = 0; i < count; ++i) task(i);
    return;
  }
  bool wake;
  {
    std::lock_guard<std::mutex> lock(m_);
    task_ = &task;
    count_ = count;
    claim_.store(0, std::memory_order_relaxed);
    ++round_;
    closed_ = false;
    wake = sleeping_ > 0;
  }
  if (wake) work_cv_.notify_all();
  // The round is closed and its workers waited for however drain ends:
  // the task may throw on this thread, and the workers must not run it
  // after it is gone. Latecomers find the round closed; those inside
  // finish their claims (all of them once this thread's task threw).
  struct Close {
    WorkerGroup& g;
    ~Close() {
      std::unique_lock<std::mutex> lock(g.m_);
      g.closed_ = true;
      g.claim_.store(g.count_, std::memory_order_relaxed);
      g.done_cv_.wait(lock, [this] { return g.running_ == 0; });
      g.task_ = nullptr;
    }
  } close{*this};
  drain();
}

}  // namespace keldar::plat
