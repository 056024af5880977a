// PERLOX inquiries for tests and tools: RAFGET, RAFENT, key_info and
// write_count.
// Declared in raf/raf.h until the move to this header is complete.
#pragma once

#include "raf/raf.h"
