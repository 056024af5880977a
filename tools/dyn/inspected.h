// What dyn info and dyn check have in common: whether a path can be read,
// and whether the file is a results database.
#pragma once

#include <string>

namespace keldar::dyn {

// What is wrong with a path before it is read: "" when it can be read.
std::string unreadable(const std::string& file);

// A file that starts as a PERLOX file, or that is named as a results
// database and is no export (its own reading then says what is wrong).
// The caller has found that it can be opened.
bool is_database(const std::string& file);

}  // namespace keldar::dyn
