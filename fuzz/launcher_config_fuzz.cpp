// "launcher_config.json" as a game ships it or a person edited it. Reading never changes it and never
// fails: the address, port and name are never blank and the address never the retired one. Recording a
// renderer changes the renderer only: what the launch reads otherwise stays as it was.
#include <string_view>

#include "common/text.hpp"
#include "process/launcher_config.hpp"
#include "process/renderer.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const auto folder = fuzz::scratch_folder() / "game";
  static const Deployment deploy = Deployment::compiled_in();
  const auto file = folder / kLauncherConfigFile;
  fuzz::put_file(file, text);

  const LauncherConfig config = read_launcher_config(folder, deploy);
  require(fuzz::file_bytes(file) == text, "reading leaves the file as it was");
  require(!is_blank(config.server_address) && !is_blank(config.server_port) && !is_blank(config.server_name),
          "address, port and name are never blank");
  require(trim(config.server_address) != deploy.retired_game_server, "the retired address is never used");

  const auto parsed = load_launcher_config(folder);
  record_renderer(folder, "dxvk", deploy);
  const LauncherConfig again = read_launcher_config(folder, deploy);
  if (parsed && parsed->is_object()) require(again.renderer == "dxvk", "the recorded renderer reads back");
  if (!parsed) require(fuzz::file_bytes(file) == text, "a file that is not JSON is left as it was");
  require(again.server_address == config.server_address && again.server_port == config.server_port &&
              again.server_name == config.server_name,
          "recording a renderer changes nothing else the launch reads");
  return 0;
}
