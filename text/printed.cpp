#include "text/printed.h"

#include <cstdarg>
#include <cstdio>

namespace keldar::txt {

std::string printed(const char* layout, ...) {
  char buf[512];
  va_list args, again;
  va_start(args, layout);
  va_copy(again, args);
  const int n = std::vsnprintf(buf, sizeof buf, layout, args);
  va_end(args);
  std::string text;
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

}  // namespace keldar::txt
