/*
 * Turns the logo images packed in the page's resource bundle into what the tray and the window's
 * placeholder need. Both public functions load through logo_of_size; the tray's copies are then
 * repacked by to_argb, while the placeholder keeps its GdkPixbuf.
 */
#include "gui/page_art.hpp"

#include <string>

namespace kivo {
namespace {

constexpr int kTraySizes[] = {16, 22, 24, 32, 48, 64};
constexpr int kPlaceholderSize = 160;

GdkPixbuf* logo_of_size(GResource* page, int size) {
  if (!page) return nullptr;
  // The size only picks the file, as in "kivo-logo-16.png"; the dimensions passed on come from the
  // decoded image.
  std::string path = "/com/kivo/client/page/assets/kivo-logo-" + std::to_string(size) + ".png";
  GBytes* bytes = g_resource_lookup_data(page, path.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return nullptr;
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  return pixbuf;
}

// StatusNotifierItem's pixels: ARGB32 in network byte order, from GdkPixbuf's RGB(A) rows.
TrayPixmap to_argb(GdkPixbuf* pixbuf) {
  TrayPixmap out{gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf), {}};
  // Rows may be padded, so each one starts at y * stride rather than at width * channels.
  const int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  out.argb.reserve(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      out.argb.insert(out.argb.end(), {channels == 4 ? p[3] : guint8{255}, p[0], p[1], p[2]});
    }
  return out;
}

}  // namespace

std::vector<TrayPixmap> logo_tray_pixmaps(GResource* page) {
  std::vector<TrayPixmap> pixmaps;
  for (int size : kTraySizes)
    if (GdkPixbuf* pixbuf = logo_of_size(page, size)) {
      pixmaps.push_back(to_argb(pixbuf));
      g_object_unref(pixbuf);
    }
  return pixmaps;
}

// The caller owns the returned reference; null means no bundle, no such file or a failed decode.
GdkPixbuf* logo_for_placeholder(GResource* page) { return logo_of_size(page, kPlaceholderSize); }

}  // namespace kivo
