#pragma once
#include <vector>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gio.h>

#include "gui/tray.hpp"

namespace kivo {

// The launcher's logo as the page's build draws it (assets/kivo-logo-N.png in the embedded page), for the
// shell's own uses. A page without them (the probe page) gives nothing.

// The tray's icon in pixels, every size the page has.
std::vector<TrayPixmap> logo_tray_pixmaps(GResource* page);

// The placeholder's logo: 160 pixels, sharp at 80 logical pixels up to a scale of 2. Null when absent.
GdkPixbuf* logo_for_placeholder(GResource* page);

}  // namespace kivo
