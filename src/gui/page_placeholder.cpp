#include "gui/page_placeholder.hpp"

namespace kivo {
namespace {

constexpr double kTitleBarHeight = 36;  // the page's title bar, above the area the logo is centred in
constexpr const char* kLogoKey = "kivo-logo";
constexpr const char* kSizeKey = "kivo-logo-size";

gboolean draw(GtkWidget* widget, cairo_t* cr, gpointer) {
  const double width = gtk_widget_get_allocated_width(widget), height = gtk_widget_get_allocated_height(widget);
  cairo_set_source_rgb(cr, 6 / 255.0, 7 / 255.0, 11 / 255.0);  // the page's background, #06070b
  cairo_paint(cr);
  auto* logo = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(widget), kLogoKey));
  if (!logo) return TRUE;
  const double size = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kSizeKey));
  // Centres the logo below the title bar: at 1280 × 720 with a size of 80, x is 600 and y is 36 +
  // 604 / 2 = 338.
  const double x = (width - size) / 2, y = kTitleBarHeight + (height - kTitleBarHeight - size) / 2;
  // Translating before scaling keeps x and y in widget units; a 160-pixel logo at size 80 is then
  // scaled by 0.5.
  cairo_translate(cr, x, y);
  cairo_scale(cr, size / gdk_pixbuf_get_width(logo), size / gdk_pixbuf_get_height(logo));
  gdk_cairo_set_source_pixbuf(cr, logo, 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_paint(cr);
  return TRUE;
}

}  // namespace

GtkWidget* page_placeholder_new(GdkPixbuf* logo, int logo_size) {
  GtkWidget* area = gtk_drawing_area_new();
  if (logo) g_object_set_data_full(G_OBJECT(area), kLogoKey, g_object_ref(logo), g_object_unref);
  g_object_set_data(G_OBJECT(area), kSizeKey, GINT_TO_POINTER(logo_size));
  g_signal_connect(area, "draw", G_CALLBACK(draw), nullptr);
  return area;
}

}  // namespace kivo
