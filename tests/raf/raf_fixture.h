// Fixture for the PERLOX tests: a scratch directory, a fixed clock, a
// counting/failing Env, the message unit captured, and helpers that build
// files with the writer and then break or re-encode them byte by byte.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/failing_env.h"
#include "raf/inspect.h"
#include "raf/raf.h"
#include "raf/raf_internal.h"
#include "raf/write.h"
#include "support/capture.h"
#include "support/clock.h"
#include "support/file_image.h"
#include "support/scratch.h"

namespace keldar::raftest {

using testsupport::read_file;
using testsupport::set_word_at;
using testsupport::word_at;
using testsupport::write_file;

constexpr int kMsgUnit = 61;

// Frees every slot of the library (closing its unit) without writing.
inline void reset_library() {
  for (int k = 0; k < raf::kMaxFiles; ++k) {
    if (raf::state().slots[k].entry != 0) raf::release_slot(k);
  }
  raf::rafini(kMsgUnit);
}

class RafTest : public ::testing::Test {
 protected:
  RafTest() : clock(plat::DateTime{2011, 5, 26, 14, 30, 0}), fenv(clock.env()), msgs(kMsgUnit) {
    previous = plat::set_env(&fenv);
    reset_library();
  }
  ~RafTest() override {
    reset_library();
    plat::set_env(previous);
  }

  std::string path(std::string_view name) const { return scratch.file(name); }

  // A blank-padded name field of 256 characters.
  static std::string field(std::string_view name) {
    std::string f(name);
    f.resize(256, ' ');
    return f;
  }

  void create(int unit, std::string_view name, int narr) {
    std::string f = field(path(name));
    std::int32_t ierr = 0;
    raf::RAFNEW(unit, f, "NEW", narr, ierr);
    ASSERT_EQ(ierr, 0) << msgs.text();
  }
  void open(int unit, std::string_view name, std::int32_t expect = 0) {
    std::string f = field(path(name));
    std::int32_t ierr = 0;
    raf::RAFOLD(unit, f, ierr);
    ASSERT_EQ(ierr, expect) << msgs.text();
  }
  void close(int unit) {
    std::int32_t ierr = 0;
    raf::RAFCLS(unit, ierr);
    ASSERT_EQ(ierr, 0) << msgs.text();
  }
  void put_ints(int unit, int iarr, std::vector<std::int32_t> v) {
    std::int32_t ierr = 0;
    raf::RAFPIN(plat::IVec::of(v), static_cast<std::int32_t>(v.size()), iarr, unit, ierr);
    ASSERT_EQ(ierr, 0) << msgs.text();
  }
  raf::Entry entry(int unit, int iarr) {
    raf::Entry e;
    std::int32_t ierr = 0;
    raf::RAFENT(unit, iarr, e, ierr);
    EXPECT_EQ(ierr, 0) << msgs.text();
    return e;
  }
  // The message unit's text since the start of the test.
  std::string messages() { return msgs.text(); }

  testsupport::ScratchDir scratch;
  testsupport::FixedClock clock;
  plat::FailingEnv fenv;
  testsupport::UnitCapture msgs;
  plat::Env* previous = nullptr;
};

// ---- Byte-level access to a file's image -------------------------------------

// Byte offset of record r (1-based).
inline std::int64_t rec(std::int64_t r) { return (r - 1) * 512; }

// Puts `text` at 1-based key position pos.
inline void set_key(std::string& img, int pos, std::string_view text) {
  img.replace(static_cast<std::size_t>(pos - 1), text.size(), text);
}
inline std::string key_at(const std::string& img, int pos, int len) {
  return img.substr(static_cast<std::size_t>(pos - 1), static_cast<std::size_t>(len));
}

inline void reverse_bytes(std::string& img, std::int64_t at, int size) {
  std::reverse(img.begin() + at, img.begin() + at + size);
}

// Re-encodes a little-endian file image (written by this system, MFPADR 3)
// as a file of big-endian computer type `type`: every MFP word and every
// element of every allocated array is byte-reversed, and the key names the
// type.
inline void to_big_endian(std::string& img, int type) {
  const std::int64_t mfpmax = std::stoll(key_at(img, 125, 8));
  const std::int64_t pages = (mfpmax + 63) / 64;
  for (std::int64_t i = 1; i <= mfpmax; ++i) {
    const std::int64_t e = rec(3) + (i - 1) * 16;
    const std::int32_t addr = word_at(img, e), t = word_at(img, e + 4), cnt = word_at(img, e + 12);
    if (addr == 0) continue;
    const int size = t == 3 ? 8 : (t == 5 ? 1 : 4);
    if (size == 1) continue;
    for (std::int64_t k = 0; k < cnt; ++k) reverse_bytes(img, rec(addr) + k * size, size);
  }
  for (std::int64_t w = 0; w < pages * 256; ++w) reverse_bytes(img, rec(3) + 4 * w, 4);
  std::string label = std::string(raf::computer_label(type));
  label.resize(40, ' ');
  set_key(img, 17, label);
  std::string num = std::to_string(type);
  set_key(img, 57, std::string(4 - num.size(), ' ') + num);
}

}  // namespace keldar::raftest
