/*
 * Publishes a launcher archive as static files below the www folder and builds the URLs where its
 * release document is found. Publishing runs in a fixed order: check the version, copy the
 * archive, sign the copy, then write the same JSON document to both paths. A failure before the
 * last step leaves the existing documents untouched.
 */
#include "launcher_releases.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "data_folder.hpp"
#include "update/semantic_version.hpp"

namespace kivo::devservice {

std::vector<std::string> launcher_update_endpoints(const std::string& origin, const std::vector<std::string>& download_hosts) {
  auto scheme = origin.substr(0, origin.find("://"));
  // at() throws when fewer than two download hosts are given.
  return {fmt::format("{}://{}{}", scheme, download_hosts.at(0), kLauncherDocumentPath),
          fmt::format("{}://{}{}", scheme, download_hosts.at(1), kLauncherDocumentPath), origin + std::string(kCodeHostDocumentPath)};
}

Result<LauncherRelease> publish_launcher_release(const std::filesystem::path& www_dir, const std::string& download_prefix,
                                                 const SigningKey& key, const LauncherReleaseSpec& spec) {
  // Checked first because the version becomes part of a file name and a URL.
  if (!SemanticVersion::parse(spec.version))
    return fail(LauncherError::validation(fmt::format("{} is not a semantic version", spec.version)));
  auto name = fmt::format("kivo-client-{}-linux-x86_64.tar.gz", spec.version);
  auto folder = www_dir / "launcher";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // Skipped when the folder could not be made, so the one check below reports either error.
  if (!ec) std::filesystem::copy_file(spec.archive, folder / name, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return fail(LauncherError::io(fmt::format("cannot publish {}: {}", spec.archive.string(), ec.message())));
  auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // Signs the published copy, so the signature covers the bytes that clients download.
  auto signature = key.sign_file(folder / name, fmt::format("timestamp:{}\tfile:{}\thashed", now.time_since_epoch().count(), name));
  if (!signature) return fail(signature.error());
  LauncherRelease release;
  release.version = spec.version;
  release.archive_url = fmt::format("{}/launcher/{}", download_prefix, name);
  release.archive_file = folder / name;
  release.signature_text = *signature;
  release.document = Json{{"version", spec.version},
                          {"notes", spec.notes},
                          {"pub_date", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}", fmt::gmtime(std::chrono::system_clock::to_time_t(now)))},
                          {"platforms", {{"linux-x86_64", {{"url", release.archive_url}, {"signature", encode_base64(*signature)}}}}}};
  for (auto path : {kLauncherDocumentPath, kCodeHostDocumentPath}) {
    // relative_path() drops the leading slash; joining an absolute path would discard www_dir.
    auto file = www_dir / std::filesystem::path(path).relative_path();
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return fail(LauncherError::io(ec));
    if (auto s = write_json_file(file, release.document, 0644); !s) return fail(s.error());
  }
  return release;
}

}  // namespace kivo::devservice
