#include "e2e/session.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace keldar::e2e {

std::string program(std::string_view name) {
  return std::string(KELDAR_BINARY_DIR) + "/" + std::string(name);
}

Session run_in(const std::string& dir, const std::string& command, std::string_view input) {
  const std::string in = dir + "/.stdin", out = dir + "/.stdout", err = dir + "/.stderr";
  testsupport::write_file(in, input);
  const std::string line = "cd '" + dir + "' && " + command + " < '" + in + "' > '" + out +
                           "' 2> '" + err + "'";
  const int raw = std::system(line.c_str());
  Session s;
  s.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
  s.out = testsupport::read_file(out);
  s.err = testsupport::read_file(err);
  std::remove(in.c_str());
  std::remove(out.c_str());
  std::remove(err.c_str());
  return s;
}

Session keldar(const std::string& dir, const std::string& args, std::string_view input) {
  return run_in(dir, "'" + program("keldar") + "' " + args, input);
}

void make_database(const std::string& dir, const std::string& args) {
  const Session s = run_in(dir, "'" + program("mkdyn") + "' " + args, "");
  ASSERT_EQ(s.status, 0) << "mkdyn " << args << "\n" << s.out << s.err;
}

std::string masked(std::string text) {
  for (std::size_t at = text.find("ERROR - "); at != std::string::npos;
       at = text.find("ERROR - ", at + 1)) {
    text.replace(at + 8, 17, "YY-MM-DD hh:mm:ss");
  }
  return text;
}

void expect_golden(const std::string& name, const std::string& actual) {
  const std::string path = std::string(KELDAR_SOURCE_DIR) + "/tests/e2e/golden/" + name;
  if (std::getenv("KELDAR_UPDATE_GOLDEN") != nullptr) {
    testsupport::write_file(path, actual);
    return;
  }
  ASSERT_TRUE(testsupport::file_exists(path)) << "no golden file " << path;
  EXPECT_EQ(actual, testsupport::read_file(path)) << "golden " << name;
}

}  // namespace keldar::e2e
