/*
 * Feeds a package file to libzip through one callback that answers each source command, with a
 * WindowedFile as the state behind it. Reads copy from a block held in memory and go to the file
 * only when the position lies outside that block; a seek merely moves the position. Ownership
 * travels in steps: the descriptor goes to the WindowedFile once the source exists, and the source
 * goes to the archive once that opens, so discarding the archive ends in ZIP_SOURCE_FREE, which
 * closes the file.
 */
#include "patcher/unpack/archive_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kivo {
namespace {

constexpr size_t kWindowSize = 1 << 20;

// window_start and window_length tell which bytes of the file the window holds. The length starts
// at 0, so the first read counts as outside the window and fills it.
struct WindowedFile {
  int fd;
  zip_uint64_t size;
  FinalBytes final_bytes;
  zip_uint64_t position = 0;
  std::vector<char> window = std::vector<char>(kWindowSize);
  zip_uint64_t window_start = 0;
  size_t window_length = 0;
  zip_error_t error{};

  ~WindowedFile() { ::close(fd); }

  zip_int64_t fail(int zip_code, int system_errno) {
    zip_error_set(&error, zip_code, system_errno);
    return -1;
  }

  // Copies from the window, refilling it at the position when the position lies outside it.
  zip_int64_t read(void* out, zip_uint64_t length) {
    if (position >= size || length == 0) return 0;
    if (position < window_start || position >= window_start + window_length) {
      size_t want = window.size();
      // The wait asks only for what this read can still get before the end of the file; the refill
      // is then cut to the final run. With 300,000 final bytes at the position, the window takes
      // 300,000 and not 1,048,576. A read served from the window needs no wait, since those bytes
      // were final when they were loaded.
      if (final_bytes) {
        const uint64_t run = final_bytes(position, std::min<zip_uint64_t>(length, size - position));
        if (run == 0) return fail(ZIP_ER_READ, EIO);
        want = static_cast<size_t>(std::min<uint64_t>(want, run));
      }
      ssize_t got;
      do {
        got = ::pread(fd, window.data(), want, static_cast<off_t>(position));
      } while (got < 0 && errno == EINTR);
      if (got < 0) return fail(ZIP_ER_READ, errno);
      // The size was taken once, by fstat, so a file that has become shorter since then ends here
      // as end of data.
      if (got == 0) return 0;
      window_start = position;
      window_length = static_cast<size_t>(got);
    }
    const size_t offset = static_cast<size_t>(position - window_start);
    // One call never crosses the window's end: with the window at 0 and full, position 1,000,000
    // and length 100,000 give 48,576 bytes, and the next read refills at 1,048,576.
    const size_t n = static_cast<size_t>(std::min<zip_uint64_t>(length, window_length - offset));
    std::memcpy(out, window.data() + offset, n);
    position += n;
    return static_cast<zip_int64_t>(n);
  }
};

zip_int64_t callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* file = static_cast<WindowedFile*>(state);
  switch (command) {
    // Only the position is reset; the window still matches the file and stays usable.
    case ZIP_SOURCE_OPEN:
      file->position = 0;
      return 0;
    case ZIP_SOURCE_READ:
      return file->read(data, length);
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = file->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&file->error, data, length);
    case ZIP_SOURCE_FREE:
      delete file;
      return 0;
    case ZIP_SOURCE_SEEK: {
      zip_int64_t target = zip_source_seek_compute_offset(file->position, file->size, data, length, &file->error);
      if (target < 0) return -1;
      file->position = static_cast<zip_uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(file->position);
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_SUPPORTS, -1);
    default:
      return file->fail(ZIP_ER_OPNOTSUPP, 0);
  }
}

}  // namespace

zip_source_t* windowed_file_source(int fd, FinalBytes final_bytes, zip_error_t* error) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    zip_error_set(error, ZIP_ER_READ, errno);
    return nullptr;
  }
  auto* file = new WindowedFile{fd, static_cast<zip_uint64_t>(st.st_size), std::move(final_bytes)};
  zip_error_init(&file->error);
  zip_source_t* source = zip_source_function_create(callback, file, error);
  if (!source) {
    file->fd = -1;  // the caller keeps the descriptor
    delete file;
  }
  return source;
}

LauncherError archive_error(zip_t* archive) { return LauncherError::zip(zip_error_strerror(zip_get_error(archive))); }

Result<Archive> open_archive(const std::filesystem::path& package, const FinalBytes& final_bytes) {
  int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = windowed_file_source(fd, final_bytes, &error);  // owns fd from here on success
  zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
  if (!archive) {
    // A failed open leaves the source with this function. Freeing it deletes the WindowedFile and
    // with it closes fd, so fd is closed directly only when no source was made.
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

}  // namespace kivo
