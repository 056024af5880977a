#include "platform/interrupt.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace keldar::plat {

namespace {

// Shared by every thread and context of the process, and written by the
// handler: lock-free atomics, which a handler may use.
std::atomic<int> g_signal{0};
std::atomic<int> g_pipe[2] = {-1, -1};  // written by the handler, watched by the waits
std::atomic<bool> g_said{false};        // the end after the recorded signal was said
static_assert(std::atomic<int>::is_always_lock_free);

void wake_waits() {
  const int fd = g_pipe[1].load();
  if (fd < 0) return;
  const int saved = errno;
  const char byte = 1;
  (void)!::write(fd, &byte, 1);  // full: a byte is there already
  errno = saved;
}

extern "C" void on_interrupt(int sig) {
  g_signal = sig;
  wake_waits();
}

constexpr int kCaught[] = {SIGINT, SIGTERM, SIGHUP};

}  // namespace

void catch_interrupts() {
  int fds[2];
  if (g_pipe[0].load() < 0 && ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_pipe[1].store(fds[1]);
    g_pipe[0].store(fds[0]);
  }
  for (int sig : kCaught) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: a wait for input returns at once
    ::sigaction(sig, &sa, nullptr);
  }
}

void note_interrupt(int sig) {
  g_signal = sig;
  wake_waits();
}

int interrupt_fd() { return g_pipe[0].load(); }

int pending_interrupt() { return g_signal; }

bool first_to_say_interrupt() { return !g_said.exchange(true); }

void clear_interrupt() {
  g_signal = 0;
  g_said = false;
  const int fd = g_pipe[0].load();
  char bytes[64];
  while (fd >= 0 && ::read(fd, bytes, sizeof bytes) > 0) {
  }
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: break;
  }
  thread_local char text[24];  // the text of this call, on any thread
  std::snprintf(text, sizeof text, "signal %d", sig);
  return text;
}

// The default action is restored before the signal is unblocked and raised, otherwise the handler
// would catch it again. Should the process survive, it exits with 128 + sig, 130 for SIGINT.
void die_by_signal(int sig) {
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  ::sigaction(sig, &sa, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace keldar::plat
