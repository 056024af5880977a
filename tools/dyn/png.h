// Charts as PNG images: the SVG text of a chart rendered by librsvg. A
// build without librsvg (configure option KELDAR_PNG) has no renderer.
#pragma once

#include <string>

namespace keldar::dyn {

// Whether this build can render PNG images.
bool png_available();

// The PNG image (8-bit RGB) of the SVG text `svg`, rendered onto white
// at width x height pixels, into `png`. False with `error` set (one line)
// when the text cannot be rendered or the image not encoded.
bool svg_to_png(const std::string& svg, int width, int height, std::string& png,
                std::string& error);

}  // namespace keldar::dyn
