/*
 * Picks the folder for per-user files: the runtime directory if it passes the ownership check,
 * else the local data folder, which is checked after it is created.
 */
#include "platform/private_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kivo {

bool is_own_folder(const std::filesystem::path& folder) {
  struct stat st{};
  // lstat does not follow a link, so a link fails S_ISDIR. Mode 0755 passes and 0775 does not.
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Result<std::filesystem::path> private_folder(const Folders& folders) {
  auto runtime = folders.env("XDG_RUNTIME_DIR");
  if (runtime && std::filesystem::path(*runtime).is_absolute() && is_own_folder(*runtime)) return std::filesystem::path(*runtime);
  auto local = folders.app_local();
  if (local) {
    std::error_code ec;
    std::filesystem::create_directories(*local, ec);
    if (is_own_folder(*local)) return *local;
  }
  return fail(LauncherError::validation(fmt::format(
      "neither XDG_RUNTIME_DIR ({}) nor the local data folder ({}) is a folder of this user's that no one else can write",
      runtime.value_or("not set"), local ? local->string() : std::string("unknown"))));
}

}  // namespace kivo
