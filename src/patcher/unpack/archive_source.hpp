#pragma once
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/launcher_error.hpp"

namespace kivo {

// For a package that is still arriving: waits until the `needed` bytes from `offset` on are final and
// gives the length of the run of final bytes there (at least `needed`), or 0 when they never will be.
using FinalBytes = std::function<uint64_t(uint64_t offset, uint64_t needed)>;

// A libzip source over an open file that reads through a 1 MiB window with pread. libzip reads entry
// data in small pieces and seeks before each one; through a stdio stream every seek throws the stream's
// buffer away, so a package cost one 4 KiB read and one lseek per piece. With `final_bytes`, every read
// first waits for its bytes, and a window never takes in bytes that are not final yet; bytes that never
// arrive are a read error. Takes ownership of `fd` on success; nothing on failure (the caller closes it).
zip_source_t* windowed_file_source(int fd, FinalBytes final_bytes, zip_error_t* error);

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;

// A package opened read-only through its own windowed source. libzip archives are not safe to share
// between threads: every thread that reads entries opens the package itself. Io when the file cannot be
// opened, Zip when it is not a readable archive.
Result<Archive> open_archive(const std::filesystem::path& package, const FinalBytes& final_bytes = {});

// The archive's last error as a Zip error.
LauncherError archive_error(zip_t* archive);

}  // namespace kivo
