// FailingEnv, the Env that fails chosen calls, for tests and tools.
// Declared in platform/env.h until the move to this header is complete.
#pragma once

#include "platform/env.h"
