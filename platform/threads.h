// How many threads a routine may split its work over.
#pragma once

namespace keldar::plat {

// The most threads any routine uses.
constexpr int kMaxWorkers = 16;

// The CPUs this process may run on (its affinity mask), at least 1 and at
// most kMaxWorkers: the one place that decides the number of threads.
int worker_count();

}  // namespace keldar::plat
