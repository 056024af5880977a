// The state one reader of a database keeps between calls, and which
// reader's state the calls of a thread use.
//
// A Context holds what the libraries remember from one call to the next:
// the file units and their policy (the log unit, the message route and
// the kept messages, the exit hook, the program name), the PERLOX
// library's open files and its first failure, the TS-file library, the
// status of the output opener, the buffers and tables that the exports
// and the transform keep for their next call. Two readers that each have
// a context of their own share none of it, so they may run on two
// threads at once.
//
// Each library keeps its state in a type of its own and asks the current
// context for it: current_context().part<T>() is made (value-initialised,
// T{}) on first use in that context and lives as long as the context. So
// platform/ knows no type of the libraries above it; a library that adds
// state adds a type, not a slot here.
//
// Which context is current is the one thing kept per thread: the context
// installed by the innermost ContextScope alive on the thread, otherwise
// the process's default context. keldar and dyn install none and run in
// the default context. A context is not tied to a thread: a reader may be
// called from different threads, one call at a time (each call installs
// the reader's context for its duration). Two threads must never use one
// context at the same time. The threads of a WorkerGroup (threads.h) use
// the context that was current where the group was made.
//
// In a context of its own (any but the default), stop_program and the
// end after an interruption end the call, never the process: they call
// the context's exit hook when one is set and otherwise throw StopRequest
// (units.h).
#pragma once

#include <atomic>

namespace keldar::plat {

class Context;

namespace detail {
// The context installed on this thread (nullptr: the default context).
// Initial-exec: the libraries built position-independent for the Python
// extension still reach it without a call into the dynamic loader.
extern constinit thread_local Context* t_current __attribute__((tls_model("initial-exec")));
// The number of each type of part, given on its first use in any context
// (-1 before).
template <class T>
inline constinit std::atomic<int> part_id{-1};
// Gives `id` its number once (aborts beyond Context::kMaxParts) and
// returns it.
int number_part(std::atomic<int>& id);
}  // namespace detail

class Context {
 public:
  Context() = default;
  // Destroys the parts, the last made first, with this context current:
  // a part's destructor may still call the functions of its library (the
  // file units close the files still connected, as the end of the
  // program does).
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  // The part of type T, made on first use.
  template <class T>
  T& part() {
    const int id = detail::part_id<T>.load(std::memory_order_relaxed);
    if (id >= 0) {
      if (void* p = parts_[id].object) return *static_cast<T*>(p);
    }
    return *static_cast<T*>(make(
        detail::part_id<T>, [] { return static_cast<void*>(new T{}); },
        [](void* p) { delete static_cast<T*>(p); }));
  }

  // The most types of part a program may have.
  static constexpr int kMaxParts = 32;

 private:
  struct Part {
    void* object = nullptr;
    void (*destroy)(void*) = nullptr;
  };
  // Makes the part numbered by `id` (numbered first when it has none).
  void* make(std::atomic<int>& id, void* (*create)(), void (*destroy)(void*));

  Part parts_[kMaxParts];
  int order_[kMaxParts] = {};  // the ids in the order their parts were made
  int made_ = 0;
};

namespace detail {
// The default context's storage: initialised before any code runs and
// never destroyed (the units of the default context are flushed and
// closed by an exit handler, which may run after the destructors of
// statics).
union DefaultContext {
  constexpr DefaultContext() : context() {}
  ~DefaultContext() {}
  Context context;
};
extern constinit DefaultContext g_default;
}  // namespace detail

// The context of the process.
inline Context& default_context() { return detail::g_default.context; }

// The context the calls of this thread use now.
inline Context& current_context() {
  Context* c = detail::t_current;
  return c != nullptr ? *c : default_context();
}
inline bool in_default_context() { return &current_context() == &default_context(); }

// Installs `context` on this thread for the scope's lifetime and puts the
// previous one back at its end; scopes nest. The context must outlive the
// scope.
class ContextScope {
 public:
  explicit ContextScope(Context& context) : previous_(detail::t_current) {
    detail::t_current = &context;
  }
  ~ContextScope() { detail::t_current = previous_; }
  ContextScope(const ContextScope&) = delete;
  ContextScope& operator=(const ContextScope&) = delete;

 private:
  Context* previous_;
};

// What stop_program throws in a context of its own that has no exit hook:
// the call ends with `status` (128 + the signal's number after an
// interruption), and the process goes on.
struct StopRequest {
  int status = 0;
};

}  // namespace keldar::plat
