#pragma once
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace kivo {

// Starts argv[0] (a path) with standard input from /dev/null and does not wait for it; a
// background thread reaps it so that no zombie stays, and hands its exit status (128 + the signal for a
// killed child) to `on_exit` when one is given. Fails with the system's text.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv,
                                                std::function<void(int status)> on_exit = {});

}  // namespace kivo
