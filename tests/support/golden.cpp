/*
 * Checks test output against stored files, or rewrites those files on request.
 */
#include "support/golden.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "support/scratch.h"

namespace keldar::testsupport {

void expect_golden(const std::string& path, const std::string& actual) {
  // Only presence counts: even a value of "0" rewrites the file and skips the comparison.
  if (std::getenv("KELDAR_UPDATE_GOLDEN") != nullptr) {
    write_file(path, actual);
    return;
  }
  ASSERT_TRUE(file_exists(path)) << "no golden file " << path;
  EXPECT_EQ(actual, read_file(path)) << "golden " << path;
}

}  // namespace keldar::testsupport
