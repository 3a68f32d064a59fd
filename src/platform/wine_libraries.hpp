#pragma once
#include <filesystem>

#include "platform/folders.hpp"

namespace kivo {

// Wine marks the libraries it puts into a prefix's system folder as its own ("Wine builtin DLL" in the
// DOS stub). Most carry Wine's implementation; some only forward to the host's.
bool is_wine_builtin_library(const std::filesystem::path& file);

// Whether the host has a Vulkan driver for the Vulkan loader to find (Wine's vulkan-1.dll forwards to it):
// a manifest named by VK_DRIVER_FILES or VK_ICD_FILENAMES, or one in the loader's folders (vulkan/icd.d
// in the XDG config and data folders, and /etc).
bool host_has_vulkan_driver(const EnvLookup& env);

}  // namespace kivo
