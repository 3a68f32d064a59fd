/*
 * Builds the deployment values in layers: the JSON embedded in the build is applied onto an empty
 * Deployment, and outside release builds the file named by KIVO_DEPLOY_CONFIG is applied onto that
 * result. Both layers go through apply_deploy_override, so they obey the same type checks, and a
 * key absent from a layer leaves the value beneath it. The first wrong value ends the whole
 * application with an error, which compiled_in turns into an abort and load returns with the
 * file's name added.
 */
#include "app/deployment.hpp"

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/json.hpp"
#include "deploy_profile.hpp"

namespace kivo {
namespace {

// An absent key is success and leaves `out` alone, which is what lets a document name only some
// values. A null is present and not a string, so it fails.
Status read_string(const Json& doc, const char* key, std::string& out) {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  if (!it->is_string()) return fail(LauncherError::validation(fmt::format("deployment value `{}` must be a string", key)));
  out = it->get<std::string>();
  return {};
}

// A list replaces all N entries or fails: with N = 2, a list of one or three is refused, not
// merged. Entries before a wrong one are already written, so the caller has to drop its target on
// failure.
template <size_t N>
Status read_hosts(const Json& doc, const char* key, std::array<std::string, N>& out, const char* what = "host names") {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  if (!it->is_array() || it->size() != N)
    return fail(LauncherError::validation(fmt::format("deployment value `{}` must be a list of {} {}", key, N, what)));
  for (size_t i = 0; i < N; ++i) {
    if (!(*it)[i].is_string())
      return fail(LauncherError::validation(fmt::format("deployment value `{}` must be a list of {} {}", key, N, what)));
    out[i] = (*it)[i].get<std::string>();
  }
  return {};
}

Status read_size(const Json& doc, const char* key, uint64_t& out) {
  auto it = doc.find(key);
  if (it == doc.end()) return {};
  auto size = exact_unsigned(*it);
  if (!size) return fail(LauncherError::validation(fmt::format("deployment value `{}` must be a size", key)));
  out = *size;
  return {};
}

}  // namespace

std::string Deployment::web_host() const {
  auto pos = service_origin.find("://");
  return pos == std::string::npos ? service_origin : service_origin.substr(pos + 3);
}

std::string Deployment::download_url(std::string_view path) const {
  return fmt::format("https://{}{}", download_hosts[0], path);
}

Result<Deployment> apply_deploy_override(Deployment d, std::string_view override_json) {
  auto doc = Json::parse(override_json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object())
    return fail(LauncherError::validation("deployment file must be a JSON object"));
  const std::pair<const char*, std::string*> strings[] = {
      {"service_origin", &d.service_origin},       {"game_server", &d.game_server},
      {"retired_game_server", &d.retired_game_server}, {"registration_url", &d.registration_url},
      {"discord_app_id", &d.discord_app_id},       {"ca_file", &d.ca_file},
      {"full_package_sha256", &d.full_package_sha256}, {"patch_package_sha256", &d.patch_package_sha256},
      {"update_public_key", &d.update_public_key}};
  for (auto [key, target] : strings)
    if (auto s = read_string(doc, key, *target); !s) return fail(s.error());
  while (d.service_origin.ends_with('/')) d.service_origin.pop_back();
  if (auto s = read_hosts(doc, "download_hosts", d.download_hosts); !s) return fail(s.error());
  if (auto s = read_hosts(doc, "code_hosts", d.code_hosts); !s) return fail(s.error());
  if (auto s = read_hosts(doc, "update_endpoints", d.update_endpoints, "URLs"); !s) return fail(s.error());
  if (auto s = read_size(doc, "full_package_size", d.full_package_size); !s) return fail(s.error());
  if (auto s = read_size(doc, "patch_package_size", d.patch_package_size); !s) return fail(s.error());
  return d;
}

Deployment Deployment::compiled_in() {
  auto d = apply_deploy_override(Deployment{}, embedded::deploy_profile);
  // The profile is part of the build; a broken one must not build a launcher.
  if (!d) std::abort();
  return *d;
}

Result<Deployment> Deployment::load(const EnvLookup& env) {
  auto d = compiled_in();
#ifndef KIVO_RELEASE_BUILD
  if (auto file = env("KIVO_DEPLOY_CONFIG"); file && !file->empty()) {
    auto text = read_small_file(*file);
    if (!text) return fail(LauncherError::validation(fmt::format("cannot read KIVO_DEPLOY_CONFIG file {}: {}", *file, text.error().message())));
    // `d` is spent here: both ways out of this block use `merged`, and the last return is reached
    // only when no file was named.
    auto merged = apply_deploy_override(std::move(d), *text);
    if (!merged) return fail(LauncherError::validation(fmt::format("KIVO_DEPLOY_CONFIG file {}: {}", *file, merged.error().message())));
    return merged;
  }
#else
  (void)env;
#endif
  return d;
}

}  // namespace kivo
