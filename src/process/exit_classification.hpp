#pragma once
#include <cstdint>
#include <string>

#include "platform/game_starter.hpp"

namespace kivo {

// How a game's end is reported: a crash carries a summary for the player.
struct EndVerdict {
  bool crashed = false;
  std::string summary;
};

// A non-zero exit code is a crash whatever the run time; an end by a fault signal too. Without an exit
// code otherwise, only a run of 7 seconds or less counts as a crash.
EndVerdict classify_end(const GameExit& exit, uint64_t runtime_secs);

}  // namespace kivo
