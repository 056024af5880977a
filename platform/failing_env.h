// An Env that fails chosen calls, so that a short loop drives every
// failure path of the system. Linked only into tests, tools and fuzz
// targets (keldar_platform_testing), never into the program.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/env.h"

namespace keldar::plat {

// The kinds of calls a FailingEnv can be told to fail. Identify covers
// file_id, path_id and writable, Lock the advisory locks (lock and
// lock_name).
enum class CallKind { Open, Read, Write, Close, Other, Identify, Lock };
inline constexpr int kCallKinds = 7;

// A wrapper that forwards every call to `inner` and fails chosen ones.
// fail(kind, k, from_then_on, code): the k-th call of that kind (counted
// from 1 since the last fail()/reset) returns `code` without reaching the
// inner Env; with from_then_on every later call of that kind fails too.
// CallKind::Other covers file_size, remove, exists, full_name, truncate,
// rename, exchange, make_directory, remove_directory, list_directory and
// set_mode; CallKind::Open covers hold too.
// Console and clock calls are never failed, nor are unlock_name and
// process_exists (which cannot fail). A failed close still releases
// the descriptor (as a failing close of the system does); only its report
// is changed.
// interrupt_at(kind, k, sig) instead lets the k-th call of a kind go
// through and records signal `sig` just before it, as the signal handler
// would: the program then stops at its next unit transfer.
// The calls are counted from any thread (readers on threads run under it
// too); arming a failure is for a test on one thread.
class FailingEnv : public EnvWrapper {
 public:
  explicit FailingEnv(Env& inner) : EnvWrapper(inner) {}
  // Copying would wrap what the original wraps, not the original itself.
  FailingEnv(const FailingEnv&) = delete;
  FailingEnv& operator=(const FailingEnv&) = delete;
  void fail(CallKind kind, std::int64_t k, bool from_then_on, int code = 5 /*EIO*/);
  void reset();
  std::int64_t calls(CallKind kind) const;
  // Calls of every file kind together (for loops over "the k-th file call").
  std::int64_t file_calls() const;
  // Fails the k-th file call of any kind instead of one kind.
  void fail_any(std::int64_t k, bool from_then_on, int code = 5);
  void interrupt_at(CallKind kind, std::int64_t k, int sig);

  int open(const std::string& path, OpenMode mode, int& fd) override;
  int close(int fd) override;
  int pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) override;
  int pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) override;
  int file_size(int fd, std::int64_t& bytes) override;
  int remove(const std::string& path) override;
  int exists(const std::string& path, bool& exists) override;
  int full_name(const std::string& path, std::string& out) override;
  int truncate(int fd, std::int64_t bytes) override;
  int file_id(int fd, FileId& id) override;
  int path_id(const std::string& path, FileId& id) override;
  int rename(const std::string& from, const std::string& to) override;
  int exchange(const std::string& a, const std::string& b) override;
  int hold(const std::string& path, int& fd) override;
  int make_directory(const std::string& path) override;
  int remove_directory(const std::string& path) override;
  int lock(int fd) override;
  int list_directory(const std::string& path, std::vector<std::string>& names) override;
  int writable(const std::string& path) override;
  int set_mode(const std::string& path, std::uint32_t mode) override;
  int lock_name(const std::string& path, int& fd) override;

 private:
  // Counts from 0 again and arms the k-th call of `kind` (of any file kind
  // when `any`): it fails with `code`, or records signal `sig` when that is
  // not 0.
  void arm(CallKind kind, bool any, std::int64_t k, bool from_then_on, int code, int sig);
  int check(CallKind kind);  // 0 or the code to fail with
  std::atomic<std::int64_t> counts_[kCallKinds] = {};
  std::atomic<std::int64_t> any_count_ = 0;
  bool armed_ = false, any_ = false, from_then_on_ = false;
  int signal_ = 0;  // interrupt_at: the signal recorded instead of a failure
  CallKind kind_ = CallKind::Open;
  std::int64_t k_ = 0;
  int code_ = 5;
};

}  // namespace keldar::plat
