// The one door to the operating system: files, console and clock.
//
// Every other part of the program reaches the operating system only through
// the Env that `env()` returns. Tests replace it (set_env) with an
// EnvWrapper that changes some calls, such as FailingEnv
// (platform/failing_env.h), which fails the k-th call of a kind, once or
// from then on, so that every failure path can be driven from a short loop.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace keldar::plat {

struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// How a file is opened. Read: an existing file, read only. Update: an
// existing file, read and write. Create: a new file, failing if it exists.
// CreateOrOpen: open read/write, creating it if missing. CreateOrTruncate:
// like CreateOrOpen but emptied first.
enum class OpenMode { Read, Update, Create, CreateOrOpen, CreateOrTruncate };

// What a file is: the device and inode that name it, whether it is a
// regular file (not a device, pipe or terminal), and for a lookup by name
// whether the name leads to anything at all.
struct FileId {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  std::uint64_t device = 0, inode = 0;
  std::uint32_t mode = 0;  // the permission bits (07777)
  bool same_as(const FileId& o) const {
    return exists && o.exists && device == o.device && inode == o.inode;
  }
};

// All calls return 0 or a positive errno-style code; none throws or aborts.
class Env {
 public:
  virtual ~Env() = default;

  virtual int open(const std::string& path, OpenMode mode, int& fd) = 0;
  virtual int close(int fd) = 0;
  // Reads up to n bytes at offset; `got` < n only at the end of the file.
  virtual int pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) = 0;
  // Writes all n bytes at offset (a short write is an error, ENOSPC).
  virtual int pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) = 0;
  virtual int file_size(int fd, std::int64_t& bytes) = 0;
  virtual int remove(const std::string& path) = 0;
  // exists = false with return 0 when the path names nothing.
  virtual int exists(const std::string& path, bool& exists) = 0;
  // The absolute name of a path (existing or not), for inquiries.
  virtual int full_name(const std::string& path, std::string& out) = 0;
  // Cuts an open file to `bytes` (a sequential file written after it was
  // read or reopened ends behind the new data). Not every Env can do this.
  virtual int truncate(int fd, std::int64_t bytes) {
    (void)fd;
    (void)bytes;
    return ENOSYS;
  }
  // The identity of an open descriptor (also 0, 1 and 2, the standard
  // streams), and of the file a path leads to (id.exists = false with
  // return 0 when it leads to nothing).
  virtual int file_id(int fd, FileId& id) = 0;
  virtual int path_id(const std::string& path, FileId& id) = 0;
  // An exclusive advisory lock on the open file, without waiting: 0, or
  // EWOULDBLOCK when another open of the file holds one, or the system's
  // code (ENOTSUP, ENOLCK, EOPNOTSUPP where the file system has no locks).
  // The lock goes with the descriptor's close.
  virtual int lock(int fd) = 0;
  // Renames `from` to `to` within one file system; a file or link standing
  // at `to` is replaced (the name, not what it leads to). Directories:
  // make_directory creates one (mode 0700, failing when the name exists),
  // remove_directory removes an empty one. Not every Env can do these.
  virtual int rename(const std::string& from, const std::string& to) {
    (void)from;
    (void)to;
    return ENOSYS;
  }
  // Swaps what the names `a` and `b` lead to, at once (both exist, in one
  // file system). Not every Env or file system can (ENOSYS, EINVAL).
  virtual int exchange(const std::string& a, const std::string& b) {
    (void)a;
    (void)b;
    return 38;
  }
  virtual int make_directory(const std::string& path) {
    (void)path;
    return ENOSYS;
  }
  virtual int remove_directory(const std::string& path) {
    (void)path;
    return ENOSYS;
  }
  // The names in a directory, "." and ".." left out, in no order.
  virtual int list_directory(const std::string& path, std::vector<std::string>& names) {
    (void)path;
    names.clear();
    return ENOSYS;
  }
  // 0 when this process may write the file `path` leads to (by its
  // effective user), or the system's reason why not (EACCES, EPERM for an
  // immutable file, EROFS).
  virtual int writable(const std::string& path) {
    (void)path;
    return 0;
  }
  // Sets the permission bits of the file `path` leads to.
  virtual int set_mode(const std::string& path, std::uint32_t mode) {
    (void)path;
    (void)mode;
    return ENOSYS;
  }
  // An exclusive advisory lock that goes with a name rather than with a
  // file: creates the file `path` if missing (never through a symbolic
  // link), locks it without waiting and makes sure that the name still
  // leads to the file locked. 0 with `fd` open, or EWOULDBLOCK when another
  // open holds the lock, or the system's code (ENOTSUP, ENOLCK, EOPNOTSUPP
  // where the file system has no locks). unlock_name removes the name
  // (when it still leads to the locked file) and closes `fd`.
  virtual int lock_name(const std::string& path, int& fd) {
    (void)path;
    fd = -1;
    return ENOSYS;
  }
  virtual void unlock_name(const std::string& path, int fd) {
    (void)path;
    (void)fd;
  }
  // A reference to what `path` names (a link itself, not followed; no
  // access to the file needed), as a descriptor that file_size and
  // close_in_background take: while it is held, a file whose last name
  // goes keeps its storage. Not every Env can do this.
  virtual int hold(const std::string& path, int& fd) {
    (void)path;
    fd = -1;
    return 38;
  }
  // Closes the descriptors in a helper process that ends by itself (and
  // here), without waiting for the helper's closes: the last close of a
  // large file that has no name left frees its storage, which takes time
  // in proportion to its size, and that is then not waited for. Where no
  // helper can be started they are closed here.
  virtual void close_in_background(const std::vector<int>& fds) {
    for (int fd : fds) close(fd);
  }
  // Whether a process with this id exists (one of another user included).
  virtual bool process_exists(std::int64_t pid) {
    (void)pid;
    return true;
  }

  // Console: one line of standard input without its line end (eof = true
  // and line empty at the end of the input), raw writes to standard
  // output and standard error, and whether each of those is a terminal.
  virtual int read_line(std::string& line, bool& eof) = 0;
  virtual int write_stdout(const char* data, std::size_t n) = 0;
  virtual int write_stderr(const char* data, std::size_t n) = 0;
  virtual bool stderr_is_terminal() = 0;
  virtual bool stdout_is_terminal() { return false; }

  virtual DateTime now() = 0;
};

// The real implementation over POSIX calls. Its calls may be made from
// any thread; the lines of standard input go to one caller at a time.
Env& real_env();
// The current Env, one for the process (every context uses it); the real
// one unless a test installed another.
Env& env();
// Installs `e` (nullptr restores the real one); returns the previous one.
// Tests install an Env while no other thread uses one.
Env* set_env(Env* e);

// Positioned transfers and the cut of a descriptor an Env opened, for a
// library that does its own file access on a worker thread (dyn's HDF5
// writer): they go to the system directly, not through the current Env,
// and may be called from any thread. The contracts of Env::pread,
// Env::pwrite and Env::truncate.
int raw_pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got);
int raw_pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset);
int raw_truncate(int fd, std::int64_t bytes);

// An Env that forwards every call to `inner`: an Env that changes some
// calls derives from it and overrides only those.
class EnvWrapper : public Env {
 public:
  explicit EnvWrapper(Env& inner) : inner_(inner) {}
  Env& inner() const { return inner_; }

  int open(const std::string& path, OpenMode mode, int& fd) override {
    return inner_.open(path, mode, fd);
  }
  int close(int fd) override { return inner_.close(fd); }
  int pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) override {
    return inner_.pread(fd, buf, n, offset, got);
  }
  int pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    return inner_.pwrite(fd, buf, n, offset);
  }
  int file_size(int fd, std::int64_t& bytes) override { return inner_.file_size(fd, bytes); }
  int remove(const std::string& path) override { return inner_.remove(path); }
  int exists(const std::string& path, bool& exists) override { return inner_.exists(path, exists); }
  int full_name(const std::string& path, std::string& out) override {
    return inner_.full_name(path, out);
  }
  int truncate(int fd, std::int64_t bytes) override { return inner_.truncate(fd, bytes); }
  int file_id(int fd, FileId& id) override { return inner_.file_id(fd, id); }
  int path_id(const std::string& path, FileId& id) override { return inner_.path_id(path, id); }
  int lock(int fd) override { return inner_.lock(fd); }
  int rename(const std::string& from, const std::string& to) override {
    return inner_.rename(from, to);
  }
  int exchange(const std::string& a, const std::string& b) override {
    return inner_.exchange(a, b);
  }
  int make_directory(const std::string& path) override { return inner_.make_directory(path); }
  int remove_directory(const std::string& path) override { return inner_.remove_directory(path); }
  int list_directory(const std::string& path, std::vector<std::string>& names) override {
    return inner_.list_directory(path, names);
  }
  int writable(const std::string& path) override { return inner_.writable(path); }
  int set_mode(const std::string& path, std::uint32_t mode) override {
    return inner_.set_mode(path, mode);
  }
  int lock_name(const std::string& path, int& fd) override { return inner_.lock_name(path, fd); }
  void unlock_name(const std::string& path, int fd) override { inner_.unlock_name(path, fd); }
  int hold(const std::string& path, int& fd) override { return inner_.hold(path, fd); }
  void close_in_background(const std::vector<int>& fds) override {
    inner_.close_in_background(fds);
  }
  bool process_exists(std::int64_t pid) override { return inner_.process_exists(pid); }
  int read_line(std::string& line, bool& eof) override { return inner_.read_line(line, eof); }
  int write_stdout(const char* data, std::size_t n) override {
    return inner_.write_stdout(data, n);
  }
  int write_stderr(const char* data, std::size_t n) override {
    return inner_.write_stderr(data, n);
  }
  bool stderr_is_terminal() override { return inner_.stderr_is_terminal(); }
  bool stdout_is_terminal() override { return inner_.stdout_is_terminal(); }
  DateTime now() override { return inner_.now(); }

 private:
  Env& inner_;
};

}  // namespace keldar::plat
