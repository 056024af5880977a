#include "platform/outputs.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unistd.h>

namespace keldar::plat {

namespace {

struct Temporary {
  std::string path;
  bool directory = false;
  std::string shown;
};

// The registry is the process's (the end after an interruption removes
// every temporary, whichever context made it), so every use holds its
// lock.
struct Registry {
  std::mutex lock;
  std::vector<Temporary> entries;
};
Registry& registry() {
  static Registry* r = new Registry;
  return *r;
}

void forget_locked(std::vector<Temporary>& r, const std::string& path) {
  r.erase(std::remove_if(r.begin(), r.end(), [&](const Temporary& t) { return t.path == path; }),
          r.end());
}

void register_locked(std::vector<Temporary>& r, const std::string& path, bool directory,
                     const std::string& shown) {
  forget_locked(r, path);
  r.push_back({path, directory, shown});
}

// Longest part of a final name kept in a temporary name (the rest of the
// temporary name must fit a file name of 255 bytes).
constexpr std::size_t kKeptNameBytes = 200;
constexpr std::size_t kSuffixChars = 6;
constexpr char kSuffixAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Six characters that differ between calls and between processes.
std::string random_suffix() {
  static std::mutex lock;
  const std::lock_guard<std::mutex> held(lock);
  static std::uint64_t state = 0;
  if (state == 0) {
    state = static_cast<std::uint64_t>(::getpid()) * 0x9E3779B97F4A7C15ull ^
            static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    if (state == 0) state = 1;
  }
  std::string out;
  for (std::size_t i = 0; i < kSuffixChars; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += kSuffixAlphabet[state % (sizeof kSuffixAlphabet - 1)];
  }
  return out;
}

// ".<base>.tmp-": what every temporary of the final name `base` starts with.
std::string temporary_stem(const std::string& base) {
  return "." + base.substr(0, kKeptNameBytes) + ".tmp-";
}

std::string with_slash(const std::string& dir) {
  return dir.empty() || dir.back() == '/' ? dir : dir + '/';
}

std::string temporary_name(const std::string& dir, const std::string& base) {
  return with_slash(dir) + temporary_stem(base) + std::to_string(::getpid()) + "-" +
         random_suffix();
}

// The process id in the temporary name `name` of the final name `base`, or
// 0 when `name` is no such name.
std::int64_t temporary_owner(const std::string& name, const std::string& base) {
  const std::string stem = temporary_stem(base);
  if (name.size() <= stem.size() + kSuffixChars + 1 || name.compare(0, stem.size(), stem) != 0)
    return 0;
  const std::size_t dash = name.size() - kSuffixChars - 1;
  if (name[dash] != '-' || dash - stem.size() > 10) return 0;
  std::int64_t pid = 0;
  for (std::size_t i = stem.size(); i < dash; ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    pid = pid * 10 + (name[i] - '0');
  }
  for (std::size_t i = dash + 1; i < name.size(); ++i)
    if (std::strchr(kSuffixAlphabet, name[i]) == nullptr) return 0;
  return pid;
}

std::string absolute(const std::string& name) {
  std::string full;
  if (env().full_name(name, full) != 0) return name;
  return full;
}

std::string system_text(int code) { return code < 9000 ? std::strerror(code) : "I/O error"; }

// The permission bits of an existing final name handed on to the file that
// is to replace it.
int keep_mode(const std::string& final_name, const std::string& replacement) {
  FileId old;
  if (const int e = env().path_id(final_name, old); e != 0) return e;
  if (!old.exists || !old.regular) return 0;
  return env().set_mode(replacement, old.mode & 0777);
}

// The earlier files an output's rename or removal takes the last name
// of. The last name of a file that is not open elsewhere goes with its
// storage, and freeing the pages of a large file takes a while (a third
// of a second for 2 GB), so each large one is held while its name goes
// and let go in a helper process afterwards (Env::close_in_background):
// the program does not wait for it. Small files are not worth a helper.
class EarlierFiles {
 public:
  EarlierFiles() = default;
  ~EarlierFiles() { let_go(); }
  EarlierFiles(const EarlierFiles&) = delete;
  EarlierFiles& operator=(const EarlierFiles&) = delete;

  // Before the name `path` goes; nothing when it names no large file.
  void hold(const std::string& path) {
    int fd = -1;
    if (fds_.size() >= kMostHeld || env().hold(path, fd) != 0) return;
    std::int64_t bytes = 0;
    if (env().file_size(fd, bytes) == 0 && bytes >= kLargeFile) {
      fds_.push_back(fd);
      return;
    }
    env().close(fd);
  }
  // After the names went (or did not: then nothing is freed).
  void let_go() {
    if (fds_.empty()) return;
    env().close_in_background(fds_);
    fds_.clear();
  }

 private:
  static constexpr std::int64_t kLargeFile = 8 << 20;
  static constexpr std::size_t kMostHeld = 64;
  std::vector<int> fds_;
};

// Puts the file `temp` in the place of an earlier file at `final_name` by
// exchanging the two names, then removes the earlier file, held in
// `earlier`; false, with nothing changed, where that cannot be done. A
// rename over an earlier file makes some file systems (ext4) write out
// the new file's pages at once, an exchange does not; either way the
// final name leads to the earlier file or to the new one.
bool exchange_with_earlier(const std::string& temp, const std::string& final_name,
                           EarlierFiles& earlier) {
  FileId id;
  if (env().path_id(final_name, id) != 0 || !id.exists || !id.regular) return false;
  if (env().exchange(temp, final_name) != 0) return false;
  // The temporary's name now leads to what stood at the final name: when
  // that is no longer a file, the names are swapped back and the rename
  // decides.
  FileId swapped;
  if (env().path_id(temp, swapped) != 0 || !swapped.exists || swapped.directory) {
    env().exchange(temp, final_name);
    return false;
  }
  earlier.hold(temp);
  env().remove(temp);
  return true;
}

}  // namespace

void register_temporary(const std::string& path, bool directory, const std::string& shown) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> held(r.lock);
  register_locked(r.entries, path, directory, shown);
}

void forget_temporary(const std::string& path) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> held(r.lock);
  forget_locked(r.entries, path);
}

bool is_temporary(const std::string& path) {
  Registry& r = registry();
  const std::lock_guard<std::mutex> held(r.lock);
  for (const Temporary& t : r.entries)
    if (t.path == path) return true;
  return false;
}

void note_output(const std::string& path) {
  const std::string dir = directory_of(path);
  Registry& r = registry();
  const std::lock_guard<std::mutex> held(r.lock);
  for (const Temporary& t : r.entries) {
    if (t.directory && t.path == dir) {
      register_locked(r.entries, path, false, "");
      return;
    }
  }
}

std::vector<std::string> remove_temporaries() {
  std::vector<std::string> shown;
  std::vector<Temporary> all;
  {
    Registry& r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    all.swap(r.entries);
  }
  for (int pass = 0; pass < 2; ++pass) {
    for (const Temporary& t : all) {
      if (t.directory != (pass == 1)) continue;
      const int e = t.directory ? env().remove_directory(t.path) : env().remove(t.path);
      if ((e == 0 || e == ENOENT) && !t.shown.empty()) shown.push_back(t.shown);
    }
  }
  return shown;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string directory_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return name.substr(0, slash);
}

std::string base_of(const std::string& name) {
  const std::size_t slash = name.rfind('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string refused_output(const std::string& name, const FileId& protect) {
  FileId id;
  if (env().path_id(name, id) != 0 || !id.exists) return {};
  if (protect.exists && id.same_as(protect)) return "is the input database";
  if (id.directory) return "is a directory";
  // A device or pipe would be replaced by the rename, not written.
  if (!id.regular) return "is not a regular file";
  // A name that another run has just moved away is no file to replace.
  if (const int e = env().writable(name); e != 0 && e != ENOENT)
    return "the file exists and cannot be written";
  return {};
}

bool is_standard_stream(int stream, const FileId& id) {
  FileId s;
  return env().file_id(stream, s) == 0 && s.regular && s.same_as(id);
}

void remove_stale_temporaries(const std::string& dir, const std::string& base) {
  std::vector<std::string> names;
  if (env().list_directory(dir, names) != 0) return;
  for (const std::string& name : names) {
    const std::int64_t pid = temporary_owner(name, base);
    if (pid == 0 || pid == ::getpid() || env().process_exists(pid)) continue;
    const std::string path = with_slash(dir) + name;
    FileId id;
    if (env().path_id(path, id) != 0 || !id.exists) continue;
    if (!id.directory) {
      env().remove(path);
      continue;
    }
    // A set's directory holds only files of its own.
    std::vector<std::string> inside;
    if (env().list_directory(path, inside) != 0) continue;
    for (const std::string& f : inside) env().remove(path + "/" + f);
    env().remove_directory(path);
  }
}

// ---- TemporaryOutput ----------------------------------------------------------

int TemporaryOutput::create(const std::string& final_name, const FileId& protect,
                            std::string& error) {
  discard();
  error.clear();
  if (std::string why = refused_output(final_name, protect); !why.empty()) {
    error = why;
    return EEXIST;
  }
  final_ = final_name;
  protect_ = protect;
  const std::string dir = absolute(directory_of(final_name));
  const std::string base = base_of(final_name);
  remove_stale_temporaries(dir, base);
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    const std::string name = temporary_name(dir, base);
    int fd = -1;
    e = env().open(name, OpenMode::Create, fd);
    if (e == 0) {
      register_temporary(name, false, final_name);
      temp_ = name;
      e = env().close(fd);
    }
  }
  if (e != 0) {
    error = "cannot create a file in " + directory_of(final_name) + ": " + system_text(e);
    discard();
  }
  return e;
}

int TemporaryOutput::commit(std::string& error) {
  error.clear();
  if (temp_.empty()) return 0;
  if (std::string why = refused_output(final_, protect_); !why.empty()) {
    error = why;
    discard();
    return EEXIST;
  }
  if (const int e = keep_mode(final_, temp_); e != 0) {
    error = "cannot give the finished file the permissions of the earlier one: " + system_text(e);
    discard();
    return e;
  }
  EarlierFiles earlier;
  if (exchange_with_earlier(temp_, final_, earlier)) {
    forget_temporary(temp_);
    temp_.clear();
    return 0;
  }
  earlier.hold(final_);
  if (const int e = env().rename(temp_, final_); e != 0) {
    error = "cannot rename the finished file into place: " + system_text(e);
    discard();
    return e;
  }
  forget_temporary(temp_);
  temp_.clear();
  return 0;
}

void TemporaryOutput::discard() {
  if (temp_.empty()) return;
  env().remove(temp_);
  forget_temporary(temp_);
  temp_.clear();
}

// ---- PrefixLock ---------------------------------------------------------------

std::string prefix_lock_name(const std::string& prefix) {
  const std::string dir = directory_of(prefix);
  return (prefix.find('/') == std::string::npos ? std::string() : with_slash(dir)) + "." +
         base_of(prefix) + ".export-lock";
}

int PrefixLock::acquire(const std::string& prefix) {
  release();
  const std::string name = prefix_lock_name(prefix);
  int fd = -1;
  const int e = env().lock_name(name, fd);
  if (e != 0) return e;
  path_ = absolute(name);
  fd_ = fd;
  register_temporary(path_, false, "");
  return 0;
}

void PrefixLock::release() {
  if (fd_ < 0) return;
  env().unlock_name(path_, fd_);
  forget_temporary(path_);
  fd_ = -1;
  path_.clear();
}

// ---- TemporaryDirectory ---------------------------------------------------------

int TemporaryDirectory::create(const std::string& target_dir, const std::string& base,
                               std::string& error) {
  discard();
  error.clear();
  target_ = target_dir;
  base_ = base;
  const std::string dir = absolute(target_dir);
  remove_stale_temporaries(dir, base);
  int e = EEXIST;
  for (int attempt = 0; attempt < 100 && e == EEXIST; ++attempt) {
    const std::string name = temporary_name(dir, base);
    e = env().make_directory(name);
    if (e == 0) {
      temp_ = name;
      register_temporary(name, true, "");
    }
  }
  if (e != 0) error = "cannot create a directory in " + target_dir + ": " + system_text(e);
  return e;
}

std::string TemporaryDirectory::final_name(const std::string& name) const {
  return target_ == "." ? name : with_slash(target_) + name;
}

int TemporaryDirectory::commit(const std::vector<std::string>& names, const FileId& protect,
                               std::string& error, std::string& file) {
  error.clear();
  file.clear();
  PrefixLock lock;
  const int locked = lock.acquire(final_name(base_));
  if (locked == EWOULDBLOCK) {
    error = "another run is writing files of this prefix";
    discard();
    return locked;
  }
  // Without locks in the file system the files are put in place all the
  // same; a lock that cannot be had for another reason is an error.
  if (locked != 0 && locked != ENOTSUP && locked != EOPNOTSUPP && locked != ENOLCK) {
    error = "cannot lock the prefix: " + system_text(locked);
    discard();
    return locked;
  }
  for (const std::string& n : names) {
    if (std::string why = refused_output(final_name(n), protect); !why.empty()) {
      error = why;
      file = final_name(n);
      discard();
      return EEXIST;
    }
  }
  // Each earlier file moves into the directory (".old-<i>") before its new
  // one takes its name, so that a failure can put it back.
  struct Placed {
    std::string name, old;  // the final name, and where its earlier file is ("": none)
  };
  std::vector<Placed> placed;
  int e = 0;
  for (std::size_t i = 0; i < names.size() && e == 0; ++i) {
    const std::string from = temp_ + "/" + names[i];
    Placed p{final_name(names[i]), temp_ + "/.old-" + std::to_string(i)};
    file = p.name;
    bool present = false;
    e = env().exists(p.name, present);
    if (e == 0 && present && (e = keep_mode(p.name, from)) != 0) {
      error = "cannot give the finished file the permissions of the earlier one: " + system_text(e);
      break;
    }
    if (!present) p.old.clear();
    if (e == 0 && present) e = env().rename(p.name, p.old);
    if (e != 0) break;
    e = env().rename(from, p.name);
    if (e == 0) forget_temporary(from);
    // Undone below: the new file taken away, the earlier one put back.
    if (e == 0 || !p.old.empty()) placed.push_back(p);
  }
  if (e != 0 && error.empty())
    error = "cannot rename the finished file into place: " + system_text(e);
  if (e == 0) {
    EarlierFiles earlier;
    for (const Placed& p : placed) {
      if (p.old.empty()) continue;
      earlier.hold(p.old);
      env().remove(p.old);
    }
    file.clear();
    discard();
    return 0;
  }
  // Back to the files as they were, the last first: an earlier file takes
  // its name again (over the new one), a name that had none is removed.
  for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
    if (it->old.empty()) {
      env().remove(it->name);
    } else if (const int r = env().rename(it->old, it->name); r != 0) {
      error += "; the earlier " + it->name + " is kept as " + it->old;
    }
  }
  discard();
  return e;
}

void TemporaryDirectory::discard() {
  if (temp_.empty()) return;
  // Every output created in the directory was registered with it.
  std::vector<Temporary> inside;
  {
    Registry& r = registry();
    const std::lock_guard<std::mutex> held(r.lock);
    for (const Temporary& t : r.entries)
      if (!t.directory && directory_of(t.path) == temp_) inside.push_back(t);
  }
  for (const Temporary& t : inside) {
    env().remove(t.path);
    forget_temporary(t.path);
  }
  env().remove_directory(temp_);
  forget_temporary(temp_);
  temp_.clear();
}

}  // namespace keldar::plat
