/*
 * Runs the update check and the install on the pool and passes each result to `answer` as a reply
 * envelope. check stores the offer it found and install takes it from there, both under mutex_
 * because they may run on different pool threads. The tasks capture `this`, so the object must
 * outlive them.
 */
#include "gui/update_hooks.hpp"

#include <memory>

#include <glib.h>

#include "commands/bridge_message.hpp"

namespace kivo {
namespace {

std::string error_envelope(const LauncherError& error) { return bridge_reply(CommandReply::of(std::unexpected(error))); }

void restart_on_main_loop(InstalledUpdate installed, char** argv) {
  struct Restart {
    InstalledUpdate installed;
    char** argv;
  };
  // Moves the restart from the pool thread to the main loop. The unique_ptr frees the request even
  // when the restart fails.
  g_idle_add(+[](gpointer data) -> gboolean {
               std::unique_ptr<Restart> restart(static_cast<Restart*>(data));
               (void)restart_into(restart->installed, restart->argv);  // returns only when it failed: keep running
               return G_SOURCE_REMOVE;
             },
             new Restart{std::move(installed), argv});
}

}  // namespace

void UpdateHooks::check(std::function<void(std::string)> answer) {
  app_.async_pool->submit([this, answer = std::move(answer)] {
    auto offer = check_for_update(app_);
    if (!offer) return answer(error_envelope(offer.error()));
    {
      std::lock_guard lock(mutex_);
      // Only a successful check gets here, so a failed one leaves the earlier offer in place.
      offer_ = *offer;
    }
    answer(bridge_value(update_info_json(*offer)));
  });
}

void UpdateHooks::install(std::function<void(std::string)> answer) {
  app_.async_pool->submit([this, answer = std::move(answer)] {
    std::optional<UpdateOffer> offer;
    {
      std::lock_guard lock(mutex_);
      // Copied out so that the lock is not held during the download.
      offer = offer_;
    }
    if (!offer) {
      auto checked = check_for_update(app_);
      if (!checked) return answer(error_envelope(checked.error()));
      offer = *checked;
    }
    auto installed = install_update(app_, *offer, {}, cancel_);
    if (!installed) return answer(error_envelope(installed.error()));
    // Answered before the restart is queued, since a restart that succeeds does not return.
    answer(bridge_value(nullptr));
    if (restart_allowed_now(app_)) restart_on_main_loop(std::move(*installed), argv_);
  });
}

}  // namespace kivo
