// Texts built with a printf layout, of any length.
#pragma once

#include <cstdarg>
#include <string>

namespace keldar::txt {

// The text that std::printf would write for `layout` and the arguments.
std::string printed(const char* layout, ...) __attribute__((format(printf, 1, 2)));
// The same for a va_list (which is used up).
std::string vprinted(const char* layout, va_list args) __attribute__((format(printf, 1, 0)));

}  // namespace keldar::txt
