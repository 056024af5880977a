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
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (int i = 0; i < 6; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    out += kChars[state % (sizeof kChars - 1)];
  }
  return out;
}

std::string temporary_name(const std::string& dir, const std::string& base) {
  std::string name = dir;
  if (name.empty() || name.back() != '/') name += '/';
  name += '.';
  name += base.substr(0, kKeptNameBytes);
  name += ".tmp-";
  name += random_suffix();
  return name;
}

std::string absolute(const std::string& name) {
  std::string full;
  if (env().full_name(name, full) != 0) return name;
  return full;
}

std::string system_text(int code) { return code < 9000 ? std::strerror(code) : "I/O error"; }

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
  return {};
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
  const int e = env().rename(temp_, final_);
  if (e != 0) {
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

// ---- TemporaryDirectory ---------------------------------------------------------

int TemporaryDirectory::create(const std::string& target_dir, const std::string& base,
                               std::string& error) {
  discard();
  error.clear();
  target_ = target_dir;
  const std::string dir = absolute(target_dir);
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

int TemporaryDirectory::commit(const std::vector<std::string>& names, const FileId& protect,
                               std::string& error) {
  error.clear();
  std::string target = target_;
  if (target.empty() || target.back() != '/') target += '/';
  for (const std::string& n : names) {
    if (std::string why = refused_output(target + n, protect); !why.empty()) {
      error = target + n + ": " + why;
      discard();
      return EEXIST;
    }
  }
  for (const std::string& n : names) {
    const std::string from = temp_ + "/" + n;
    if (const int e = env().rename(from, target + n); e != 0) {
      error = target + n + ": cannot rename the finished file into place: " + system_text(e);
      discard();
      return e;
    }
    forget_temporary(from);
  }
  discard();
  return 0;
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
