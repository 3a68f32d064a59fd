#include "gui/gl_free_display.hpp"

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kivo {
namespace {

// Sets an environment variable for the length of one scope, then puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = g_getenv(name)) old_ = old;
    g_setenv(name, value, TRUE);
  }
  ~ScopedEnv() {
    if (old_)
      g_setenv(name_, old_->c_str(), TRUE);
    else
      g_unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace

// The window never draws with GL (the page is painted in software), yet two probes would load Mesa's
// software rasteriser, and LLVM with it, into this process: about 35 MiB that stay resident for the
// launcher's whole life, even while it waits in the tray. GTK probes GLX when the display opens unless
// GDK_GL says "disable"; the web engine probes an EGL display when the first web context is made, once per
// process, and takes a failed probe as its answer. A throwaway context made while no EGL vendor can be
// found settles that probe. The web processes start later, with the environment put back, and keep their
// own drivers; so do the game and every other child.
bool open_display_without_gl() {
  {
    ScopedEnv no_gtk_gl("GDK_GL", "disable");
    if (!gtk_init_check(nullptr, nullptr)) return false;
  }
  ScopedEnv no_egl_vendor("__EGL_VENDOR_LIBRARY_FILENAMES", "/nonexistent/kivo-no-egl-vendor.json");
  g_object_unref(webkit_web_context_new());
  return true;
}

}  // namespace kivo
