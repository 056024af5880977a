// The text utilities moved to text/text.h; this name stays only until the
// last users include the new one.
#pragma once

#include "text/text.h"

namespace keldar::drv {
using namespace keldar::txt;
}  // namespace keldar::drv
