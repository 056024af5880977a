/*
 * Builds a layout text for the requested width and lets format do the cutting and padding, then
 * copies the result into the caller's buffer.
 */
#include "platform/text_field.h"

#include <charconv>
#include <cstring>
#include <string>

#include "platform/fmt.h"

namespace keldar::plat {

char* put_a(char* p, std::string_view t, int w) {
  if (w == 0) return p;
  // The layout "A" or "Aw".
  char layout[16] = {'A'};
  // A width of -1 gives "A", 12 gives "A12".
  const char* end = w < 0 ? layout + 1 : std::to_chars(layout + 1, layout + sizeof layout, w).ptr;
  std::string field;
  format(field, std::string_view(layout, static_cast<std::size_t>(end - layout)), {t});
  std::memcpy(p, field.data(), field.size());
  return p + field.size();
}

}  // namespace keldar::plat
