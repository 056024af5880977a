// How the reader makes its failures: from what the routines said since a
// stage began, in the current context.
#pragma once

#include <cstdint>
#include <string>

#include "reader/reader.h"

namespace keldar::reader::detail {

// stage_failure into `failure`. Returns false.
bool failed(Failure& failure, FailureKind kind, const std::string& what);
// What the routines said since begin_stage, as stage_failure adds it
// ("" when nothing).
std::string said();
// The PERLOX library's code of its first failure since begin_stage (0 when
// none), and the routine that reported the failure: the PERLOX routine
// that raised it, otherwise the routine of the first banner ("" when
// none).
std::int32_t perlox_code();
std::string routine();

// A failure of `kind` with `text` and `code`. Returns false.
bool fail(Failure& failure, FailureKind kind, std::string text, std::int32_t code = 0);

}  // namespace keldar::reader::detail
