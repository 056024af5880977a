// The program's exports as dyn info and dyn check see them: a Glimtra
// TS-file, a Brimlo pair (series file and key file) and an ASCII plot file.
#pragma once

#include <string>
#include <vector>

namespace keldar::dyn {

enum class ExportKind { None, TsFile, Brimlo, Plot };

// What `path` is: a name ending in "_brimlo.ts" or "_brimlo.key" is one
// file of a Brimlo pair; a file whose first record is a TS-file header is
// a TS-file; a name ending in ".plo", or a first line laid out as a plot
// line, a plot file.
ExportKind export_kind(const std::string& path);

// Appends to `out` what the export holds; false with `error` when it
// cannot be read at all.
bool describe_export(const std::string& path, ExportKind kind, std::string& out,
                     std::string& error);

// Appends one line per violation of the export's layout.
void check_export(const std::string& path, ExportKind kind, std::vector<std::string>& violations);

}  // namespace keldar::dyn
