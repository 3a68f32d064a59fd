#include "patcher/verify/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "common/text.hpp"

namespace kivo {

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, EVP_sha256(), nullptr); }

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::byte> bytes) { EVP_DigestUpdate(ctx_->md, bytes.data(), bytes.size()); }

std::string Sha256::finish_hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx_->md, digest, &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0x0f]);
  }
  return out;
}

bool hashes_match(std::string_view a, std::string_view b) { return a.size() == b.size() && iequals_ascii(a, b); }

Result<std::string> sha256_file(const std::filesystem::path& path, const HashReadObserver& after_read) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<std::byte> buffer(kHashReadSize);
  Sha256 digest;
  uint64_t total = 0;
  Result<std::string> result;
  for (;;) {
    ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      result = fail(LauncherError::io_errno(errno));
      break;
    }
    if (got == 0) {
      result = digest.finish_hex();
      break;
    }
    digest.update(std::span(buffer.data(), static_cast<size_t>(got)));
    total += static_cast<uint64_t>(got);
    if (after_read && !after_read(total)) {
      result = fail(LauncherError::cancelled());
      break;
    }
  }
  ::close(fd);
  return result;
}

}  // namespace kivo
