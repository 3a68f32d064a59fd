#include "patcher/verify/sha256.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "common/text.hpp"
#include "patcher/verify/block_reader.hpp"

namespace kivo {
namespace {

struct FileCloser {
  int fd;
  ~FileCloser() { ::close(fd); }
};

// The provider's SHA-256, looked up once: a digest started from EVP_sha256() looks it up again on every
// start, under the provider store's lock, which a scan of many small files pays once per file and per
// thread.
const EVP_MD* sha256_method() {
  static EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return fetched ? fetched : EVP_sha256();
}

}  // namespace

struct Sha256::Ctx {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  ~Ctx() { EVP_MD_CTX_free(md); }
};

Sha256::Sha256() : ctx_(std::make_unique<Ctx>()) { EVP_DigestInit_ex(ctx_->md, sha256_method(), nullptr); }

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

Result<std::string> sha256_open_file(int fd, const HashReadObserver& after_read, bool ahead) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(LauncherError::io_errno(errno));
  Sha256 digest;
  uint64_t total = 0;
  BlockReader reader(fd, 0, UINT64_MAX, kHashReadSize, ahead);
  for (;;) {
    auto block = reader.next();
    if (!block) return fail(LauncherError::io_errno(block.error()));
    if (block->empty()) break;
    digest.update(*block);
    total += block->size();
    if (after_read && !after_read(total)) return fail(LauncherError::cancelled());
  }
  // Cut shorter while it was read: the bytes hashed are no version of the file.
  if (S_ISREG(st.st_mode) && total < static_cast<uint64_t>(st.st_size)) return fail(LauncherError::io_errno(EIO));
  return digest.finish_hex();
}

Result<std::string> sha256_file(const std::filesystem::path& path, const HashReadObserver& after_read, bool ahead) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(LauncherError::io_errno(errno));
  const FileCloser closer{fd};
  return sha256_open_file(fd, after_read, ahead);
}

}  // namespace kivo
