// The deployment override a development build reads from the file KIVO_DEPLOY_CONFIG names. It applies
// through the file as from memory; what applies keeps the service origin without a trailing "/" and
// applies again to the same values; what does not apply is a Validation error through the file.
#include <string_view>

#include "app/deployment.hpp"
#include "support/scratch_folder.hpp"

using namespace kivo;
using fuzz::require;

namespace {

bool same(const Deployment& a, const Deployment& b) {
  return a.service_origin == b.service_origin && a.download_hosts == b.download_hosts && a.code_hosts == b.code_hosts &&
         a.game_server == b.game_server && a.retired_game_server == b.retired_game_server &&
         a.registration_url == b.registration_url && a.discord_app_id == b.discord_app_id && a.ca_file == b.ca_file &&
         a.full_package_sha256 == b.full_package_sha256 && a.full_package_size == b.full_package_size &&
         a.patch_package_sha256 == b.patch_package_sha256 && a.patch_package_size == b.patch_package_size &&
         a.update_endpoints == b.update_endpoints && a.update_public_key == b.update_public_key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const Deployment base = Deployment::compiled_in();
  static const auto file = fuzz::scratch_folder() / "deploy.json";
  fuzz::put_file(file, text);

  const auto applied = apply_deploy_override(base, text);
  const auto loaded = Deployment::load([](std::string_view name) -> std::optional<std::string> {
    if (name == "KIVO_DEPLOY_CONFIG") return file.string();
    return std::nullopt;
  });
  require(applied.has_value() == loaded.has_value(), "the file applies as its bytes do");
  if (!applied) {
    require(loaded.error().is(ErrorKind::Validation), "an override that does not apply is a Validation error");
    return 0;
  }
  require(same(*applied, *loaded), "the file gives the same values as its bytes");
  require(!applied->service_origin.ends_with('/'), "the service origin has no trailing slash");
  const auto twice = apply_deploy_override(*applied, text);
  require(twice && same(*twice, *applied), "an override applies again to the same values");
  return 0;
}
