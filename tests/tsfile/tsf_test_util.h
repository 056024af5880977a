// The fixture of the TS-file tests: a scratch directory, a fixed clock and
// the log unit captured.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/units.h"
#include "support/capture.h"
#include "support/clock.h"
#include "support/file_image.h"
#include "support/scratch.h"

namespace keldar::tsftest {

namespace plat = keldar::plat;
using keldar::testsupport::record_real;
using keldar::testsupport::record_text;
using keldar::testsupport::record_word;
using keldar::testsupport::set_record_word;
using keldar::testsupport::text_word;

constexpr int kLog = 17;
constexpr int kTs = 32;

class TsfTest : public keldar::testsupport::ScratchTest {
 protected:
  void TearDown() override { plat::unit_close(kTs); }
  // What the log unit received since the last call.
  std::string log_text() { return log.take(); }
  std::string file_bytes(const std::string& name) {
    plat::unit_flush(kTs);
    return keldar::testsupport::read_file(scratch.file(name));
  }
  keldar::testsupport::FixedClock clock;
  keldar::testsupport::UnitCapture log{kLog};
};

}  // namespace keldar::tsftest
