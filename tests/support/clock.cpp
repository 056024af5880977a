/*
 * Wraps the current Env before replacing it, and puts it back on destruction.
 */
#include "support/clock.h"

namespace keldar::testsupport {

FixedClock::FixedClock(const plat::DateTime& moment)
    : plat::FailingEnv(plat::env()), moment_(moment), previous_(plat::set_env(this)) {}

FixedClock::~FixedClock() { plat::set_env(previous_); }

}  // namespace keldar::testsupport
