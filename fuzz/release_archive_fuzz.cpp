// The launcher's release archive, a gzip-compressed tar, as an update host may serve it. Input that is
// not gzip already is compressed by the harness first, so that the tar reader sees it too. What unpacks
// lies inside the destination (files, folders, links that resolve inside it) within the limits; what is
// refused is an Integrity error.
#include <zlib.h>

#include <string>
#include <string_view>

#include "support/scratch_folder.hpp"
#include "update/release_archive.hpp"

using namespace kivo;
using fuzz::require;
namespace fs = std::filesystem;

namespace {

constexpr ArchiveLimits kLimits{1u << 20, 64};

std::string gzip(std::string_view bytes) {
  std::string out(compressBound(static_cast<uLong>(bytes.size())) + 32, '\0');
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  stream.avail_in = static_cast<uInt>(bytes.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

bool inside(const fs::path& path, const fs::path& folder) {
  auto relative = path.lexically_relative(folder);
  return !relative.empty() && *relative.begin() != "..";
}

void check_unpacked(const fs::path& destination) {
  uint64_t bytes = 0, entries = 0;
  const auto root = fs::canonical(destination);
  for (const auto& entry : fs::recursive_directory_iterator(destination)) {
    ++entries;
    const auto status = entry.symlink_status();
    if (fs::is_symlink(status)) {
      std::error_code ec;
      const auto target = fs::canonical(entry.path(), ec);
      require(!ec && inside(target, root), "a link leads to something inside the destination");
    } else if (fs::is_regular_file(status)) {
      bytes += entry.file_size();
    } else {
      require(fs::is_directory(status), "nothing but files, folders and links is unpacked");
    }
  }
  require(bytes <= kLimits.max_unpacked_bytes && entries <= kLimits.max_entries, "the limits hold");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const auto archive = fuzz::scratch_folder() / "release.tar.gz";
  static const auto destination = fuzz::scratch_folder() / "release";
  fuzz::put_file(archive, input.starts_with("\x1f\x8b") ? std::string(input) : gzip(input));
  std::error_code ec;
  fs::remove_all(destination, ec);
  auto unpacked = unpack_release_archive(archive, "kivo-client-1.2.3", destination, kLimits);
  if (unpacked) {
    check_unpacked(destination);
  } else {
    require(unpacked.error().is(ErrorKind::Integrity), "a refused archive is an Integrity error");
  }
  fs::remove_all(destination, ec);
  return 0;
}
