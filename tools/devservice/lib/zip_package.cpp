/*
 * Builds a reproducible ZIP in a temporary file and renames it over the target once libzip has
 * closed it. Entries refer to the caller's bytes until that close, so the map must stay unchanged
 * throughout the call.
 */
#include "zip_package.hpp"

#include <zip.h>

#include <cstdio>

#include <fmt/format.h>

namespace kivo::devservice {
namespace {

// 2024-01-01 00:00:00 in MS-DOS form; set directly, since libzip's time_t setter converts through the
// local time zone.
constexpr zip_uint16_t kDosDate = ((2024 - 1980) << 9) | (1 << 5) | 1;
constexpr zip_uint16_t kDosTime = 0;

LauncherError zip_failure(zip_t* archive, std::string_view what) {
  return LauncherError::zip(fmt::format("{}: {}", what, archive ? zip_strerror(archive) : "cannot open"));
}

}  // namespace

Status write_zip_package(const std::filesystem::path& target, const std::map<std::string, DemoFile>& files) {
  auto temp = target;
  temp += ".tmp";
  std::error_code ec;
  std::filesystem::remove(temp, ec);
  int error = 0;
  zip_t* archive = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!archive) return fail(LauncherError::zip(fmt::format("cannot create {} (libzip error {})", temp.string(), error)));
  for (const auto& [path, file] : files) {  // std::map: sorted by path
    // The final 0 leaves the buffer with the caller: libzip neither copies nor frees it.
    zip_source_t* source = zip_source_buffer(archive, file.bytes.data(), file.bytes.size(), 0);
    zip_int64_t index = source ? zip_file_add(archive, path.c_str(), source, ZIP_FL_ENC_UTF_8) : -1;
    if (index < 0) {
      // The archive takes ownership of the source only when zip_file_add succeeds.
      if (source) zip_source_free(source);
      // The message is read before the discard, which frees the archive that holds it.
      auto failure = zip_failure(archive, path);
      zip_discard(archive);
      return fail(failure);
    }
    auto i = static_cast<zip_uint64_t>(index);
    // Unix modes sit in the upper 16 bits, with 0100000 marking a regular file: mode 0755 gives
    // 0x81ED0000.
    if (zip_set_file_compression(archive, i, ZIP_CM_DEFLATE, 9) != 0 ||
        zip_file_set_dostime(archive, i, kDosTime, kDosDate, 0) != 0 ||
        zip_file_set_external_attributes(archive, i, 0, ZIP_OPSYS_UNIX, (0100000u | file.mode) << 16) != 0) {
      auto failure = zip_failure(archive, path);
      zip_discard(archive);
      return fail(failure);
    }
  }
  // Compression and writing happen here; on failure the archive stays open and must be discarded.
  if (zip_close(archive) != 0) {
    auto failure = zip_failure(archive, target.string());
    zip_discard(archive);
    std::filesystem::remove(temp, ec);
    return fail(failure);
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) return fail(LauncherError::io(ec));
  return {};
}

}  // namespace kivo::devservice
