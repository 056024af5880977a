// Texts built with a printf layout, of any length.
#pragma once

#include <string>

namespace keldar::txt {

// The text that std::printf would write for `layout` and the arguments.
std::string printed(const char* layout, ...) __attribute__((format(printf, 1, 2)));

}  // namespace keldar::txt
