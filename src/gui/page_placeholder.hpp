#pragma once
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>

namespace kivo {

// What the window shows while a page it has just built has not painted yet (a new web process takes a
// second or so): the launcher's logo, centred below the title bar on the page's background, as the page
// itself shows it while it starts. `logo` (may be null: the background alone) is drawn `logo_size`
// logical pixels square, from pixels enough for the screen's scale. Main thread only; the widget owns a
// reference to the logo.
GtkWidget* page_placeholder_new(GdkPixbuf* logo, int logo_size);

}  // namespace kivo
