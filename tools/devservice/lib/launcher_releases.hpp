#pragma once
// Launcher releases as the service publishes them: the archive under /launcher/, its signature, and the
// release document at the download hosts' path and at the code host's path.
#include <filesystem>
#include <string>
#include <vector>

#include "devservice/dev_service.hpp"
#include "release_signing.hpp"

namespace kivo::devservice {

inline constexpr std::string_view kLauncherDocumentPath = "/launcher/latest.json";
inline constexpr std::string_view kCodeHostDocumentPath = "/kivo-games/kivo-client/releases/latest/download/latest.json";

// The three release document URLs in the launcher's order: both download hosts, then the code host's path
// on the service's own origin.
std::vector<std::string> launcher_update_endpoints(const std::string& origin, const std::vector<std::string>& download_hosts);

// Copies `archive` into www_dir/launcher/, signs it and writes the release document (both paths).
// `download_prefix` is "https://host:port" of the first download host.
Result<LauncherRelease> publish_launcher_release(const std::filesystem::path& www_dir, const std::string& download_prefix,
                                                 const SigningKey& key, const LauncherReleaseSpec& spec);

}  // namespace kivo::devservice
