/*
 * Formats printf-style text into a string, first in a stack buffer, then again at the exact size
 * if it was cut.
 */
#include "text/printed.h"

#include <cstdio>

namespace keldar::txt {

std::string vprinted(const char* layout, va_list args) {
  char buf[512];
  va_list again;
  // The first vsnprintf uses up args, so a second pass needs its own copy.
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, layout, args);
  std::string text;
  // n leaves out the closing zero byte: 511 characters fit, 512 take the second pass; an error (n
  // < 0) gives an empty text.
  if (n > 0 && static_cast<std::size_t>(n) < sizeof buf) {
    text.assign(buf, static_cast<std::size_t>(n));
  } else if (n > 0) {
    // A longer text (a long path) is formatted again whole.
    text.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(text.data(), text.size(), layout, again);
    text.resize(static_cast<std::size_t>(n));
  }
  va_end(again);
  return text;
}

std::string printed(const char* layout, ...) {
  va_list args;
  va_start(args, layout);
  std::string text = vprinted(layout, args);
  va_end(args);
  return text;
}

}  // namespace keldar::txt
