/*
 * Issues and checks signed session tokens under one secret kept as hex text in a file. Opening
 * loads or creates that secret, and signing and verifying then both go through the same MAC over
 * "header.payload". No token is recorded here: validity follows from the signature and the expiry
 * alone, so replacing the secret file invalidates the tokens issued before.
 */
#include "session_tokens.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fmt/format.h>

#include "base64url.hpp"
#include "common/file_io.hpp"

namespace kivo::devservice {
namespace {

constexpr size_t kSecretBytes = 32;

std::string to_hex(std::string_view bytes) {
  std::string out;
  for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// Value of one hex digit in either case, or -1 for another character.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

Result<std::string> create_secret(const std::filesystem::path& file) {
  std::string secret(kSecretBytes, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(secret.data()), static_cast<int>(secret.size())) != 1)
    return fail(LauncherError::other("cannot draw random bytes for the token secret"));
  auto temp = file;
  temp += ".tmp";
  // The file gets hex text, while the caller gets the raw bytes, the same form read_secret
  // returns.
  if (auto written = replace_file_atomically(file, temp, to_hex(secret), 0600); !written) return fail(written.error());
  return secret;
}

Result<std::string> read_secret(const std::filesystem::path& file) {
  auto text = read_file(file);
  if (!text) return fail(text.error());
  std::string_view hex = *text;
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.remove_suffix(1);
  std::string secret;
  // Decodes pairs, so "0a" becomes 0 * 16 + 10 = 10, and stops at the first bad digit; the length
  // check below turns that early stop into an error.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) break;
    secret.push_back(static_cast<char>(high * 16 + low));
  }
  // The second test catches leftovers: 65 digits decode to 32 bytes, but 65 is not 64, so the file
  // is refused. Longer secrets of whole bytes are accepted.
  if (secret.size() < kSecretBytes || hex.size() != secret.size() * 2)
    return fail(LauncherError::validation(fmt::format("token secret {} is damaged", file.string())));
  return secret;
}

}  // namespace

Result<SessionTokens> SessionTokens::open(const std::filesystem::path& secret_file) {
  std::error_code ec;
  // A damaged secret is reported, not replaced, since a new one would silently end the sessions
  // signed with the old.
  auto secret = std::filesystem::exists(secret_file, ec) ? read_secret(secret_file) : create_secret(secret_file);
  if (!secret) return fail(secret.error());
  return SessionTokens(std::move(*secret));
}

std::string SessionTokens::mac(std::string_view signing_input) const {
  unsigned char out[EVP_MAX_MD_SIZE];
  size_t out_len = 0;
  EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, secret_.data(), secret_.size(),
            reinterpret_cast<const unsigned char*>(signing_input.data()), signing_input.size(), out, sizeof out,
            &out_len);
  return std::string(reinterpret_cast<const char*>(out), out_len);
}

std::string SessionTokens::sign(const Json& payload) const {
  static const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
  auto input = base64url_encode(header.dump()) + "." + base64url_encode(payload.dump());
  // The MAC covers the encoded text, not the JSON, so verify can check it before parsing anything.
  return input + "." + base64url_encode(mac(input));
}

std::string SessionTokens::issue(std::string_view subject, uint64_t issued_at, uint64_t expires_at) const {
  return sign(Json{{"sub", subject}, {"iat", issued_at}, {"exp", expires_at}});
}

std::optional<std::string> SessionTokens::verify(std::string_view token, uint64_t now) const {
  auto first = token.find('.');
  // Exactly two dots are required. In "h.p.s" they are at 1 and 3, giving header [0,1), payload
  // [2,3) and signature from 4.
  auto second = first == std::string_view::npos ? first : token.find('.', first + 1);
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) return std::nullopt;
  // The signature text is compared with the one canonical encoding of the expected MAC: decoding first
  // would also accept the same bytes spelled with other unused low bits in the last character, so one
  // token would have several accepted spellings.
  const auto signature = token.substr(second + 1);
  const auto expected = base64url_encode(mac(token.substr(0, second)));
  // The sizes must match first because CRYPTO_memcmp reads expected.size() bytes from both sides;
  // its running time does not depend on where they differ.
  if (signature.size() != expected.size() || CRYPTO_memcmp(signature.data(), expected.data(), expected.size()) != 0)
    return std::nullopt;
  auto header_text = base64url_decode(token.substr(0, first));
  auto payload_text = base64url_decode(token.substr(first + 1, second - first - 1));
  if (!header_text || !payload_text) return std::nullopt;
  // With exceptions turned off, bad JSON yields a discarded value, which fails the is_object tests
  // below.
  auto header = Json::parse(*header_text, nullptr, false);
  auto payload = Json::parse(*payload_text, nullptr, false);
  if (!header.is_object() || header.value("alg", Json()) != "HS256" || !payload.is_object()) return std::nullopt;
  auto exp = payload.find("exp");
  auto sub = payload.find("sub");
  // A negative, fractional or textual exp is refused, so the uint64_t read below cannot misread
  // it.
  if (exp == payload.end() || !exp->is_number_unsigned() || sub == payload.end() || !sub->is_string()) return std::nullopt;
  // The expiry moment itself is already too late: exp 1000 passes at now 999 and fails at 1000.
  if (exp->get<uint64_t>() <= now) return std::nullopt;
  return sub->get<std::string>();
}

}  // namespace kivo::devservice
