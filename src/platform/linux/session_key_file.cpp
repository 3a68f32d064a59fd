#include "platform/linux/session_key_file.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/file_io.hpp"
#include "common/text.hpp"

namespace kivo {
namespace fs = std::filesystem;
namespace {

constexpr size_t kKeyBytes = 32;

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

// Writes a fresh random key beside `path` and links it into place. link() refuses to replace, so when
// two processes race, both read back the one key that won.
std::expected<void, std::string> create_key(const fs::path& path) {
  std::string key(kKeyBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeyBytes) != 1) {
    ERR_clear_error();
    return std::unexpected("random key: no randomness");
  }
  auto temp = path;
  temp += fmt::format(".{}.{}.tmp", ::getpid(), ::gettid());  // unique per thread of every process
  ::unlink(temp.c_str());
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    OPENSSL_cleanse(key.data(), key.size());
    return std::unexpected(errno_text(errno));
  }
  bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  int write_errno = errno;
  OPENSSL_cleanse(key.data(), key.size());
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return std::unexpected(errno_text(write_errno));
  }
  int linked = ::link(temp.c_str(), path.c_str());
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0 && link_errno != EEXIST) return std::unexpected(errno_text(link_errno));
  return {};
}

}  // namespace

std::optional<fs::path> SessionKeyFile::path() const {
  auto dir = folders_.app_local();
  if (!dir) return std::nullopt;
  return *dir / "protector.key";
}

std::optional<std::string> SessionKeyFile::existing() const {
  auto file = path();
  if (!file) return std::nullopt;
  auto bytes = read_small_file(*file, kKeyBytes);
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  return std::move(*bytes);
}

bool SessionKeyFile::remove() const {
  auto file = path();
  return !file || ::unlink(file->c_str()) == 0 || errno == ENOENT;
}

std::expected<std::string, KeyAbsence> SessionKeyFile::key_for_unprotecting() {
  if (auto key = existing()) return std::move(*key);
  return std::unexpected(KeyAbsence::Missing);
}

std::expected<std::string, std::string> SessionKeyFile::key_for_protecting() {
  auto file = path();
  if (!file) return std::unexpected("the local data folder is unknown (HOME is not set)");
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto bytes = read_small_file(*file, kKeyBytes);
    if (bytes && bytes->size() == kKeyBytes) return std::move(*bytes);
    std::error_code ec;
    if (bytes || !is_missing_file(bytes.error())) {
      // Cut short, overwritten or a folder in its place: what it protected cannot be opened any more, so
      // a fresh key takes its place rather than leaving every later protection failing.
      fs::remove_all(*file, ec);
      if (ec) return std::unexpected(ec.message());
    }
    fs::create_directories(file->parent_path(), ec);
    if (ec) return std::unexpected(ec.message());
    if (auto created = create_key(*file); !created) return std::unexpected(created.error());
  }
  return std::unexpected(fmt::format("key file {} could not be created", lossy_utf8(file->string())));
}

}  // namespace kivo
