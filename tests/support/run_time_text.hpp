#pragma once
#include <regex>
#include <string>
#include <string_view>

namespace kivo::testing {

// A game's run time is counted in whole seconds while the game runs, so a loaded machine may count one or
// two more than the game asked for. Texts that hold a run time are compared with every such figure written
// as "after Ns": the rest of the text is still checked exactly.
inline std::string any_run_time(std::string_view text) {
  static const std::regex figure(R"(after \d+s)");
  return std::regex_replace(std::string(text), figure, "after Ns");
}

}  // namespace kivo::testing
