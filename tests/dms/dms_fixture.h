// A small work array and a captured print unit for the DMS tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dms/dms.h"
#include "platform/workarray.h"
#include "support/capture.h"

namespace keldar::dmstest {

constexpr int kUnit = 61;  // the print unit the tests give the DMS

using testsupport::UnitCapture;

// Words that the tests fill the block with before opening, to see which
// words an operation touched.
constexpr std::int32_t kJunk = 0x5A5A5A5A;

class DmsTest : public ::testing::Test {
 protected:
  std::vector<std::int32_t> block;
  plat::WorkArray wa;
  UnitCapture out{kUnit};  // out.take(): the text since the last take()

  // A block of `words` words filled with kJunk (and nothing opened).
  void make_block(std::int32_t words) {
    block.assign(static_cast<std::size_t>(words), kJunk);
    wa.base = reinterpret_cast<unsigned char*>(block.data());
    wa.nwiwa = words;
  }
  // A block of `words` words and a DMS of NLA slots in all of it.
  void open(std::int32_t words, std::int32_t nla, std::int32_t iext = 0) {
    make_block(words);
    std::int32_t ierr = 0;
    dms::DMSOPN(wa, words, nla, iext, kUnit, ierr);
    ASSERT_EQ(ierr, 0);
    ASSERT_EQ(out.take(), "");
  }
  std::int32_t w(std::int64_t k) const { return wa.iwa()(k); }
  void set_w(std::int64_t k, std::int32_t v) const { wa.iwa().set(k, v); }

  // Define and reserve array i; returns its element pointer.
  std::int32_t def_all(std::int32_t i, std::int32_t ndim, std::int32_t nwpe) {
    std::int32_t ierr = 0, ptr = 0;
    dms::MCMDEF(wa, i, ndim, nwpe, 0, ierr);
    dms::MCMALL(wa, i, ptr, 0, ierr);
    EXPECT_EQ(ierr, 0) << "array " << i;
    return ptr;
  }
  std::int32_t L() const { return w(6); }
  std::int32_t D(std::int32_t i) const { return dms::MCMGET(wa, 6, i); }
  std::int32_t S(std::int32_t i) const { return dms::MCMGET(wa, 7, i); }
  std::int32_t A(std::int32_t i) const { return dms::MCMGET(wa, 8, i); }
  std::int32_t first_free() const { return dms::DMSSTA(wa, 4); }
};

// The fixed lines of the reports.
inline std::string error_header() {
  return "\n\n\n *** ERROR return from a  K Y B  library routine\n";
}
inline std::string warning_header() {
  return "\n\n\n *** WARNING from a  K Y B  library routine\n";
}
inline std::string label_line(int label) {
  std::string n = std::to_string(label);
  return "     Detected by a DMS-routine called with label" + std::string(6 - n.size(), ' ') + n +
         "\n";
}

}  // namespace keldar::dmstest
