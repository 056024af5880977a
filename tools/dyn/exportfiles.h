// The program's exports as dyn info and dyn check show them: a Glimtra
// TS-file, a Brimlo pair (series file and key file) and an ASCII plot file,
// read by tsfile/inspect.h and export/inspect.h.
#pragma once

#include <string>
#include <vector>

#include "export/inspect.h"

namespace keldar::dyn {

// Appends to `out` what the export holds; false with `error` when it
// cannot be read at all.
bool describe_export(const std::string& path, exp::ExportKind kind, std::string& out,
                     std::string& error);

// Appends one line per violation of the export's layout.
void check_export(const std::string& path, exp::ExportKind kind,
                  std::vector<std::string>& violations);

}  // namespace keldar::dyn
