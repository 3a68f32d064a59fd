#include "patcher/unpack/package_unpack.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <vector>

#include "patcher/jobs/progress_events.hpp"
#include "patcher/unpack/archive_source.hpp"
#include "patcher/unpack/enclosed_name.hpp"
#include "patcher/verify/progress_interval.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

// 64 KiB keeps the inflated block in the processor's cache until write() copies it out; 256 KiB
// blocks made extraction about a quarter slower.
constexpr size_t kCopyBufferSize = 65536;
constexpr uint32_t kSymlinkTypeBits = 0xA000;

struct ArchiveCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
  void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using EntryReader = std::unique_ptr<zip_file_t, EntryCloser>;

struct FdCloser {
  int fd = -1;
  ~FdCloser() {
    if (fd >= 0) ::close(fd);
  }
};

LauncherError archive_error(zip_t* archive) { return LauncherError::zip(zip_error_strerror(zip_get_error(archive))); }

Result<Archive> open_archive(const fs::path& package) {
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = windowed_file_source(fd, &error);  // owns fd from here on success
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    if (source) {
      zip_source_free(source);
    } else {
      ::close(fd);
    }
    auto text = std::string(zip_error_strerror(&error));
    zip_error_fini(&error);
    return fail(LauncherError::zip(std::move(text)));
  }
  zip_error_fini(&error);
  return Archive(archive);
}

Result<uint64_t> total_uncompressed_size(zip_t* archive, zip_uint64_t entries) {
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < entries; ++i) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(archive, i, 0, &stat) != 0) return fail(archive_error(archive));
    if (stat.valid & ZIP_STAT_SIZE) total += stat.size;
  }
  return total;
}

std::optional<uint32_t> unix_mode(zip_t* archive, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive, index, 0, &opsys, &attributes) != 0) return std::nullopt;
  if (opsys != ZIP_OPSYS_UNIX) return std::nullopt;
  return attributes >> 16;
}

// One extraction: its counters, buffer and event throttle.
class Extraction {
 public:
  Extraction(const AppContext* app, std::string_view game_id, const fs::path& destination, const std::atomic<bool>& cancel,
             zip_uint64_t entries, uint64_t bytes_total)
      : app_(app), game_id_(game_id), destination_(destination), cancel_(cancel), entries_(entries),
        bytes_total_(bytes_total), buffer_(kCopyBufferSize), throttle_(progress_interval(app)) {}

  Status entry(zip_t* archive, zip_uint64_t index);

 private:
  Status write_file(zip_file_t* reader, const fs::path& target, std::optional<uint32_t> mode, const std::string& shown,
                    zip_uint64_t index);
  Status copy_data(zip_file_t* reader, int fd, const std::string& shown, zip_uint64_t index);
  void report(uint64_t files_done, double percentage, const std::string& shown) const {
    emit_unpack_progress(app_, {.game_id = game_id_, .files_done = files_done, .files_total = entries_,
                                .bytes_done = bytes_done_, .bytes_total = bytes_total_, .percentage = percentage,
                                .current_file = shown});
  }

  const AppContext* app_;
  std::string game_id_;
  fs::path destination_;
  const std::atomic<bool>& cancel_;
  zip_uint64_t entries_;
  uint64_t bytes_total_;
  uint64_t bytes_done_ = 0;
  std::vector<std::byte> buffer_;
  ProgressThrottle throttle_;
};

Status Extraction::entry(zip_t* archive, zip_uint64_t index) {
  if (cancel_.load()) return fail(LauncherError::cancelled());
  EntryReader reader(zip_fopen_index(archive, index, 0));
  if (!reader) return fail(archive_error(archive));
  const char* raw = zip_get_name(archive, index, 0);
  if (!raw) return fail(archive_error(archive));
  const std::string_view raw_name(raw);
  auto name = enclosed_name(raw_name);
  if (!name) return fail(LauncherError::integrity("archive contains an unsafe file path"));
  auto mode = unix_mode(archive, index);
  if (mode && (*mode & kSymlinkTypeBits) == kSymlinkTypeBits)
    return fail(LauncherError::integrity("archive contains a symlink, which is not allowed"));
  const fs::path target = destination_ / *name;
  std::error_code ec;
  if (!raw_name.empty() && (raw_name.back() == '/' || raw_name.back() == '\\')) {
    fs::create_directories(target, ec);
    if (ec) return fail(LauncherError::io(ec));
  } else if (auto written = write_file(reader.get(), target, mode, *name, index); !written) {
    return written;
  }
  const bool last = index + 1 == entries_;
  if (throttle_.allow() || last) report(index + 1, last ? 100.0 : percent_of(bytes_done_, bytes_total_), *name);
  return {};
}

Status Extraction::write_file(zip_file_t* reader, const fs::path& target, std::optional<uint32_t> mode,
                              const std::string& shown, zip_uint64_t index) {
  std::error_code ec;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(LauncherError::io(ec));
  }
  FdCloser file{::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)};
  if (file.fd < 0) return fail(LauncherError::io_errno(errno));
  // Game scripts and native tools arrive with their execute bits; everything else stays 0644.
  if (mode && ::fchmod(file.fd, (*mode & 0111) ? 0755 : 0644) != 0) return fail(LauncherError::io_errno(errno));
  if (cancel_.load()) return fail(LauncherError::cancelled());
  if (auto copied = copy_data(reader, file.fd, shown, index); !copied) return copied;
  const int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return fail(LauncherError::io_errno(errno));
  return {};
}

Status Extraction::copy_data(zip_file_t* reader, int fd, const std::string& shown, zip_uint64_t index) {
  for (;;) {
    zip_int64_t got = zip_fread(reader, buffer_.data(), buffer_.size());
    if (got < 0) return fail(LauncherError::io(zip_error_strerror(zip_file_get_error(reader))));
    if (got == 0) return {};
    for (zip_int64_t written = 0; written < got;) {
      ssize_t n = ::write(fd, buffer_.data() + written, static_cast<size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(LauncherError::io_errno(n < 0 ? errno : EIO));
      written += n;
    }
    bytes_done_ += static_cast<uint64_t>(got);
    if (throttle_.allow()) report(index, percent_of(bytes_done_, bytes_total_), shown);
    if (cancel_.load()) return fail(LauncherError::cancelled());
  }
}

}  // namespace

Status unpack_package(const AppContext* app, std::string_view game_id, const fs::path& package,
                      const fs::path& destination, const std::atomic<bool>& cancel) {
  auto archive = open_archive(package);
  if (!archive) return fail(archive.error());
  const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
  if (count < 0) return fail(archive_error(archive->get()));
  const auto entries = static_cast<zip_uint64_t>(count);
  auto bytes_total = total_uncompressed_size(archive->get(), entries);
  if (!bytes_total) return fail(bytes_total.error());
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail(LauncherError::io(ec));
  Extraction extraction(app, game_id, destination, cancel, entries, *bytes_total);
  for (zip_uint64_t i = 0; i < entries; ++i) {
    if (auto done = extraction.entry(archive->get(), i); !done) return done;
  }
  return {};
}

}  // namespace kivo
