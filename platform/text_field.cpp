#include "platform/text_field.h"

#include <cstring>
#include <string>

#include "platform/fmt.h"

namespace keldar::plat {

char* put_a(char* p, std::string_view t, int w) {
  if (w == 0) return p;
  std::string field;
  format(field, w < 0 ? std::string("A") : "A" + std::to_string(w), {t});
  std::memcpy(p, field.data(), field.size());
  return p + field.size();
}

}  // namespace keldar::plat
