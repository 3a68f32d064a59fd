/*
 * Swaps and hands out the catalogue pointer under one mutex; a reader's copy keeps its catalogue
 * alive after a later store.
 */
#include "patcher/patcher_state.hpp"

namespace kivo {

std::shared_ptr<const Manifest> PatcherState::current_catalogue() const {
  std::lock_guard lock(mutex_);
  return catalogue_;
}

std::shared_ptr<const Manifest> PatcherState::store_current_catalogue(Manifest manifest) {
  auto shared = std::make_shared<const Manifest>(std::move(manifest));
  std::lock_guard lock(mutex_);
  catalogue_ = shared;
  return shared;
}

}  // namespace kivo
