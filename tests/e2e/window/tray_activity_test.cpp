// What the tray's tooltip says runs, event by event.
#include "gui/tray_activity.hpp"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// Feeds one TrayActivity a sequence of events and checks after each either the new tooltip text or
// that nothing changed. The three helpers build the payloads; process nests the game id under
// `payload`, where the other two have it at the top level. Phase and percentage carry over from
// step to step, so moving or dropping a step can change what later ones should expect.
Json state(const std::string& game, const std::string& phase) { return {{"game_id", game}, {"phase", phase}, {"error", nullptr}}; }
Json progress(const std::string& game, double percentage) { return {{"game_id", game}, {"percentage", percentage}}; }
Json process(const std::string& game, const std::string& type) { return {{"type", type}, {"payload", {{"game_id", game}}}}; }

TEST(TrayActivity, SaysWhatRunsInWholePercentsAndOnlyWhenThatChanges) {
  struct Step {
    std::string event;
    Json payload;
    // An empty string differs from nothing: it is a change to a tooltip with no activity left.
    std::optional<std::string> lines;  // nothing: unchanged
  };
  // Figures are rounded: 10.4 and 10.2 both give 10, 41.6 gives 42. Going from verifying to
  // downloading starts again at 0, but resuming from paused keeps 42. An unpack-progress event
  // switches the phase by itself, with no patch-state before it.
  const std::vector<Step> road = {
      {"patch-state", state("brakka", "verifying"), "Verifying Brakka \u00b7 0%"},
      {"verify-progress", progress("brakka", 10.4), "Verifying Brakka \u00b7 10%"},
      {"verify-progress", progress("brakka", 10.2), std::nullopt},  // the same whole percent
      {"patch-state", state("brakka", "downloading"), "Downloading Brakka \u00b7 0%"},
      {"download-progress", progress("brakka", 41.6), "Downloading Brakka \u00b7 42%"},
      {"patch-state", state("brakka", "paused"), "Brakka paused \u00b7 42%"},  // the figure stays
      {"patch-state", state("brakka", "downloading"), "Downloading Brakka \u00b7 42%"},
      {"game-process-state", process("talon", "game_running"), "Downloading Brakka \u00b7 42%\nPlaying Talon"},
      {"unpack-progress", progress("brakka", 100.0), "Unpacking Brakka \u00b7 100%\nPlaying Talon"},
      {"patch-state", state("brakka", "finalizing"), "Finalizing Brakka\nPlaying Talon"},
      {"patch-state", state("brakka", "done"), "Playing Talon"},
      {"game-process-state", process("talon", "game_crashed"), ""},
      // Events of the wrong shape and others change nothing.
      {"patch-state", Json::array(), std::nullopt},
      {"download-progress", {{"percentage", 5}}, std::nullopt},
      {"network-state", {{"game_id", "brakka"}}, std::nullopt},
  };
  TrayActivity activity([](const std::string& id) { return id == "brakka" ? std::string("Brakka") : std::string("Talon"); });
  for (const auto& step : road) EXPECT_EQ(activity.on_event(step.event, step.payload), step.lines) << step.payload.dump();
}

}  // namespace
}  // namespace kivo
