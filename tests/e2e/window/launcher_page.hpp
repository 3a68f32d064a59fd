#pragma once
// The launcher's real page as the window tests find and drive it through WebKitWebDriver.
#include <functional>
#include <string>

#include "e2e/window/webdriver_client.hpp"

namespace kivo::testing {

// The game page's main action button, not its copy in the header that shows only once the page scrolls.
std::string button(const std::string& name);
// An element whose own text is `text`.
std::string showing(const std::string& text);
// The game page's progress title.
inline const std::string kProgressTitle = "//h3[contains(@class, 'progress-title')]";

// The page checks the installation as it opens and ignores Install until that check ends: presses it
// until the download starts (within a minute). `on_game_page` runs each time before a press.
bool press_install_until_downloading(WebDriverSession& page, const std::function<void()>& on_game_page = {});

}  // namespace kivo::testing
