// A text in an A or Aw field, written the way put_i, put_f and put_e write
// numbers (platform/fmt.h), for tests and tools that build lines
// themselves. Linked only into them (keldar_platform_testing).
#pragma once

#include <string_view>

namespace keldar::plat {

// Writes `t` at `p` as the layout A (w < 0: unchanged) or Aw (cut to its
// first w characters, or right-aligned behind blanks) would and returns
// the end of the field. The buffer must hold the field.
char* put_a(char* p, std::string_view t, int w = -1);

}  // namespace keldar::plat
