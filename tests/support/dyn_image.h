// Byte-level access to the image of a results database as the generator
// writes it (its master file pointers from record 3, little-endian), for
// tests that change one thing in a file on purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "support/file_image.h"

namespace keldar::testsupport {

// Byte offset of word w (0 address, 1 type, 2 capacity, 3 count) of the
// master file pointer of PERLOX array i.
inline std::size_t entry_offset(std::int64_t i, int w) {
  return static_cast<std::size_t>(1024 + (i - 1) * 16 + 4 * w);
}

// Byte offset of word k (1-based) of the data of PERLOX array i.
inline std::size_t data_offset(const std::string& img, std::int64_t i, std::int64_t k) {
  return static_cast<std::size_t>((word_at(img, entry_offset(i, 0)) - 1) * 512 + (k - 1) * 4);
}

}  // namespace keldar::testsupport
