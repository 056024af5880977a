// A stopped clock for tests whose output carries the date and time.
//
// FixedClock installs an Env that forwards every file and console call to
// the Env it replaces and answers now() with a fixed moment (by default
// 2024-03-07 09:05:02); the previous Env comes back when it ends. It is a
// FailingEnv, so a test can fail its calls directly. Another FailingEnv
// wraps it through env() (given the clock itself, FailingEnv's copy
// constructor would copy it instead of wrapping it).
#pragma once

#include "platform/failing_env.h"

namespace keldar::testsupport {

inline constexpr plat::DateTime kTestMoment{2024, 3, 7, 9, 5, 2};

class FixedClock : public plat::FailingEnv {
 public:
  explicit FixedClock(const plat::DateTime& moment = kTestMoment);
  ~FixedClock() override;
  FixedClock(const FixedClock&) = delete;
  FixedClock& operator=(const FixedClock&) = delete;

  void set_now(const plat::DateTime& moment) { moment_ = moment; }
  plat::Env& env() { return *this; }
  plat::DateTime now() override { return moment_; }

 private:
  plat::DateTime moment_;
  plat::Env* previous_;
};

}  // namespace keldar::testsupport
