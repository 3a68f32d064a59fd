#include "patcher/verify/mapping_fault_guard.hpp"

#include <csetjmp>
#include <csignal>
#include <mutex>

namespace kivo {
namespace {

struct Guard {
  sigjmp_buf resume;
  const char* begin = nullptr;
  const char* end = nullptr;
  volatile std::sig_atomic_t armed = 0;
};

// Initial-exec TLS: the handler reads it without the lazy allocation other TLS models may do, which a
// signal handler must not.
thread_local Guard t_guard __attribute__((tls_model("initial-exec")));
struct sigaction g_previous {};

void on_sigbus(int signal, siginfo_t* info, void* context) {
  Guard& guard = t_guard;
  const char* address = static_cast<const char*>(info->si_addr);
  if (guard.armed && address >= guard.begin && address < guard.end) {
    guard.armed = 0;
    siglongjmp(guard.resume, 1);
  }
  if (g_previous.sa_flags & SA_SIGINFO) return g_previous.sa_sigaction(signal, info, context);
  if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) return g_previous.sa_handler(signal);
  // Nobody else handles it: the default action, as if this handler had never been there.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void install_handler() {
  struct sigaction action {};
  action.sa_sigaction = on_sigbus;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool read_mapping_guarded(const void* begin, size_t length, void (*read)(void* context), void* context) {
  static std::once_flag installed;
  std::call_once(installed, install_handler);
  Guard& guard = t_guard;
  guard.begin = static_cast<const char*>(begin);
  guard.end = guard.begin + length;
  // The signal mask is saved too, so the jump back leaves SIGBUS unblocked for the next read.
  if (sigsetjmp(guard.resume, 1) != 0) return false;
  guard.armed = 1;
  read(context);
  guard.armed = 0;
  return true;
}

}  // namespace kivo
