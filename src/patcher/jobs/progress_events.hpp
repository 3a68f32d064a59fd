#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

struct AppContext;

// "moving": a game folder is being moved to another folder (copied and checked, when it changes drive).
// Waiting: a download holds still until the network (or its host) can be reached again.
enum class PatchPhase { Downloading, Paused, Waiting, Verifying, Unpacking, Finalizing, Moving, Done, Cancelled, Failed };
std::string_view phase_text(PatchPhase phase);

// The payloads of the progress events; the job's reporter adds the game's id.
struct VerifyProgress {
  uint64_t bytes_hashed = 0;
  uint64_t total_bytes = 0;
  double percentage = 0;
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  std::string current_file;
};

struct UnpackProgress {
  uint64_t files_done = 0;
  uint64_t files_total = 0;
  uint64_t bytes_done = 0;
  uint64_t bytes_total = 0;
  double percentage = 0;
  std::string current_file;
};

struct DownloadProgress {
  uint64_t bytes_downloaded = 0;
  std::optional<uint64_t> total_bytes;
  double percentage = 0;
  double speed_mbps = 0;
  std::optional<uint64_t> eta_secs;
};

// done / total × 100, at most 100; 0 when total is 0.
double percent_of(uint64_t done, uint64_t total);

// "patch-state" of `game_id`'s job in the application (through JobReporter::of), for the pipeline and the
// commands; `app` may be null (nothing is sent then). The steps below the pipeline take a JobReporter.
void emit_patch_state(const AppContext* app, std::string_view game_id, PatchPhase phase,
                      std::optional<std::string> error = std::nullopt);
// "cancelled" for a Cancelled error, else "failed" with the error's display text.
void report_job_end(const AppContext* app, std::string_view game_id, const LauncherError& error);

// Allows one emission per 100 ms (scaled by the tuning of the loop that owns it).
class ProgressThrottle {
 public:
  explicit ProgressThrottle(std::chrono::milliseconds interval = std::chrono::milliseconds(100)) : interval_(interval) {}
  // Yes when nothing was emitted yet or the interval has passed; then records now.
  bool allow();

 private:
  std::chrono::milliseconds interval_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

}  // namespace kivo
