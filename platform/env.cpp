#include "platform/env.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/interrupt.h"

namespace keldar::plat {

namespace {

// Must be called right after the failed call, before anything else can change errno. The EIO
// fallback keeps a failure from being returned as 0, which means success.
int sys_error() { return errno > 0 ? errno : EIO; }

// c_str() ends at the first zero byte for the system, so a name "a\0b" would act on the file "a";
// callers refuse such names with EINVAL.
bool has_zero_byte(const std::string& s) { return s.find('\0') != std::string::npos; }

// A new process as the system makes it, without the library's handlers of
// a fork: only system calls are made in it.
long raw_fork() {
#ifdef SYS_fork
  return ::syscall(SYS_fork);
#else
  return ::syscall(SYS_clone, SIGCHLD, 0, 0, 0, 0);
#endif
}

// Closes the descriptors first..last of this process (in a child made by
// raw_fork).
void close_all(unsigned int first, unsigned int last) {
#ifdef SYS_close_range
  if (::syscall(SYS_close_range, first, last, 0) == 0) return;
#endif
  // Without close_range: every descriptor up to the limit.
  struct rlimit r;
  const unsigned int top = ::syscall(SYS_getrlimit, RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < 1048576
                               ? static_cast<unsigned int>(r.rlim_cur)
                               : 1048576u;
  for (unsigned int fd = first; fd <= last && fd < top; ++fd) ::syscall(SYS_close, fd);
}

class PosixEnv final : public Env {
 public:
  int open(const std::string& path, OpenMode mode, int& fd) override {
    fd = -1;
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    int flags = O_CLOEXEC;
    switch (mode) {
      case OpenMode::Read: flags |= O_RDONLY; break;
      case OpenMode::Update: flags |= O_RDWR; break;
      // O_EXCL makes this mode fail with EEXIST when the name is already there, whereas
      // CreateOrOpen takes the existing file.
      case OpenMode::Create: flags |= O_RDWR | O_CREAT | O_EXCL; break;
      case OpenMode::CreateOrOpen: flags |= O_RDWR | O_CREAT; break;
      case OpenMode::CreateOrTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    // Opened without blocking: the open of a FIFO would otherwise wait for
    // a partner, beyond the reach of the signals the program handles.
    flags |= O_NONBLOCK;
    int r;
    do {
      r = ::open(path.c_str(), flags, 0666);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return sys_error();
    // A directory opens read-only without error; it is not a file. A FIFO
    // or a socket has no records to address. A descriptor that cannot be
    // looked at or made blocking again is not handed out.
    struct stat st;
    int refused = 0;
    if (::fstat(r, &st) != 0) {
      refused = sys_error();
    } else if (S_ISDIR(st.st_mode)) {
      refused = EISDIR;
    } else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) {
      refused = ESPIPE;
    } else {
      // O_NONBLOCK was only wanted for the open itself; the other status flags are kept.
      const int fl = ::fcntl(r, F_GETFL);
      if (fl < 0 || ::fcntl(r, F_SETFL, fl & ~O_NONBLOCK) < 0) refused = sys_error();
    }
    if (refused != 0) {
      ::close(r);
      return refused;
    }
    fd = r;
    return 0;
  }

  int close(int fd) override {
    if (fd < 0) return EBADF;
    // On Linux the descriptor is released even when close reports an error,
    // so it is never retried.
    if (::close(fd) != 0 && errno != EINTR) return sys_error();
    return 0;
  }

  // Loops until n bytes are read or the file ends, so 0 with got < n means end of file. Reading 8
  // bytes at offset 6 of a 10-byte file gets 4, then 0, and returns 0 with got = 4. After an
  // error, got still counts the bytes read before it.
  int pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) override {
    got = 0;
    if (offset < 0) return EINVAL;
    auto* p = static_cast<unsigned char*>(buf);
    while (got < n) {
      const std::size_t chunk = std::min<std::size_t>(n - got, 1u << 30);
      const ssize_t r = ::pread(fd, p + got, chunk, static_cast<off_t>(offset + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        return sys_error();
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    return 0;
  }

  // Either all n bytes are written or an error is returned; after an error the first part may
  // already be in the file.
  int pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) override {
    if (offset < 0) return EINVAL;
    const auto* p = static_cast<const unsigned char*>(buf);
    std::size_t done = 0;
    while (done < n) {
      const std::size_t chunk = std::min<std::size_t>(n - done, 1u << 30);
      const ssize_t r = ::pwrite(fd, p + done, chunk, static_cast<off_t>(offset + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        return sys_error();
      }
      // No progress without an errno value is reported as a full device; otherwise the loop would
      // never end.
      if (r == 0) return ENOSPC;
      done += static_cast<std::size_t>(r);
    }
    return 0;
  }

  int file_size(int fd, std::int64_t& bytes) override {
    bytes = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) return sys_error();
    bytes = static_cast<std::int64_t>(st.st_size);
    return 0;
  }

  int remove(const std::string& path) override {
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    if (::unlink(path.c_str()) != 0) return sys_error();
    return 0;
  }

  int exists(const std::string& path, bool& exists) override {
    exists = false;
    if (path.empty()) return 0;
    if (has_zero_byte(path)) return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      exists = true;
      return 0;
    }
    // A missing name, or a path that runs through something that is not a directory, is an answer
    // and not a failure: exists stays false. stat follows links, so a link to a missing file
    // counts as missing.
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    return sys_error();
  }

  int full_name(const std::string& path, std::string& out) override {
    out.clear();
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf) != nullptr) {
      out = buf;
      return 0;
    }
    // A file that does not exist yet: the real directory and the last part.
    const std::size_t slash = path.rfind('/');
    // "out/new.txt" splits into "out" and "new.txt", and "new.txt" alone uses ".". For "/new.txt"
    // the directory part is empty and becomes "/", which already ends in a slash, so none is added
    // below. The directory itself must exist.
    std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    if (dir.empty()) dir = "/";
    const std::string last = slash == std::string::npos ? path : path.substr(slash + 1);
    if (::realpath(dir.c_str(), buf) == nullptr) return sys_error();
    out = buf;
    if (out.back() != '/') out += '/';
    out += last;
    return 0;
  }

  // A size beyond the present end extends the file with zero bytes.
  int truncate(int fd, std::int64_t bytes) override {
    if (bytes < 0) return EINVAL;
    int r;
    do {
      r = ::ftruncate(fd, static_cast<off_t>(bytes));
    } while (r != 0 && errno == EINTR);
    if (r != 0) return sys_error();
    return 0;
  }

  int file_id(int fd, FileId& id) override {
    id = FileId{};
    struct stat st;
    if (::fstat(fd, &st) != 0) return sys_error();
    fill_id(st, id);
    return 0;
  }

  // As in exists, a missing path returns 0; id then keeps its default values.
  int path_id(const std::string& path, FileId& id) override {
    id = FileId{};
    if (path.empty()) return 0;
    if (has_zero_byte(path)) return EINVAL;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return 0;
      return sys_error();
    }
    fill_id(st, id);
    return 0;
  }

  // Does not wait: EWOULDBLOCK means the lock is held through another open of the file, which may
  // be in this same process. The lock goes with the open file and ends when its last descriptor is
  // closed.
  int lock(int fd) override {
    int r;
    do {
      r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) return errno == EAGAIN ? EWOULDBLOCK : sys_error();
    return 0;
  }

  // An existing file named `to` is replaced in one step; a move to another file system fails with
  // EXDEV.
  int rename(const std::string& from, const std::string& to) override {
    if (from.empty() || to.empty()) return ENOENT;
    if (has_zero_byte(from) || has_zero_byte(to)) return EINVAL;
    if (::rename(from.c_str(), to.c_str()) != 0) return sys_error();
    return 0;
  }

  int exchange(const std::string& a, const std::string& b) override {
    if (a.empty() || b.empty()) return ENOENT;
    if (has_zero_byte(a) || has_zero_byte(b)) return EINVAL;
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
      return sys_error();
    return 0;
  }

  int make_directory(const std::string& path) override {
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    if (::mkdir(path.c_str(), 0700) != 0) return sys_error();
    return 0;
  }

  int remove_directory(const std::string& path) override {
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    if (::rmdir(path.c_str()) != 0) return sys_error();
    return 0;
  }

  int list_directory(const std::string& path, std::vector<std::string>& names) override {
    names.clear();
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    DIR* d = ::opendir(path.c_str());
    if (d == nullptr) return sys_error();
    errno = 0;
    while (const struct dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
      errno = 0;
    }
    const int e = errno;
    ::closedir(d);
    return e;
  }

  int writable(const std::string& path) override {
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return sys_error();
    return 0;
  }

  int set_mode(const std::string& path, std::uint32_t mode) override {
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0) return sys_error();
    return 0;
  }

  int lock_name(const std::string& path, int& fd) override {
    fd = -1;
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    // A run that held the lock removes the name before it lets go: a file
    // locked after that is no longer the name's, and the lock is taken
    // anew on whatever the name leads to now.
    for (int attempt = 0; attempt < 100; ++attempt) {
      // Read-only is enough for the lock, and lets runs of other users
      // that may not write the file take it too.
      int r;
      do {
        r = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return errno == ELOOP ? EEXIST : sys_error();
      struct stat mine, named;
      int e = ::fstat(r, &mine) != 0 ? sys_error() : S_ISREG(mine.st_mode) ? 0 : EEXIST;
      if (e == 0) e = lock(r);
      if (e != 0) {
        ::close(r);
        return e;
      }
      if (::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
          named.st_ino == mine.st_ino) {
        fd = r;
        return 0;
      }
      ::close(r);
    }
    return EWOULDBLOCK;
  }

  void unlock_name(const std::string& path, int fd) override {
    if (fd < 0) return;
    struct stat mine, named;
    if (!path.empty() && !has_zero_byte(path) && ::fstat(fd, &mine) == 0 &&
        ::lstat(path.c_str(), &named) == 0 && named.st_dev == mine.st_dev &&
        named.st_ino == mine.st_ino)
      ::unlink(path.c_str());
    ::close(fd);
  }

  int hold(const std::string& path, int& fd) override {
    fd = -1;
    if (path.empty()) return ENOENT;
    if (has_zero_byte(path)) return EINVAL;
    int r;
    do {
      r = ::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return sys_error();
    fd = r;
    return 0;
  }

  void close_in_background(const std::vector<int>& fds) override {
    if (fds.empty()) return;
    std::vector<int> sorted = fds;
    std::sort(sorted.begin(), sorted.end());
    // A helper that no one need wait for: a child starts it and ends at
    // once (this process waits only for that). The processes call the
    // system directly and nothing else, as a child of a process with
    // threads must; the child lets go of every other descriptor first
    // (standard streams, locks), so that only these files stay open
    // in the helper.
    const long child = raw_fork();
    if (child == 0) {
      unsigned int from = 0;
      for (int fd : sorted) {
        if (fd < 0) continue;
        const auto at = static_cast<unsigned int>(fd);
        if (at > from) close_all(from, at - 1);
        from = at + 1;
      }
      close_all(from, ~0u);
      // The helper closes last: once this child has let go of its own
      // references and ended, which the end of the pipe tells it.
      int pipe[2] = {-1, -1};
      const bool piped = ::syscall(SYS_pipe2, pipe, O_CLOEXEC) == 0;
      if (raw_fork() == 0) {
        if (piped) {
          ::syscall(SYS_close, pipe[1]);
          char byte;
          while (::syscall(SYS_read, pipe[0], &byte, 1) < 0 && errno == EINTR) {
          }
        }
        for (int fd : sorted) ::syscall(SYS_close, fd);
        ::syscall(SYS_exit_group, 0);
      }
      for (int fd : sorted) ::syscall(SYS_close, fd);
      ::syscall(SYS_exit_group, 0);
    }
    for (int fd : fds) close(fd);
    if (child > 0) {
      int status = 0;
      while (::waitpid(static_cast<pid_t>(child), &status, 0) < 0 && errno == EINTR) {
      }
    }
  }

  bool process_exists(std::int64_t pid) override {
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  int read_line(std::string& line, bool& eof) override {
    // Standard input is one for the process: the lines go to one reader
    // after another.
    const std::lock_guard<std::mutex> lock(stdin_mutex_);
    line.clear();
    eof = false;
    for (;;) {
      if (pos_ < len_) {
        const char* start = buf_ + pos_;
        const void* nl = std::memchr(start, '\n', len_ - pos_);
        if (nl != nullptr) {
          const std::size_t n = static_cast<const char*>(nl) - start;
          line.append(start, n);
          pos_ += n + 1;
          if (!line.empty() && line.back() == '\r') line.pop_back();
          return 0;
        }
        line.append(start, len_ - pos_);
        pos_ = len_;
      }
      if (at_end_) {
        if (line.empty()) {
          eof = true;
        } else if (line.back() == '\r') {
          line.pop_back();
        }
        return 0;
      }
      // A signal that ends the program ends the wait (the caller looks at
      // it); any other interrupted wait or read is retried.
      if (wait_for_input() != 0) return EINTR;
      ssize_t r;
      do {
        r = ::read(0, buf_, sizeof buf_);
      } while (r < 0 && errno == EINTR && pending_interrupt() == 0);
      if (r < 0) return sys_error();
      pos_ = 0;
      len_ = static_cast<std::size_t>(r);
      if (r == 0) at_end_ = true;
    }
  }

  int write_stdout(const char* data, std::size_t n) override { return write_fd(1, data, n); }
  int write_stderr(const char* data, std::size_t n) override { return write_fd(2, data, n); }
  bool stderr_is_terminal() override { return ::isatty(2) == 1; }
  bool stdout_is_terminal() override { return ::isatty(1) == 1; }

  DateTime now() override {
    DateTime d;
    const std::time_t t = std::time(nullptr);
    struct tm tm;
    if (::localtime_r(&t, &tm) == nullptr) return d;
    // tm_year counts from 1900 and tm_mon from 0: 111 and 4 become 2011 and 5.
    d.year = tm.tm_year + 1900;
    d.month = tm.tm_mon + 1;
    d.day = tm.tm_mday;
    d.hour = tm.tm_hour;
    d.minute = tm.tm_min;
    d.second = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // a leap second shows as :59
    return d;
  }

 private:
  static void fill_id(const struct stat& st, FileId& id) {
    id.exists = true;
    id.regular = S_ISREG(st.st_mode);
    id.directory = S_ISDIR(st.st_mode);
    id.device = static_cast<std::uint64_t>(st.st_dev);
    id.inode = static_cast<std::uint64_t>(st.st_ino);
    id.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  }

  // Waits until standard input can be read or a signal was recorded
  // (then returns the signal).
  static int wait_for_input() {
    const int ifd = interrupt_fd();
    for (;;) {
      if (int sig = pending_interrupt()) return sig;
      // Without an interrupt descriptor there is nothing to poll beside the input, so the read
      // itself does the waiting.
      if (ifd < 0) return 0;
      struct pollfd fds[2] = {{0, POLLIN, 0}, {ifd, POLLIN, 0}};
      const int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return 0;  // the read reports what is wrong
      }
      // Tests for any event, not just POLLIN: a closed pipe may report only POLLHUP, and the read
      // must then run to see the end of input.
      if (fds[0].revents != 0) return pending_interrupt();
      // A byte left behind by a signal already dealt with: drained, and the
      // record is looked at again.
      char bytes[64];
      // Needs ifd to be non-blocking; on a blocking descriptor the read after the last byte would
      // wait here.
      while (::read(ifd, bytes, sizeof bytes) > 0) {
      }
    }
  }

  // A pipe or terminal may take only part of the data, so the rest is sent again from `done`.
  static int write_fd(int fd, const char* data, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      const ssize_t r = ::write(fd, data + done, n - done);
      if (r < 0) {
        if (errno == EINTR) continue;
        return sys_error();
      }
      if (r == 0) return ENOSPC;
      done += static_cast<std::size_t>(r);
    }
    return 0;
  }

  std::mutex stdin_mutex_;
  // Bytes pos_ up to len_ are read but not yet handed out; code reading descriptor 0 directly
  // would miss them.
  char buf_[65536];
  std::size_t pos_ = 0, len_ = 0;
  bool at_end_ = false;
};

// Shared by every thread and context: set by tests while no other thread
// runs, read by all.
std::atomic<Env*> g_current{nullptr};

}  // namespace

Env& real_env() {
  // Never destroyed: the units are flushed by an exit handler that may run
  // after the destructors of function-local statics.
  static PosixEnv* e = new PosixEnv;
  return *e;
}

Env& env() {
  Env* e = g_current.load(std::memory_order_acquire);
  return e != nullptr ? *e : real_env();
}

// The real Env keeps no state for these.
int raw_pread(int fd, void* buf, std::size_t n, std::int64_t offset, std::size_t& got) {
  return real_env().pread(fd, buf, n, offset, got);
}
int raw_pwrite(int fd, const void* buf, std::size_t n, std::int64_t offset) {
  return real_env().pwrite(fd, buf, n, offset);
}
int raw_truncate(int fd, std::int64_t bytes) { return real_env().truncate(fd, bytes); }

Env* set_env(Env* e) {
  Env* current = g_current.load(std::memory_order_acquire);
  Env* prev = current != nullptr ? current : &real_env();
  g_current.store(e == &real_env() ? nullptr : e, std::memory_order_release);
  return prev;
}

}  // namespace keldar::plat
