/*
 * Runs the built programs for the end-to-end tests and hands back what they wrote and how they
 * ended. There are two ways to a Session: a shell command line run to its end, or a forked child
 * that the test can signal or feed while it runs and then passes to finish(). Both send output to
 * .stdout and .stderr in the given directory, which collect() reads and removes, so a directory
 * serves one run at a time.
 */
#include "e2e/session.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/golden.h"
#include "support/scratch.h"

namespace keldar::e2e {

std::string program(std::string_view name) {
  return std::string(KELDAR_BINARY_DIR) + "/" + std::string(name);
}

namespace {

// A process killed by SIGKILL (9) gives 137, the form in which a shell reports it too, so both
// ways of running agree.
int status_of(int raw) { return WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw); }

// The session's output files read and removed.
Session collect(const std::string& dir, int raw) {
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  Session s;
  s.status = status_of(raw);
  s.out = testsupport::read_file(out);
  s.err = testsupport::read_file(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return s;
}

// The redirections are opened after the cd, so both paths must be absolute, and neither may hold a
// single quote. They bind to the last command of the line; one with its own redirection needs
// parentheses.
Session run_reading(const std::string& dir, const std::string& command, const std::string& in) {
  const std::string line = "cd '" + dir + "' && " + command + " < '" + in + "' > '" + dir +
                           "/.stdout' 2> '" + dir + "/.stderr'";
  return collect(dir, std::system(line.c_str()));
}

}  // namespace

Session run_in(const std::string& dir, const std::string& command, std::string_view input) {
  const std::string in = dir + "/.stdin";
  testsupport::write_file(in, input);
  Session s = run_reading(dir, command, in);
  std::remove(in.c_str());
  return s;
}

Session keldar_reading(const std::string& dir, const std::string& args,
                       const std::string& answers) {
  return run_reading(dir, "'" + program("keldar") + "' " + args, dir + "/" + answers);
}

int start_keldar(const std::string& dir, const std::string& arg, int in_fd) {
  // Built before the fork, since allocating in the child could wait forever on a lock another
  // thread held.
  const std::string exe = program("keldar");
  const std::string out = dir + "/.stdout", err = dir + "/.stderr";
  const pid_t pid = ::fork();
  if (pid != 0) return static_cast<int>(pid);
  // The child: only calls that are safe after fork, then the program,
  // started as from a terminal whatever the test inherited (a background
  // job of a shell ignores SIGINT, and an ignored signal stays ignored).
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (o < 0 || e < 0 || ::chdir(dir.c_str()) != 0 || ::dup2(in_fd, 0) < 0 || ::dup2(o, 1) < 0 ||
      ::dup2(e, 2) < 0)
    ::_exit(127);
  ::execl(exe.c_str(), "keldar", arg.c_str(), static_cast<char*>(nullptr));
  ::_exit(127);
}

Session finish(const std::string& dir, int pid) {
  // A process that does not end is killed after a minute, so that a test
  // fails instead of hanging.
  int raw = 0;
  // 120000 polls with 500 microseconds between them last at least 60 seconds.
  for (int k = 0; k < 120000; ++k) {
    const pid_t r = ::waitpid(pid, &raw, WNOHANG);
    if (r == pid) return collect(dir, raw);
    if (r < 0 && errno != EINTR) break;
    ::usleep(500);
  }
  ADD_FAILURE() << "keldar (pid " << pid << ") did not end; killed";
  ::kill(pid, SIGKILL);
  // Reaps the killed child, so its output is final before it is collected.
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
  return collect(dir, raw);
}

Session keldar(const std::string& dir, const std::string& args, std::string_view input) {
  return run_in(dir, "'" + program("keldar") + "' " + args, input);
}

void make_database(const std::string& dir, const std::string& args) {
  const Session s = run_in(dir, "'" + program("mkdyn") + "' " + args, "");
  // A fatal failure returns only from this function; the calling test goes on.
  ASSERT_EQ(s.status, 0) << "mkdyn " << args << "\n" << s.out << s.err;
}

std::string masked(std::string text) {
  for (std::size_t at = text.find("ERROR - "); at != std::string::npos;
       at = text.find("ERROR - ", at + 1)) {
    // The stamp follows the 8 characters of the marker; mask and stamp are both 17 long, so later
    // text keeps its column.
    text.replace(at + 8, 17, "YY-MM-DD hh:mm:ss");
  }
  return text;
}

void expect_golden(const std::string& name, const std::string& actual) {
  testsupport::expect_golden(std::string(KELDAR_SOURCE_DIR) + "/tests/e2e/golden/" + name, actual);
}

}  // namespace keldar::e2e
