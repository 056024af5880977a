// OPNOUT moved to export/opnout.h; this name stays only until the last
// users include the new one.
#pragma once

#include "export/opnout.h"

namespace keldar::drv {
using keldar::exp::OPNOUT;
}  // namespace keldar::drv
