/*
 * Turns the way a game ended into a verdict and, for a crash, a text for the player. The evidence
 * is weighed in order: an exit code decides alone, then a fault signal, and only without either
 * does the run time count.
 */
#include "process/exit_classification.hpp"

#include <fmt/format.h>

#include <csignal>
#include <optional>
#include <string_view>

namespace kivo {
namespace {

// Windows status codes like this have the top bit set, so as a signed 32-bit exit code 0xC0000005
// is -1073741819; the cast makes the comparison match.
constexpr int32_t kAccessViolation = static_cast<int32_t>(0xC0000005u);
constexpr int32_t kDllNotFound = static_cast<int32_t>(0xC0000135u);
constexpr uint64_t kShortRunSecs = 7;

std::optional<std::string_view> fault_signal_name(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    // Other signals, such as SIGTERM or SIGKILL, are no fault by themselves; classify_end then
    // goes by the run time.
    default: return std::nullopt;
  }
}

EndVerdict crash_by_exit_code(int32_t code, uint64_t runtime_secs) {
  if (code == kAccessViolation)
    return {true, "Game crashed with Access Violation (0xC0000005). Clearing Shader/Game Cache or switching to "
                  "Native DirectX 9 (Compatibility Mode) fixes this."};
  if (code == kDllNotFound)
    return {true, "Game exited with 0xC0000135 (Missing Visual C++ / DirectX DLL dependency). Try switching "
                  "renderer to Native DirectX 9 or running Repair."};
  return {true, fmt::format("Game process exited unexpectedly after {}s (exit code {}). If you experienced a black "
                            "screen or DirectX error, try switching to Native DirectX 9 or clearing the game cache.",
                            runtime_secs, code)};
}

}  // namespace

EndVerdict classify_end(const GameExit& exit, uint64_t runtime_secs) {
  if (exit.exit_code) return *exit.exit_code == 0 ? EndVerdict{} : crash_by_exit_code(*exit.exit_code, runtime_secs);
  if (auto name = fault_signal_name(exit.signal))
    return {true, fmt::format("Game crashed with signal {} ({}) after {}s. Clearing Shader/Game Cache or switching "
                              "to Native DirectX 9 (Compatibility Mode) may fix this.",
                              exit.signal, *name, runtime_secs)};
  // The limit itself still counts as a crash: 7 seconds is reported, 8 seconds gives an empty
  // verdict.
  if (runtime_secs > kShortRunSecs) return {};
  return {true, fmt::format("Game process terminated unexpectedly after {}s.", runtime_secs)};
}

}  // namespace kivo
