#pragma once
#include <expected>
#include <string>
#include <vector>

namespace kivo {

// Starts argv[0] (searched on PATH) with standard input from /dev/null and does not wait for it; a
// background thread reaps it so that no zombie stays. Fails with the system's text.
std::expected<void, std::string> spawn_detached(const std::vector<std::string>& argv);

}  // namespace kivo
