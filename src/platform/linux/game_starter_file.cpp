/*
 * Puts the embedded starter program on disk under a name made from its digest and returns the
 * path, writing only when the file is missing or differs.
 */
#include "platform/linux/game_starter_file.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/short_digest.hpp"
#include "common/text.hpp"
#include "game_starter_exe.hpp"

namespace kivo {
namespace fs = std::filesystem;

std::expected<fs::path, std::string> game_starter_file(const Folders& folders) {
  const std::string_view bytes = embedded::game_starter_exe;
  auto local = folders.app_local();
  if (!local) return std::unexpected(std::string("no local data folder to keep the game starter in (HOME is not set)"));
  const fs::path file = *local / "wine" / fmt::format("kivo-game-starter-{}.exe", short_digest(bytes));
  // The whole content is compared, so a damaged or cut-off copy is written again.
  if (auto present = read_file(file); present && *present == bytes) return file;
  // An error here is not reported by itself: without the folder the write below fails and gives
  // the message.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (auto written = replace_file_atomically(file, bytes, 0755); !written)
    return std::unexpected(fmt::format("could not write the game starter '{}': {}", lossy_utf8(file.string()),
                                       written.error().message()));
  return file;
}

}  // namespace kivo
