/*
 * Unpacks a gzip-compressed tar into a new folder as a single forward pass over the stream.
 * Unpacker::run reads one header block at a time and hands it to entry, which checks it and
 * creates the file, folder or link; file also consumes the data and its padding, so the stream
 * again stands at a header. Symbolic links are remembered as they are made, so that later entries
 * cannot be written through them, and their targets are checked once the whole tree exists. The
 * first problem ends the pass and leaves what was already written.
 */
#include "update/release_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <fmt/format.h>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/file_io.hpp"
#include "common/kill_point.hpp"
#include "update/tree_links.hpp"

namespace kivo {
namespace {

// Tar is made of 512-byte blocks: each header fills one, and file data is padded to a multiple of
// it.
constexpr size_t kBlock = 512;
using Block = std::array<char, kBlock>;

LauncherError refused(std::string_view what) { return LauncherError::integrity(fmt::format("update archive refused: {}", what)); }

struct GzCloser {
  void operator()(gzFile f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<gzFile_s, GzCloser>;

// Reads exactly `size` bytes; a short read is a truncated or corrupt stream.
Status read_exact(gzFile in, char* out, size_t size) {
  while (size > 0) {
    // gzread takes an unsigned length but returns an int, so large reads go in pieces of at most 1
    // MiB.
    unsigned piece = static_cast<unsigned>(std::min<size_t>(size, 1 << 20));
    int got = gzread(in, out, piece);
    // 0 is the end of the stream and a negative value an error; both are failures here because
    // bytes are still owed.
    if (got <= 0) {
      int code = 0;
      const char* text = gzerror(in, &code);
      return fail(refused(code != Z_OK && text ? fmt::format("the compressed stream is damaged ({})", text)
                                               : std::string("the archive ends in the middle of an entry")));
    }
    out += got;
    size -= static_cast<size_t>(got);
  }
  return {};
}

// A value that fills its field has no NUL, as with a name of exactly 100 bytes; find then returns
// npos and the whole field is kept.
std::string_view field(const Block& b, size_t offset, size_t length) {
  std::string_view f(b.data() + offset, length);
  return f.substr(0, f.find('\0'));
}

// Octal number of a header field, NUL or blank terminated; the base-256 form is not accepted.
std::optional<uint64_t> octal(const Block& b, size_t offset, size_t length) {
  std::string_view f(b.data() + offset, length);
  size_t i = 0;
  while (i < f.size() && f[i] == ' ') ++i;
  uint64_t value = 0;
  size_t start = i;
  for (; i < f.size() && f[i] >= '0' && f[i] <= '7'; ++i) {
    // Checked before multiplying: up to this bound, value * 8 still fits, and its low three bits
    // are zero, so adding a digit cannot overflow.
    if (value > (UINT64_MAX >> 3)) return std::nullopt;
    value = value * 8 + static_cast<uint64_t>(f[i] - '0');
  }
  // A field without a single digit is unreadable, not zero.
  if (i == start) return std::nullopt;
  for (; i < f.size(); ++i)
    if (f[i] != ' ' && f[i] != '\0') return std::nullopt;
  return value;
}

// The sum covers the whole header as unsigned bytes, with the checksum field itself (bytes 148 to
// 155) counted as eight blanks, as it stood when the writer computed the sum.
bool checksum_valid(const Block& b) {
  auto stored = octal(b, 148, 8);
  if (!stored) return false;
  uint64_t sum = 0;
  for (size_t i = 0; i < kBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(b[i]);
  return sum == *stored;
}

bool all_zero(const Block& b) {
  for (char c : b)
    if (c != 0) return false;
  return true;
}

// Splits "a/b/c" into its parts; nothing for an absolute path, empty parts, "." or "..".
std::optional<std::vector<std::string>> safe_parts(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // A trailing slash leaves an empty last part and is refused here too, which is why entry
    // strips it from folder names first.
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    parts.emplace_back(part);
    if (slash == std::string_view::npos) return parts;
    start = slash + 1;
  }
}

// Joins parts [from, to). Starting at 1 drops the top folder: "top", "a", "b" gives "a/b", and
// "top" alone gives an empty string.
std::string join(const std::vector<std::string>& parts, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += (i > from ? "/" : "") + parts[i];
  return out;
}

// Good for one run over one stream. It borrows the gzFile, which must stay open until run returns.
class Unpacker {
 public:
  Unpacker(gzFile in, std::string_view top, std::filesystem::path dest, const ArchiveLimits& limits)
      : in_(in), top_(top), dest_(std::move(dest)), limits_(limits) {}

  Status run() {
    std::error_code ec;
    // create_directory returns false without an error when the folder is already there; that must
    // fail too, or the release would be mixed with older content.
    if (!std::filesystem::create_directory(dest_, ec) || ec)
      return fail(LauncherError::io(fmt::format("cannot create {}: {}", dest_.string(), ec ? ec.message() : "it exists")));
    uint64_t entries = 0;
    for (;;) {
      Block header;
      if (auto s = read_exact(in_, header.data(), kBlock); !s) return s;
      if (all_zero(header)) break;
      // The closing zero block has left the loop before this, so exactly max_entries entries are
      // allowed.
      if (++entries > limits_.max_entries) return fail(refused("too many entries"));
      if (auto s = entry(header); !s) return s;
      kill_point("update.unpack.entry");
    }
    Block second;
    // A tar ends with two zero blocks. Requiring the second one tells a complete archive from one
    // cut off after the first.
    if (auto s = read_exact(in_, second.data(), kBlock); !s || !all_zero(second))
      return fail(refused("the end-of-archive marker is incomplete"));
    // Only files and links set this flag, so an archive made of nothing but folders is refused as
    // well.
    if (!seen_top_content_) return fail(refused(fmt::format("it holds no folder {}", top_)));
    // Links are checked once all entries are there: a link's target, or a link on its way, may come later.
    if (auto problem = tree_link_problem(dest_, top_)) return fail(refused(*problem));
    return {};
  }

 private:
  Status entry(const Block& h) {
    std::string_view magic(h.data() + 257, 8);
    // Compares magic and version together, 8 bytes. The literal is split because "\000" would be
    // read as a single octal escape.
    bool posix = magic == std::string_view("ustar\0" "00", 8);
    if (!posix && magic != std::string_view("ustar  \0", 8)) return fail(refused("not a tar archive"));
    if (!checksum_valid(h)) return fail(refused("a header checksum is wrong"));
    auto size = octal(h, 124, 12);
    if (!size) return fail(refused("an entry size is unreadable"));
    std::string name(field(h, 0, 100));
    // Only the POSIX form keeps a path prefix at offset 345; GNU headers use those bytes
    // differently. Prefix "top/share" and name "x.txt" give "top/share/x.txt".
    if (posix && !field(h, 345, 155).empty()) name = std::string(field(h, 345, 155)) + "/" + name;
    char type = h[156];
    bool is_dir = type == '5';
    if (is_dir && name.ends_with('/')) name.pop_back();
    auto parts = safe_parts(name);
    if (!parts) return fail(refused(fmt::format("entry {} has an unsafe path", name)));
    if ((*parts)[0] != top_) return fail(refused(fmt::format("entry {} is outside {}", name, top_)));
    // Tests every folder on the way but not the entry itself: for top/a/b/c it looks up "a" and
    // "a/b". Without this, a link "a" followed by a file "a/b" would write wherever the link
    // leads.
    for (size_t n = 2; n < parts->size(); ++n)
      if (links_.contains(join(*parts, 1, n))) return fail(refused(fmt::format("entry {} lies behind a link", name)));
    auto relative = join(*parts, 1, parts->size());
    auto target = dest_ / relative;

    // Older tar writers mark a regular file with a NUL type. Any of the three execute bits makes
    // the file executable, and an unreadable mode counts as none.
    if (type == '0' || type == '\0') {
      if (relative.empty()) return fail(refused(fmt::format("{} is not a folder", top_)));
      return file(target, relative, *size, (octal(h, 100, 8).value_or(0) & 0111) != 0);
    }
    // From here on no entry may have data, as nothing below would skip it and the next read would
    // take it for a header.
    if (*size != 0) return fail(refused(fmt::format("entry {} of type {} carries data", name, type)));
    if (is_dir) {
      std::error_code ec;
      // An existing folder is no error, since an earlier file may have created it through parents.
      // For the top folder itself `relative` is empty and this is the destination.
      std::filesystem::create_directories(target, ec);
      if (ec) return fail(refused(fmt::format("folder {} collides with another entry", name)));
      return {};
    }
    if (type == '2') {
      std::string link_target(field(h, 157, 100));
      if (relative.empty()) return fail(refused(fmt::format("{} is not a folder", top_)));
      if (auto s = parents(target); !s) return s;
      if (::symlink(link_target.c_str(), target.c_str()) != 0)
        return fail(refused(fmt::format("entry {} appears twice", name)));
      links_.insert(relative);
      seen_top_content_ = true;
      return {};
    }
    if (type == '1') return fail(refused(fmt::format("hard link {} is not accepted", name)));
    if (type == 'x' || type == 'g' || type == 'L' || type == 'K')
      return fail(refused("extended tar headers are not accepted (write the archive in ustar format)"));
    return fail(refused(fmt::format("entry {} is a device, FIFO or other special file", name)));
  }

  // Archives may list a file before its folder or omit the folder entry, so missing parents are
  // created on demand.
  Status parents(const std::filesystem::path& target) {
    std::error_code ec;
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return fail(refused(fmt::format("a folder of {} collides with another entry", target.string())));
    return {};
  }

  Status file(const std::filesystem::path& target, const std::string& relative, uint64_t size, bool executable) {
    // Written as a subtraction because unpacked_ + size could overflow. With a limit of 100 and 60
    // used, 40 more bytes pass and 41 are refused before anything is written.
    if (size > limits_.max_unpacked_bytes - unpacked_) return fail(refused("it unpacks to more than the size limit"));
    unpacked_ += size;
    if (auto s = parents(target); !s) return s;
    // O_EXCL turns a repeated name into an error instead of overwriting the earlier file.
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, executable ? 0755 : 0644);
    if (fd < 0) return fail(errno == EEXIST ? refused(fmt::format("entry {} appears twice", relative)) : LauncherError::io_errno(errno));
    // Sized to the file, up to 1 MiB. An empty file gets an empty buffer and skips the loop, but
    // is still created and flushed.
    std::vector<char> buffer(std::min<uint64_t>(size, 1 << 20));
    uint64_t left = size;
    Status status;
    while (status && left > 0) {
      size_t piece = static_cast<size_t>(std::min<uint64_t>(left, buffer.size()));
      status = read_exact(in_, buffer.data(), piece);
      if (status) status = write_all(fd, std::string_view(buffer.data(), piece));
      left -= piece;
    }
    // Flushed so that the link switch, which follows, never makes a folder with empty files current.
    if (status && ::fsync(fd) != 0) status = fail(LauncherError::io_errno(errno));
    // The mode given to open is reduced by the umask (077 would turn 0755 into 0700), so it is set
    // again explicitly.
    if (::fchmod(fd, executable ? 0755 : 0644) != 0 && status) status = fail(LauncherError::io_errno(errno));
    ::close(fd);
    if (!status) return status;
    seen_top_content_ = true;
    // Bytes up to the next block boundary: 1300 % 512 is 276, so 236 follow, while for 1024 the
    // outer modulo gives 0 instead of 512.
    size_t padding = (kBlock - size % kBlock) % kBlock;
    Block pad;
    return read_exact(in_, pad.data(), padding);
  }

  gzFile in_;
  std::string top_;
  std::filesystem::path dest_;
  ArchiveLimits limits_;
  // Total of the declared file sizes so far; it never exceeds max_unpacked_bytes, which keeps the
  // subtraction in file from wrapping.
  uint64_t unpacked_ = 0;
  // Paths of the links made so far, relative to the destination and without the top folder, the
  // same form that entry looks up.
  std::set<std::string> links_;
  bool seen_top_content_ = false;
};

}  // namespace

Status unpack_release_archive(const std::filesystem::path& archive, std::string_view top_folder,
                              const std::filesystem::path& destination, const ArchiveLimits& limits) {
  GzFile in(gzopen(archive.c_str(), "rb"));
  if (!in) return fail(LauncherError::io(fmt::format("cannot open {}", archive.string()), errno));
  // Has to come before gzdirect, which already allocates the buffers and reads the start of the
  // file; after that the size can no longer be changed.
  gzbuffer(in.get(), 1 << 17);
  // zlib reads a file without the gzip header as it stands; an archive that is not compressed is not
  // what the release claims.
  if (gzdirect(in.get()) != 0) return fail(refused("it is not gzip-compressed"));
  return Unpacker(in.get(), top_folder, destination, limits).run();
}

}  // namespace kivo
