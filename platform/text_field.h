// put_a, a text in an A or Aw field, for tests and tools.
// Declared in platform/fmt.h until the move to this header is complete.
#pragma once

#include "platform/fmt.h"
