/*
 * Recovers entry names from the raw bytes of a ZIP's central directory and accepts them only when
 * libzip's view of the same archive agrees. The search starts in the package's tail: each
 * candidate end record is turned into an offset, size and entry count, and the directory found
 * there is then walked record by record. A candidate that fails a check yields to the next one, so
 * a stray signature costs only a retry. Offsets and lengths taken from the package are checked
 * against the file's size before bytes are read.
 */
#include "patcher/unpack/raw_entry_names.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "common/unique_fd.hpp"

namespace kivo {
namespace {

constexpr std::string_view kEndSignature = "PK\x05\x06";
constexpr std::string_view kZip64LocatorSignature = "PK\x06\x07";
constexpr std::string_view kZip64EndSignature = "PK\x06\x06";
constexpr std::string_view kEntrySignature = "PK\x01\x02";
constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kEntrySize = 46;
// The end record keeps its comment length in two bytes, so at most 65535 bytes can follow the 22
// fixed ones.
constexpr uint64_t kLongestComment = 0xFFFF;
constexpr uint16_t kUnicodePathField = 0x7075;

class PackageBytes {
 public:
  explicit PackageBytes(const std::filesystem::path& package) : fd_(::open(package.c_str(), O_RDONLY | O_CLOEXEC)) {
    // When the open or fstat fails, size_ stays 0 and raw_entry_names gives up at its minimum-size
    // check.
    struct stat info {};
    if (fd_.get() >= 0 && ::fstat(fd_.get(), &info) == 0) size_ = static_cast<uint64_t>(info.st_size);
  }

  uint64_t size() const { return size_; }
  // Exactly `length` bytes at `offset`, or nothing.
  std::optional<std::string> read(uint64_t offset, uint64_t length) const {
    // Subtracting instead of adding keeps a huge 64-bit offset or length from wrapping around. In
    // a file of 100 bytes, offset 10 with length 90 passes and length 91 does not.
    if (fd_.get() < 0 || offset > size_ || length > size_ - offset) return std::nullopt;
    std::string out(static_cast<size_t>(length), '\0');
    for (size_t have = 0; have < out.size();) {
      ssize_t got = ::pread(fd_.get(), out.data() + have, out.size() - have, static_cast<off_t>(offset + have));
      if (got < 0 && errno == EINTR) continue;
      // A count of 0 means the file ended before the promised bytes, so nothing is returned rather
      // than a string padded with NULs.
      if (got <= 0) return std::nullopt;
      have += static_cast<size_t>(got);
    }
    return out;
  }

 private:
  UniqueFd fd_;
  uint64_t size_ = 0;
};

// The caller must make sure that `at + width` lies within `bytes`. The cast to uint8_t keeps a
// byte of 0x80 or more from being sign-extended over the higher ones; the bytes 34 12 give 0x1234.
uint64_t little_endian(std::string_view bytes, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

struct Directory {
  uint64_t offset = 0;
  uint64_t size = 0;
  uint64_t entries = 0;
};

// The directory an end record at `end_at` names, through its ZIP64 record when a field is saturated.
std::optional<Directory> directory_named(const PackageBytes& bytes, uint64_t end_at, std::string_view end) {
  Directory directory{little_endian(end, 16, 4), little_endian(end, 12, 4), little_endian(end, 10, 2)};
  // One saturated field is enough to take all three values from the ZIP64 record, whose locator
  // must sit directly before this end record.
  if (directory.entries != 0xFFFF && directory.size != 0xFFFFFFFF && directory.offset != 0xFFFFFFFF) return directory;
  if (end_at < kZip64LocatorSize) return std::nullopt;
  auto locator = bytes.read(end_at - kZip64LocatorSize, kZip64LocatorSize);
  if (!locator || !locator->starts_with(kZip64LocatorSignature)) return std::nullopt;
  auto zip64 = bytes.read(little_endian(*locator, 8, 8), kZip64EndSize);
  if (!zip64 || !zip64->starts_with(kZip64EndSignature)) return std::nullopt;
  return Directory{little_endian(*zip64, 48, 8), little_endian(*zip64, 40, 8), little_endian(*zip64, 32, 8)};
}

// Each extra field is a two-byte id, a two-byte length and that many bytes: a field at 0 with
// length 9 puts the next header at 13. A length that runs past the end simply ends the loop.
bool has_unicode_path(std::string_view extra) {
  for (size_t at = 0; at + 4 <= extra.size();) {
    const auto id = little_endian(extra, at, 2);
    const auto length = little_endian(extra, at + 2, 2);
    if (id == kUnicodePathField) return true;
    at += 4 + length;
  }
  return false;
}

// The directory's names, when libzip read the same directory. Read record by record: a directory's
// size as an end record claims it is not read into memory whole.
std::optional<std::vector<std::string>> names_in(const PackageBytes& bytes, const Directory& directory,
                                                 zip_t* archive) {
  // Equal counts also make every index below valid for zip_get_name.
  if (directory.entries != static_cast<uint64_t>(zip_get_num_entries(archive, 0))) return std::nullopt;
  // Once this holds, `end` cannot overflow and lies within the file.
  if (directory.offset > bytes.size() || directory.size > bytes.size() - directory.offset) return std::nullopt;
  std::vector<std::string> names;
  uint64_t at = directory.offset;
  const uint64_t end = directory.offset + directory.size;
  for (uint64_t i = 0; i < directory.entries; ++i) {
    auto record = end - at >= kEntrySize ? bytes.read(at, kEntrySize) : std::nullopt;
    if (!record || !record->starts_with(kEntrySignature)) return std::nullopt;
    const uint64_t name_length = little_endian(*record, 28, 2);
    const uint64_t extra_length = little_endian(*record, 30, 2);
    const uint64_t comment_length = little_endian(*record, 32, 2);
    at += kEntrySize;
    // Checked before `at` moves on, so `at` never passes `end` and `end - at` cannot wrap below
    // zero.
    if (end - at < name_length + extra_length + comment_length) return std::nullopt;
    auto name_and_extra = bytes.read(at, name_length + extra_length);
    if (!name_and_extra) return std::nullopt;
    std::string name = name_and_extra->substr(0, name_length);
    std::string as_libzip_reads_it = name;
    // Only this copy gets the blanks: a name of a, NUL, b is compared as "a b" but returned with
    // its NUL.
    std::replace(as_libzip_reads_it.begin(), as_libzip_reads_it.end(), '\0', ' ');
    // The raw flag asks for the name without character set conversion, so that bytes are compared
    // with bytes.
    const char* libzip_name = zip_get_name(archive, i, ZIP_FL_ENC_RAW);
    if (as_libzip_reads_it != (libzip_name ? libzip_name : "") &&
        !has_unicode_path(std::string_view(*name_and_extra).substr(name_length)))
      return std::nullopt;
    names.push_back(std::move(name));
    at += name_length + extra_length + comment_length;
  }
  return names;
}

}  // namespace

std::optional<std::vector<std::string>> raw_entry_names(const std::filesystem::path& package, zip_t* archive) {
  const PackageBytes bytes(package);
  if (bytes.size() < kEndSize) return std::nullopt;
  // At most 65557 bytes are read: a package of 100000 bytes is read from 34443 on, a shorter one
  // than the limit from 0.
  const uint64_t tail_at = bytes.size() - std::min(bytes.size(), kEndSize + kLongestComment);
  auto tail = bytes.read(tail_at, bytes.size() - tail_at);
  if (!tail) return std::nullopt;
  // From the first candidate on, as libzip looks at them.
  for (size_t at = tail->find(kEndSignature); at != std::string::npos; at = tail->find(kEndSignature, at + 1)) {
    // Later matches would have even less room, so the search ends here.
    if (tail->size() - at < kEndSize) break;
    auto directory = directory_named(bytes, tail_at + at, std::string_view(*tail).substr(at, kEndSize));
    if (!directory) continue;
    if (auto names = names_in(bytes, *directory, archive)) return names;
  }
  return std::nullopt;
}

}  // namespace kivo
