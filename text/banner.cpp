#include "text/banner.h"

#include "platform/units.h"

namespace keldar::txt {

int error_banner(int lu, std::string_view banner) { return plat::write(lu, "/,2X,A", {banner}); }

}  // namespace keldar::txt
