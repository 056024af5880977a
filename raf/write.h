// The PERLOX array writer (RAFALC, RAFPIN, RAFPRE, RAFPDP, RAFPUT), for
// tests and tools.
// Declared in raf/raf.h until the move to this header is complete.
#pragma once

#include "raf/raf.h"
