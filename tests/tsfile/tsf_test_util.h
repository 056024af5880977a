// Helpers of the TS-file tests: a fixed clock, a log unit read back, and a
// reader of the file's words that does not use the library.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/failing_env.h"
#include "platform/units.h"
#include "support/scratch.h"

namespace keldar::tsftest {

namespace plat = keldar::plat;

constexpr int kLog = 17;
constexpr int kTs = 32;

// The real environment with the clock stopped at 2024-03-07 09:05:02.
class FixedClock : public plat::FailingEnv {
 public:
  FixedClock() : plat::FailingEnv(plat::real_env()) {}
  plat::DateTime now() override { return {2024, 3, 7, 9, 5, 2}; }
};

// Word k (from 1) of record r (from 1) of a file's bytes; 0 past the end.
inline std::int32_t word(const std::string& bytes, std::int64_t r, std::int64_t k) {
  const std::int64_t off = (r - 1) * 512 + (k - 1) * 4;
  if (off < 0 || off + 4 > static_cast<std::int64_t>(bytes.size())) return 0;
  std::int32_t w;
  std::memcpy(&w, bytes.data() + off, 4);
  return w;
}
inline float real_word(const std::string& bytes, std::int64_t r, std::int64_t k) {
  const std::int32_t w = word(bytes, r, k);
  float f;
  std::memcpy(&f, &w, 4);
  return f;
}
inline std::string text_words(const std::string& bytes, std::int64_t r, std::int64_t k,
                              std::int64_t n) {
  const std::int64_t off = (r - 1) * 512 + (k - 1) * 4;
  return bytes.substr(static_cast<std::size_t>(off), static_cast<std::size_t>(4 * n));
}
inline std::int32_t text_word(const char* four) {
  std::int32_t w;
  std::memcpy(&w, four, 4);
  return w;
}
inline void set_word(std::string& bytes, std::int64_t r, std::int64_t k, std::int32_t v) {
  std::memcpy(bytes.data() + (r - 1) * 512 + (k - 1) * 4, &v, 4);
}

class TsfTest : public keldar::testsupport::ScratchTest {
 protected:
  void SetUp() override {
    previous_ = plat::set_env(&clock);
    ASSERT_EQ(plat::unit_open(kLog, scratch.file("log.txt"), plat::OpenSpec{}), 0);
  }
  void TearDown() override {
    plat::unit_close(kTs);
    plat::unit_close(kLog);
    plat::set_env(previous_);
  }
  std::string log_text() {
    plat::unit_close(kLog);
    std::string t = keldar::testsupport::read_file(scratch.file("log.txt"));
    EXPECT_EQ(plat::unit_open(kLog, scratch.file("log.txt"), plat::OpenSpec{}), 0);
    return t;
  }
  std::string file_bytes(const std::string& name) {
    plat::unit_flush(kTs);
    return keldar::testsupport::read_file(scratch.file(name));
  }
  FixedClock clock;

 private:
  plat::Env* previous_ = nullptr;
};

}  // namespace keldar::tsftest
