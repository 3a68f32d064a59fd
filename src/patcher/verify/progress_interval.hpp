#pragma once
#include <chrono>

#include "app/app_context.hpp"

namespace kivo {

// The 100 ms between two progress events of one loop, shrunk with the rest of the delays in tests.
inline std::chrono::milliseconds progress_interval(const AppContext* app) {
  using namespace std::chrono_literals;
  return app ? app->tuning.scaled(100ms) : 100ms;
}

}  // namespace kivo
