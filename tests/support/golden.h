// Golden files: an output compared with a file kept beside the tests.
#pragma once

#include <string>

namespace keldar::testsupport {

// Compares `actual` with the file at `path` (a failure when it differs or
// is missing); with KELDAR_UPDATE_GOLDEN set in the environment, writes
// `actual` to `path` instead (review the diff before committing it).
void expect_golden(const std::string& path, const std::string& actual);

}  // namespace keldar::testsupport
