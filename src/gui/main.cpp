// kivo-client: the desktop launcher window.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include "gui/client_app.hpp"
#include "gui/gl_free_display.hpp"
#include "gui/page_policy.hpp"
#include "update/self_update.hpp"
#include "update/user_install.hpp"

extern "C" void kivo_page_register_resource(void);
extern "C" GResource* kivo_page_get_resource(void);

namespace {

constexpr size_t kContextStack = 8u << 20;

struct ShellContext {
  kivo::ClientOptions options;
  int argc;
  char** argv;
};

bool is_loopback_http(std::string_view url) {
  auto origin = kivo::origin_of(url);
  return origin.starts_with("http://127.0.0.1:") || origin.starts_with("http://localhost:") ||
         origin.starts_with("http://[::1]:");
}

// The compiled-in configuration and assets. Development builds also read the development server's
// address, the automation switch, the first-frame report switch and a shorter page release delay (for
// tests); release builds have none of them.
void* build_context(void* data) {
  auto* context = static_cast<ShellContext*>(data);
  kivo_page_register_resource();
  context->options.page = kivo_page_get_resource();
#ifndef KIVO_RELEASE_BUILD
  if (const char* url = g_getenv("KIVO_UI_DEV_URL"); url && *url) {
    if (is_loopback_http(url))
      context->options.dev_url = url;
    else
      std::fprintf(stderr, "KIVO_UI_DEV_URL must be an http address on loopback; using the built-in page\n");
  }
  for (int i = 1; i < context->argc; ++i)
    if (std::strcmp(context->argv[i], "--automation") == 0) context->options.automation = true;
  context->options.report_first_frame = g_getenv("KIVO_REPORT_FIRST_FRAME") != nullptr;
  if (const char* ms = g_getenv("KIVO_PAGE_RELEASE_MS"); ms && *ms)
    context->options.page_release_after = std::chrono::milliseconds(std::strtoul(ms, nullptr, 10));
#endif
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // Answering the version and installing for the user need no display: done before GTK starts.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("kivo-client %s\n", std::string(kivo::kLauncherVersion).c_str());
    return 0;
  }
  if (auto code = kivo::run_user_install_flag(argc, argv)) return *code;
  ShellContext context{{}, argc, argv};
  context.options.argv = argv;
  pthread_attr_t attributes;
  pthread_t thread;
  pthread_attr_init(&attributes);
  bool created = pthread_attr_setstacksize(&attributes, kContextStack) == 0 &&
                 pthread_create(&thread, &attributes, build_context, &context) == 0;
  pthread_attr_destroy(&attributes);
  if (!created) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
    return 1;
  }
  pthread_join(thread, nullptr);

  // The desktop's token for bringing a window forward: Wayland names it XDG_ACTIVATION_TOKEN, and GTK 3
  // reads only DESKTOP_STARTUP_ID (when its display opens), which a second start hands to the running
  // launcher. Neither is passed on to the game.
  if (const char* token = g_getenv("XDG_ACTIVATION_TOKEN"); token && *token && !g_getenv("DESKTOP_STARTUP_ID"))
    g_setenv("DESKTOP_STARTUP_ID", token, TRUE);
  g_unsetenv("XDG_ACTIVATION_TOKEN");
  if (!kivo::open_display_without_gl()) {
    const char* display = g_getenv("DISPLAY");
    std::fprintf(stderr, "error while running Kivo Client: cannot open display %s\n", display ? display : "(DISPLAY is not set)");
    return 1;
  }
  int code = kivo::run_client(context.options);
  // Running downloads and games are not waited for: the process ends here, without joining the core's pools.
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(code);
}
