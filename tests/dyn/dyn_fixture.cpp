/*
 * Runs dyn for tests in two ways: inside the test process under a scripted console, or as a child
 * process whose output returns through pipes. Both give a DynRun of status, output and error text.
 * Database operations go through with_keldar, which opens the database, runs one operation and
 * tears everything down, so no run inherits open units from the one before. Free helpers parse
 * CSV, run shell commands and expose float bits.
 */
#include "dyn/dyn_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/units.h"
#include "raf/raf.h"
#include "tools/dyn/dyn.h"
#include "tools/dyn/hdf5.h"
#include "tsfile/tsfile.h"

namespace keldar::dyntest {

DynTest::~DynTest() { plat::unit_close_all(); }

DynRun DynTest::dyn(const std::vector<std::string>& args) {
  testsupport::ConsoleScript console;
  console.set_now(kFixedNow);
  console.set_stdout_terminal(stdout_terminal);
  std::vector<std::string> words{"dyn"};
  words.insert(words.end(), args.begin(), args.end());
  DynRun r;
  r.status = dyn::run(words);
  r.out = console.out();
  r.err = console.err();
  return r;
}

// The child enters the scratch directory before prepare and execv, so a relative program path is
// resolved there; PATH is not searched. Status 126 means the directory change failed, 127 that
// execv failed.
DynRun DynTest::process(const std::string& program, const std::vector<std::string>& args,
                        const std::function<void()>& prepare) {
  DynRun r;
  int out[2], err[2];
  if (::pipe(out) != 0 || ::pipe(err) != 0) {
    ADD_FAILURE() << "no pipe";
    return r;
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers refer into words, which must not grow or change until execv has run.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);  // nothing buffered is written twice
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    for (int fd : {out[0], out[1], err[0], err[1]}) ::close(fd);
    if (::chdir(scratch.path().c_str()) != 0) ::_exit(126);
    if (prepare) prepare();
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  std::string* texts[2] = {&r.out, &r.err};
  // Both pipes are watched together, because a child blocked on one full pipe would never finish
  // while the parent waited on the other. End of file arrives only because the parent has closed
  // its own write ends.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  for (int open = 2; open > 0;) {
    if (::poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN: a hangup without data must still lead to the read that
      // finds the end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        // poll ignores negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int st = 0;
  ::waitpid(child, &st, 0);
  // An exit with 3 gives 3; death by signal 11 gives 139.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : WIFSIGNALED(st) ? 128 + WTERMSIG(st) : -1;
  return r;
}

DynRun DynTest::dyn_process(const std::vector<std::string>& args,
                            const std::function<void()>& prepare) {
  return process(std::string(KELDAR_BINARY_DIR) + "/dyn", args, prepare);
}

void DynTest::make(const std::string& name, const dynbuild::Options& o) {
  std::string error;
  ASSERT_TRUE(dynbuild::write_database(scratch.file(name), o, error)) << error;
}

void DynTest::keldar_open(plat::WorkArray& w, const std::string& prefix) {
  ASSERT_TRUE(plat::reserve_work_array(20'000'000, w));
  std::int32_t ierr = 0;
  drv::KELDAR2(w, prefix, drv::kOpOpen, drv::Ipar{1, 0, 0, 0}, drv::kUnitDatabase, drv::kUnitLog,
               ierr);
  ASSERT_EQ(ierr, 0);
  drv::KELDAR2(w, "IKELDMOD", drv::kOpSetParameter, drv::Ipar{1, 0, 0, 0}, drv::kUnitDatabase,
               drv::kUnitLog, ierr);
  ASSERT_EQ(ierr, 0);
}

// The returned status is the operation's own. With expect_ok false a failure is left to the caller
// to judge.
std::int32_t DynTest::with_keldar(const std::string& prefix, const Operation& operation,
                                  bool expect_ok) {
  testsupport::ConsoleScript console;
  console.set_now(kFixedNow);
  plat::WorkArray w;
  keldar_open(w, prefix);
  std::int32_t ierr = 0;
  operation(w, ierr);
  if (expect_ok) {
    EXPECT_EQ(ierr, 0);
  }
  // The closing status stays apart from ierr, so it cannot overwrite the operation's result. The
  // work array is released last, after everything that was opened alongside it.
  std::int32_t e = 0;
  raf::RAFCLS(drv::kUnitDatabase, e);
  plat::unit_close_all();
  tsf::TSFRST();
  plat::release_work_array(w);
  return ierr;
}

void DynTest::keldar_print(const std::string& prefix, std::int32_t r, std::int32_t mode,
                           const std::string& out) {
  with_keldar(prefix, [&](plat::WorkArray& w, std::int32_t& ierr) {
    drv::KELDAR2(w, out, drv::kOpPrint, drv::Ipar{r, mode, 0, 1}, drv::kUnitDatabase, drv::kUnitLog,
                 ierr);
  });
}

std::int32_t DynTest::keldar_export(const std::string& prefix, std::int32_t format,
                                    const std::string& out, bool expect_ok) {
  return with_keldar(
      prefix,
      [&](plat::WorkArray& w, std::int32_t& ierr) {
        drv::KELDAR2(w, out, drv::kOpExport, drv::Ipar{format, 0, 0, 0}, drv::kUnitDatabase,
                     drv::kUnitLog, ierr);
      },
      expect_ok);
}

std::vector<std::string> DynTest::listing() const {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(scratch.path()))
    names.push_back(e.path().filename().string());
  // Directory iteration has no defined order.
  std::sort(names.begin(), names.end());
  return names;
}

// Skips the header line, so "t,a\n0,1.5\n1,2\n" gives {0, 1.5} and {1, 2}. An empty field reads as
// 0, and text without a newline gives no rows.
std::vector<std::vector<float>> csv_values(const std::string& text, char separator) {
  std::vector<std::vector<float>> rows;
  std::size_t at = text.find('\n');
  while (at != std::string::npos && at + 1 < text.size()) {
    const std::size_t end = text.find('\n', at + 1);
    // Without a final newline end is npos; substr then cuts the huge length to the rest of the
    // text, and the loop stops.
    const std::string line = text.substr(at + 1, end - at - 1);
    std::vector<float> row;
    std::size_t from = 0;
    while (true) {
      const std::size_t sep = line.find(separator, from);
      row.push_back(std::strtof(line.substr(from, sep - from).c_str(), nullptr));
      if (sep == std::string::npos) break;
      from = sep + 1;
    }
    rows.push_back(row);
    at = end;
  }
  return rows;
}

// Status stays -1 when the command cannot be started or does not exit normally.
std::string shell(const std::string& cmd, int& status) {
  std::string out;
  status = -1;
  std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int st = pclose(p);
  status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// An empty result means HDF5 checks can run; otherwise it is the reason they cannot.
std::string without_hdf5() {
  if (!dyn::hdf5_available()) return "built without HDF5";
  int status = 0;
  shell("h5dump --version", status);
  return status == 0 ? std::string() : "h5dump is not installed (hdf5-tools)";
}

// Tells apart values that compare equal: 0.0f gives 0, -0.0f gives 0x80000000.
std::uint32_t bits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, 4);
  return u;
}

}  // namespace keldar::dyntest
