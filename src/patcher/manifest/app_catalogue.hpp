#pragma once
#include "app/app_context.hpp"
#include "patcher/manifest/manifest.hpp"

namespace kivo {

// load_catalogue with the signed-in session's token and the launcher's own client, folders and deployment;
// tells the network state whether the game service answered. Blocking: call from a worker thread.
Result<Manifest> load_app_catalogue(AppContext& app);

}  // namespace kivo
