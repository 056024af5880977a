/*
 * Confines a fuzz run to one scratch directory and makes each input start from the same state. The
 * first setup call makes that directory, enters it and installs an Env and an exit hook; the hook
 * throws, so a program that asks to end unwinds into the target. Calls that name a path are
 * checked before they reach the real Env, and console input comes from memory. setup has to run
 * before reset_state and write_whole, which rely on the directory it chose.
 */
#include "fuzz/fuzz_support.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <vector>
#include <unistd.h>

#include "driver/driver.h"
#include "platform/units.h"
#include "raf/raf.h"
#include "tsfile/tsfile.h"

namespace keldar::fuzz {
namespace {

std::string g_dir;
SandboxEnv* g_env = nullptr;

[[noreturn]] void throw_exit(int status) { throw ProgramExit{status}; }

}  // namespace

SandboxEnv::SandboxEnv(std::string dir)
    : plat::EnvWrapper(plat::real_env()),
      dir_(std::move(dir)),
      echo_(std::getenv("KELDAR_FUZZ_ECHO") != nullptr) {}

// Keeps only a view, so the caller's bytes must stay alive while lines are read.
void SandboxEnv::set_input(const std::uint8_t* data, std::size_t size) {
  in_ = std::string_view(reinterpret_cast<const char*>(data), size);
  pos_ = 0;
}

// A check of the text alone: with dir_ "/tmp/k", both "a.ts" and "/tmp/k/a.ts" pass, while
// "sub/a.ts" and "/tmp/k/" are refused.
bool SandboxEnv::allowed(const std::string& path) const {
  std::string_view rest = path;
  const std::string prefix = dir_ + "/";
  if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
  if (rest.empty() || rest == "." || rest == "..") return false;
  return rest.find('/') == std::string_view::npos;
}

int SandboxEnv::open(const std::string& path, plat::OpenMode mode, int& fd) {
  fd = -1;
  if (!allowed(path)) return EACCES;
  return inner().open(path, mode, fd);
}

int SandboxEnv::remove(const std::string& path) {
  if (!allowed(path)) return EACCES;
  return inner().remove(path);
}

int SandboxEnv::lock_name(const std::string& path, int& fd) {
  fd = -1;
  if (!allowed(path)) return EACCES;
  return inner().lock_name(path, fd);
}

int SandboxEnv::read_line(std::string& line, bool& eof) {
  line.clear();
  eof = false;
  if (pos_ >= in_.size()) {
    eof = true;
    return 0;
  }
  // The last line may lack its newline: "a\nb" gives "a", then "b", then eof, and "a\n" gives no
  // empty line after "a".
  const std::size_t nl = in_.find('\n', pos_);
  const std::size_t end = nl == std::string_view::npos ? in_.size() : nl;
  line.assign(in_.substr(pos_, end - pos_));
  pos_ = nl == std::string_view::npos ? in_.size() : nl + 1;
  return 0;
}

int SandboxEnv::write_stdout(const char* d, std::size_t n) {
  if (echo_) std::fwrite(d, 1, n, stdout);
  return 0;
}

int SandboxEnv::write_stderr(const char* d, std::size_t n) {
  if (echo_) std::fwrite(d, 1, n, stderr);
  return 0;
}

SandboxEnv& setup(const char* tag) {
  if (g_env != nullptr) return *g_env;
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  tmpl += "/keldar-";
  tmpl += tag;
  tmpl += "-XXXXXX";
  // mkdtemp writes the chosen name over the X's, so it needs a writable, terminated buffer.
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (::mkdtemp(buf.data()) == nullptr || ::chdir(buf.data()) != 0) {
    std::perror("keldar fuzz: working directory");
    std::abort();
  }
  g_dir = buf.data();
  ::setenv("TMPDIR", g_dir.c_str(), 1);
  // Removed again when the process ends normally (libFuzzer's -runs=N,
  // -max_total_time); a crashing process leaves it for inspection.
  std::atexit([] {
    // The process steps out of the directory before deleting it; the error codes keep the exit
    // handler from throwing.
    std::error_code ec;
    std::filesystem::current_path("/", ec);
    std::filesystem::remove_all(g_dir, ec);
  });
  g_env = new SandboxEnv(g_dir);
  plat::set_env(g_env);
  plat::set_exit_hook(throw_exit);
  return *g_env;
}

const std::string& work_dir() { return g_dir; }

void reset_state(std::string_view keep) {
  std::int32_t e = 0;
  raf::RAFCLS(drv::kUnitDatabase, e);
  plat::unit_close_all();
  tsf::TSFRST();
  raf::rafini(0);
  std::error_code ec;
  // Names are gathered first, since deleting during the walk leaves it unspecified which entries
  // the iterator still shows.
  std::vector<std::filesystem::path> doomed;
  for (const auto& entry : std::filesystem::directory_iterator(g_dir, ec)) {
    if (!keep.empty() && entry.path().filename() == keep) continue;
    doomed.push_back(entry.path());
  }
  for (const auto& p : doomed) std::filesystem::remove_all(p, ec);
}

void write_whole(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  if (std::fclose(f) != 0) std::abort();
}

}  // namespace keldar::fuzz
