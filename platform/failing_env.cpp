/*
 * Puts a counting gate in front of an inner Env. An overridden call first sets its reference
 * outputs, if it has any, to an empty value, then asks check() for a code: a nonzero one goes
 * straight back to the caller, 0 lets the call through. The setup methods go through arm(), which
 * restarts the counts, so totals from an earlier run must be read before arming.
 */
#include "platform/failing_env.h"

#include "platform/interrupt.h"

namespace keldar::plat {

void FailingEnv::arm(CallKind kind, bool any, std::int64_t k, bool from_then_on, int code,
                     int sig) {
  // Must come first: it clears armed_, any_ and signal_, and would wipe out the new settings if it
  // ran after them.
  reset();
  armed_ = true;
  any_ = any;
  kind_ = kind;
  k_ = k;
  from_then_on_ = from_then_on;
  code_ = code;
  signal_ = sig;
}

void FailingEnv::fail(CallKind kind, std::int64_t k, bool from_then_on, int code) {
  arm(kind, false, k, from_then_on, code, 0);
}

void FailingEnv::fail_any(std::int64_t k, bool from_then_on, int code) {
  // The kind is only a filler here, since check() does not compare it while any_ is set.
  arm(CallKind::Open, true, k, from_then_on, code, 0);
}

void FailingEnv::interrupt_at(CallKind kind, std::int64_t k, int sig) {
  // code_ is passed on unchanged and not used while signal_ is nonzero. sig must not be 0, which
  // would select the failing path in check().
  arm(kind, false, k, false, code_, sig);
}

void FailingEnv::reset() {
  for (auto& c : counts_) c = 0;
  any_count_ = 0;
  armed_ = false;
  any_ = false;
  signal_ = 0;
}

std::int64_t FailingEnv::calls(CallKind kind) const { return counts_[static_cast<int>(kind)]; }

std::int64_t FailingEnv::file_calls() const { return any_count_; }

int FailingEnv::check(CallKind kind) {
  // Both counts go up before armed_ is looked at, so an unarmed run shows how many calls there are
  // to fail. The increments are atomic, so just one thread meets k_.
  const std::int64_t n = ++counts_[static_cast<int>(kind)];
  const std::int64_t a = ++any_count_;
  if (!armed_) return 0;
  if (!any_ && kind != kind_) return 0;
  const std::int64_t count = any_ ? a : n;
  if (signal_ != 0) {
    if (count == k_) note_interrupt(signal_);
    return 0;
  }
  // With k_ = 3, calls 1 and 2 pass and call 3 fails; call 4 passes again unless from_then_on_ is
  // set.
  if (count == k_ || (from_then_on_ && count > k_)) return code_;
  return 0;
}

int FailingEnv::open(const std::string& path, OpenMode mode, int& fd) {
  fd = -1;
  if (int e = check(CallKind::Open)) return e;
  return inner().open(path, mode, fd);
}

// Descriptors given to close_in_background do not come through here; the base class forwards that
// call uncounted.
int FailingEnv::close(int fd) {
  if (int e = check(CallKind::Close)) {
    // The descriptor is released all the same (as a failing close does), so
    // that loops over failures leak nothing; only the report is changed.
    inner().close(fd);
    return e;
  }
  return inner().close(fd);
}

int FailingEnv::pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) {
  got = 0;
  if (int e = check(CallKind::Read)) return e;
  return inner().pread(fd, buf, n, offset, got);
}

int FailingEnv::pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) {
  // A refused write leaves the file untouched, so this does not imitate a write that stopped
  // halfway.
  if (int e = check(CallKind::Write)) return e;
  return inner().pwrite(fd, buf, n, offset);
}

int FailingEnv::file_size(int fd, std::int64_t& bytes) {
  bytes = 0;
  if (int e = check(CallKind::Other)) return e;
  return inner().file_size(fd, bytes);
}

int FailingEnv::remove(const std::string& path) {
  if (int e = check(CallKind::Other)) return e;
  return inner().remove(path);
}

int FailingEnv::exists(const std::string& path, bool& exists) {
  exists = false;
  if (int e = check(CallKind::Other)) return e;
  return inner().exists(path, exists);
}

int FailingEnv::full_name(const std::string& path, std::string& out) {
  out.clear();
  if (int e = check(CallKind::Other)) return e;
  return inner().full_name(path, out);
}

int FailingEnv::truncate(int fd, std::int64_t bytes) {
  if (int e = check(CallKind::Other)) return e;
  return inner().truncate(fd, bytes);
}

int FailingEnv::file_id(int fd, FileId& id) {
  id = FileId{};
  if (int e = check(CallKind::Identify)) return e;
  return inner().file_id(fd, id);
}

int FailingEnv::path_id(const std::string& path, FileId& id) {
  id = FileId{};
  if (int e = check(CallKind::Identify)) return e;
  return inner().path_id(path, id);
}

int FailingEnv::lock(int fd) {
  if (int e = check(CallKind::Lock)) return e;
  return inner().lock(fd);
}

int FailingEnv::rename(const std::string& from, const std::string& to) {
  // Refused before the inner Env acts, so both names still lead where they did.
  if (int e = check(CallKind::Other)) return e;
  return inner().rename(from, to);
}

int FailingEnv::exchange(const std::string& a, const std::string& b) {
  if (int e = check(CallKind::Other)) return e;
  return inner().exchange(a, b);
}

int FailingEnv::hold(const std::string& path, int& fd) {
  fd = -1;
  if (int e = check(CallKind::Open)) return e;
  return inner().hold(path, fd);
}

int FailingEnv::make_directory(const std::string& path) {
  if (int e = check(CallKind::Other)) return e;
  return inner().make_directory(path);
}

int FailingEnv::remove_directory(const std::string& path) {
  if (int e = check(CallKind::Other)) return e;
  return inner().remove_directory(path);
}

int FailingEnv::list_directory(const std::string& path, std::vector<std::string>& names) {
  names.clear();
  if (int e = check(CallKind::Other)) return e;
  return inner().list_directory(path, names);
}

int FailingEnv::writable(const std::string& path) {
  if (int e = check(CallKind::Identify)) return e;
  return inner().writable(path);
}

int FailingEnv::set_mode(const std::string& path, std::uint32_t mode) {
  if (int e = check(CallKind::Other)) return e;
  return inner().set_mode(path, mode);
}

int FailingEnv::lock_name(const std::string& path, int& fd) {
  fd = -1;
  // Counts once for the whole operation; when refused, no file has been created at path and fd
  // stays -1.
  if (int e = check(CallKind::Lock)) return e;
  return inner().lock_name(path, fd);
}

}  // namespace keldar::plat
