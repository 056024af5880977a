#include "platform/threads.h"

#include <sched.h>

#include <algorithm>

namespace keldar::plat {

int worker_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 1;
  if (::sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  return std::clamp(n, 1, kMaxWorkers);
}

}  // namespace keldar::plat
