// Running a program of the build as a user would, output captured.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace keldar::testsupport {

struct ToolRun {
  int status = -1;
  std::string out;  // standard output and standard error together
};

// Runs `tool` of the build directory `bin_dir` with `args` (a shell text).
inline ToolRun run_program(const std::string& bin_dir, const std::string& tool,
                           const std::string& args) {
  ToolRun r;
  const std::string cmd = bin_dir + "/" + tool + " " + args + " 2>&1";
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
  const int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

#ifdef KELDAR_BINARY_DIR
// A program of this build (the test programs know the build directory).
inline ToolRun run_built(const std::string& tool, const std::string& args) {
  return run_program(KELDAR_BINARY_DIR, tool, args);
}
#endif

}  // namespace keldar::testsupport
