/*
 * Numbers the types of context state and manages the life of each context's parts. A number holds
 * for the whole process, while the object in that slot belongs to one context.
 */
#include "platform/context.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace keldar::plat {

namespace detail {

constinit thread_local Context* t_current __attribute__((tls_model("initial-exec"))) = nullptr;
constinit DefaultContext g_default;

int number_part(std::atomic<int>& id) {
  static std::mutex lock;
  static int numbered = 0;
  const std::lock_guard<std::mutex> held(lock);
  // Two threads may both have seen -1; the second finds the number here.
  if (const int given = id.load(std::memory_order_relaxed); given >= 0) return given;
  if (numbered == Context::kMaxParts) {
    std::fprintf(stderr, "keldar: internal error: more than %d kinds of context state\n",
                 Context::kMaxParts);
    std::abort();
  }
  id.store(numbered, std::memory_order_relaxed);
  return numbered++;
}

}  // namespace detail

Context::~Context() {
  ContextScope scope(*this);
  while (made_ > 0) {
    // The count drops before the destructor runs, so a part made during it is appended and
    // destroyed by this same loop.
    Part& p = parts_[order_[--made_]];
    p.destroy(p.object);
    p = Part{};
  }
}

void* Context::make(std::atomic<int>& part_id, void* (*create)(), void (*destroy)(void*)) {
  const int id = detail::number_part(part_id);
  if (parts_[id].object != nullptr) return parts_[id].object;
  void* object = create();
  parts_[id] = Part{object, destroy};
  order_[made_++] = id;
  return object;
}

}  // namespace keldar::plat
