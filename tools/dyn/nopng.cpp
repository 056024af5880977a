// The build without librsvg: no PNG images.
#include "tools/dyn/png.h"

namespace keldar::dyn {

bool png_available() { return false; }

bool svg_to_png(const std::string&, int, int, std::string&, std::string& error) {
  error = "this dyn was built without PNG output";
  return false;
}

}  // namespace keldar::dyn
