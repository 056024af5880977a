// Opening an output text file by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace keldar::exp {

// The name field of the program's files: a file name or prefix is a text
// of this many characters (the dialogue's answers, the names the exports
// build from a prefix).
constexpr std::size_t kNameLength = 256;

// Opens the file named by `name` up to its last non-blank character on
// `unit` as a formatted sequential text file. status_selector 0 asks for
// UNKNOWN (created if missing, written from its start if present), a
// positive one for OLD, a negative one repeats the status of the previous
// call in the current context (UNKNOWN before any call). Nothing is printed; on failure ierr = -1
// and the unit is left unconnected.
void OPNOUT(std::string_view name, std::int32_t unit, std::int32_t status_selector,
            std::int32_t& ierr);

}  // namespace keldar::exp
