/*
 * Builds XPath expressions from visible text and uses them to press Install until the progress
 * title reports a download.
 */
#include "e2e/window/launcher_page.hpp"

#include <fmt/format.h>

namespace kivo::testing {

using namespace std::chrono_literals;

std::string button(const std::string& name) {
  // `name` lands between single quotes, so it must not contain an apostrophe.
  return fmt::format("//button[@aria-label='{0}' or normalize-space()='{0}'][not(contains(@class, 'compact'))]", name);
}

std::string showing(const std::string& text) { return fmt::format("//*[normalize-space(text())='{}']", text); }

bool press_install_until_downloading(WebDriverSession& page, const std::function<void()>& on_game_page) {
  // Checked only between rounds, so the last round may end after the minute.
  for (auto deadline = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < deadline;) {
    if (!page.appears(button("Install"), 5s)) continue;
    if (on_game_page) on_game_page();
    // The click's result is not needed: only the title below ends the loop with success.
    page.click(button("Install"), 1s);
    if (page.appears(kProgressTitle + "[starts-with(normalize-space(), 'Downloading')]", 3s)) return true;
  }
  return false;
}

}  // namespace kivo::testing
