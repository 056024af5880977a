// Threads inside a routine: how many, and a group of workers that a routine
// starts, hands work to and joins before it returns.
//
// Workers only compute: they never call the file, console or exit
// functions of the platform layer (every such call stays on the thread
// that started the group, in the order of a run on one thread), and they
// never receive SIGINT, SIGTERM or SIGHUP (those stay with the main
// thread, whose handler records them). A worker runs in the context
// (context.h) that was current where its group was made.
//
// Readers on threads: beside the workers of a routine, a program may read
// several databases at once, each reader on a thread of its own in a
// context of its own (installed with ContextScope). Such a thread may call
// every routine of the libraries, the file, console and exit functions
// included; they work on that context's units, files and messages, and a
// stop ends only that reader's call (units.h, stop_program). Two threads
// never use one context at the same time, and the default context (that
// of keldar and dyn) is used by one thread. What all contexts share is the
// process's and may be used from any thread: the Env (env.h), the recorded
// signal and its pipe (interrupt.h), the registry of temporary outputs
// (outputs.h), the list of reserved work arrays and their write marks
// (workarray.h), standard input (one line to one caller at a time), the
// once-only report of a wrong KELDAR_THREADS and the choice of the
// transform's vector passes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace keldar::plat {

// The most threads a routine uses by default, and the most that
// KELDAR_THREADS may ask for.
constexpr int kMaxWorkers = 16;
constexpr int kMaxThreadsSetting = 64;

// The number of threads a routine may split its work over: KELDAR_THREADS
// when it is set to an integer from 1 to 64, otherwise the CPUs this
// process may run on (its affinity mask), at least 1 and at most
// kMaxWorkers. A KELDAR_THREADS that is set to anything else is reported
// once per process with one line on standard error (the default is used).
// 1 runs every routine on the calling thread alone.
int worker_count();

// The thread count a KELDAR_THREADS value asks for: 1..64, or 0 when the
// text is not a decimal integer in that range.
int parse_thread_setting(const std::string& text);

// A group of threads - 1 workers; the thread that creates it takes part in
// for_each and is the only one that may start jobs and wait for them. The
// destructor waits for every job and joins the workers. Jobs may run on
// any thread of the group in any order: the calling thread runs queued
// jobs while it waits for one (so n threads compute on n processors).
// With threads = 1 there are no workers: start() runs the job at once and
// for_each runs every index in order on the calling thread.
//
// A job or a for_each task that throws: on a worker nothing can catch the
// exception, and the process ends (std::terminate). On the calling thread
// the exception leaves the call that ran the piece: start() in a group
// without workers; wait(), for a job it runs itself while it waits (the
// job counts as run); for_each, which then hands out no further index and
// waits for the calls still running on the workers before it passes the
// exception on (the indexes not handed out are not run). Which thread
// runs a piece is not the caller's choice, so a piece that can fail
// catches its exception and leaves the failure in what it fills (as the
// routines' pieces do, or they cannot throw).
class WorkerGroup {
 public:
  explicit WorkerGroup(int threads = worker_count());
  ~WorkerGroup();
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

  // Workers plus the calling thread.
  int threads() const { return static_cast<int>(workers_.size()) + 1; }

  // Runs task(i) for i = 0 .. count-1, spread over the workers and the
  // calling thread, and returns when every call has returned.
  void for_each(std::int64_t count, const std::function<void(std::int64_t)>& task);

  // Hands `job` to a worker; the number returned is what wait() takes.
  std::uint64_t start(std::function<void()> job);
  // Returns once the job has run. Until then this thread runs the jobs
  // that no worker has taken yet: the job itself when it is still queued,
  // otherwise the oldest. A job that throws here throws out of wait(); it
  // counts as run.
  void wait(std::uint64_t job);
  // Whether the job has run (without waiting for it).
  bool finished(std::uint64_t job);
  // Returns once every job has run (this thread only waits: never throws).
  void wait_all();

 private:
  void work();
  // Claims and runs indexes of the current for_each until none is left.
  void drain();

  std::vector<std::thread> workers_;
  std::mutex m_;
  std::condition_variable work_cv_, done_cv_;
  std::deque<std::pair<std::uint64_t, std::function<void()>>> queue_;
  std::set<std::uint64_t> pending_;
  std::uint64_t next_ = 0;
  bool stop_ = false;
  // The current for_each: its task and count, the next index to claim,
  // the workers still running it, and whether it is closed to newcomers.
  const std::function<void(std::int64_t)>* task_ = nullptr;
  std::int64_t count_ = 0;
  std::atomic<std::int64_t> claim_{0};
  std::uint64_t round_ = 0;
  int running_ = 0;
  bool closed_ = true;
  // Workers waiting for work (only then is a wake-up needed).
  int sleeping_ = 0;
};

// Makes blocks 0 .. count-1 on the group's threads and takes them in their
// order on the calling thread: make(b, slot) fills a slot (on a worker, or
// on the calling thread while the next block to take is not ready),
// take(b, slot) uses it (on the calling thread), and a slot is made again
// only after it was taken, so at most slots.size() blocks are made ahead.
// Stops at the first take that returns non-zero and returns that value
// once every block that was started has been made; 0 when all were taken.
// A take or a make on the calling thread that throws leaves through here
// once every block in the making is made.
template <class Slot, class Make, class Take>
int ordered_blocks(WorkerGroup& group, std::int64_t count, std::vector<Slot>& slots, Make make,
                   Take take) {
  const auto depth = static_cast<std::int64_t>(slots.size());
  if (depth < 1) return 0;
  std::vector<std::uint64_t> jobs(slots.size(), 0);
  // The blocks in the making use make and the slots: they are waited for
  // however this returns, also when take throws.
  struct Joined {
    WorkerGroup& group;
    ~Joined() { group.wait_all(); }
  } joined{group};
  std::int64_t started = 0;
  int rc = 0;
  for (std::int64_t b = 0; b < count && rc == 0; ++b) {
    for (; started < count && started < b + depth; ++started) {
      const std::int64_t s = started;
      Slot* slot = &slots[static_cast<std::size_t>(s % depth)];
      jobs[static_cast<std::size_t>(s % depth)] = group.start([&make, s, slot] { make(s, *slot); });
    }
    group.wait(jobs[static_cast<std::size_t>(b % depth)]);
    rc = take(b, slots[static_cast<std::size_t>(b % depth)]);
  }
  return rc;
}

}  // namespace keldar::plat
