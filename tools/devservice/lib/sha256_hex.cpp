/*
 * Computes SHA-256 digests with OpenSSL and returns them as lower-case hex, in one call for bytes
 * in memory and piece by piece for files, so a file's size does not affect memory use.
 */
#include "sha256_hex.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace kivo::devservice {
namespace {

std::string hex(const unsigned char* digest, unsigned length) {
  std::string out;
  for (unsigned i = 0; i < length; ++i) out += fmt::format("{:02x}", digest[i]);
  return out;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex(digest, length);
}

Result<std::string> sha256_file_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(LauncherError::io(fmt::format("cannot read {}", file.string())));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  std::vector<char> buffer(1 << 20);
  // The last read usually comes up short and sets the fail bit, yet gcount still reports its
  // bytes, so they are hashed before the loop condition is tested again. An empty file adds
  // nothing and gets the digest of empty input.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(in.gcount()));
  }
  // Reaching the end sets eof and fail but not bad, so this catches just real read errors.
  if (in.bad()) return fail(LauncherError::io(fmt::format("cannot read {}", file.string())));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &length);
  return hex(digest, length);
}

}  // namespace kivo::devservice
