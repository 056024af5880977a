/*
 * Writes an error banner, passed as an item so that quotes in it cannot end a layout literal.
 */
#include "text/banner.h"

#include "platform/fmt.h"
#include "platform/said.h"
#include "platform/units.h"

namespace keldar::txt {

int error_banner(int lu, std::string_view banner) {
  plat::Framing frame(banner);
  return plat::write(lu, "/,2X,A", {banner});
}

}  // namespace keldar::txt
