// The PNG renderer: librsvg draws the chart's SVG onto a cairo image,
// which cairo encodes as PNG into memory.
#include "tools/dyn/png.h"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <memory>
#include <new>

namespace keldar::dyn {

namespace {

// Deleters for unique_ptr, so that each early return in svg_to_png releases what was made so far;
// unique_ptr does not call them on null.
struct HandleFree {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The message of a GError, which it frees.
std::string taken_message(GError* e) {
  // Copied before the error is freed, since the message belongs to it.
  std::string text = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  // Line breaks become spaces to keep the error on one line.
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  return text;
}

// Cairo hands over the image in pieces, each added to the string behind closure. An exception must
// not unwind through cairo's C code, so running out of memory is returned as a status, which ends
// the encoding.
cairo_status_t append(void* closure, const unsigned char* data, unsigned int n) {
  try {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    return CAIRO_STATUS_NO_MEMORY;
  }
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

bool png_available() { return true; }

bool svg_to_png(const std::string& svg, int width, int height, std::string& png,
                std::string& error) {
  png.clear();
  // Must be null before each call that may set it; it still is at the rendering, as a failed load
  // returns first.
  GError* e = nullptr;
  const std::unique_ptr<RsvgHandle, HandleFree> handle(
      rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(svg.data()), svg.size(), &e));
  if (!handle) {
    error = "cannot render the chart: " + taken_message(e);
    return false;
  }
  const std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  // Cairo reports a failed creation by the surface's status, not by a null pointer.
  if (const cairo_status_t s = cairo_surface_status(surface.get()); s != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot render the chart: ") + cairo_status_to_string(s);
    return false;
  }
  {
    const std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
    // A new image surface starts out black, so the white goes on before the chart.
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_paint(cr.get());
    const RsvgRectangle viewport{0, 0, static_cast<double>(width), static_cast<double>(height)};
    if (!rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &e)) {
      error = "cannot render the chart: " + taken_message(e);
      return false;
    }
    // A cairo context keeps its first error, so one check covers its creation and the painting.
    if (const cairo_status_t s = cairo_status(cr.get()); s != CAIRO_STATUS_SUCCESS) {
      error = std::string("cannot render the chart: ") + cairo_status_to_string(s);
      return false;
    }
  }
  cairo_surface_flush(surface.get());
  if (const cairo_status_t s = cairo_surface_write_to_png_stream(surface.get(), append, &png);
      s != CAIRO_STATUS_SUCCESS) {
    // Pieces may have been appended before the failure.
    png.clear();
    error = std::string("cannot encode the PNG image: ") + cairo_status_to_string(s);
    return false;
  }
  return true;
}

}  // namespace keldar::dyn
