/*
 * Reads minisign's key and signature texts into fixed-size arrays and checks a signature against a
 * key. Both parsers split the text into an exact number of lines, test the comment prefixes and
 * decode the base64 lines to an exact byte count. A caller feeds the file's bytes to Blake2b512
 * and hands the digest, with the parsed key and signature, to verify_minisign, which tests the key
 * id, the signature over the digest and the global signature, in that order.
 */
#include "update/minisign.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

namespace kivo {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
// minisign's own limit for a comment line.
constexpr size_t kMaxCommentBytes = 1024;

LauncherError refused(std::string_view what) { return LauncherError::integrity(fmt::format("update signature refused: {}", what)); }

// Lines separated by '\n'; one final '\n' is allowed, an empty line anywhere else is not.
std::optional<std::vector<std::string_view>> exact_lines(std::string_view text, size_t count) {
  // Only one line break comes off: a text of two lines and two final breaks still splits into
  // three and fails the count. The views returned point into the caller's text, which must outlive
  // them.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::vector<std::string_view> lines;
  size_t start = 0;
  for (;;) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (lines.size() != count) return std::nullopt;
  for (auto line : lines)
    if (line.empty() || line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
      return std::nullopt;
  return lines;
}

// The counts used are sums of fields: 42 is 2 + 8 + 32 (algorithm, key id, key) and 74 is 2 + 8 +
// 64, with a signature in the key's place. Any other length gives nothing, so callers copy at
// fixed offsets without checking again.
template <size_t N>
std::optional<std::array<uint8_t, N>> decode_exact(std::string_view b64) {
  auto bytes = decode_base64_strict(b64);
  if (!bytes || bytes->size() != N) return std::nullopt;
  std::array<uint8_t, N> out{};
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

// The prefix test must come first: on a line shorter than the prefix the unsigned subtraction
// would wrap.
bool comment_line(std::string_view line, std::string_view prefix) {
  return line.starts_with(prefix) && line.size() - prefix.size() <= kMaxCommentBytes;
}

// A-Z, a-z, 0-9, "+" and "/", then at most two "=" that end the text. Checked before libsodium sees
// the text: its decoder (1.0.18) takes some bytes above 0x7F for letters of the alphabet.
bool is_padded_base64_alphabet(std::string_view text) {
  // For a text of "=" alone, npos + 1 wraps to 0, so data is empty and the padding count decides.
  // A "=" further forward stays in data and fails the letter test.
  const auto data = text.substr(0, text.find_last_not_of('=') + 1);
  if (text.size() - data.size() > 2) return false;
  return std::all_of(data.begin(), data.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  });
}

}  // namespace

std::optional<std::string> decode_base64_strict(std::string_view text) {
  if (text.empty() || text.size() % 4 != 0 || !is_padded_base64_alphabet(text)) return std::nullopt;
  // Sized as if there were no padding: "TQ==" gets 3 bytes here and is cut to the 1 byte decoded.
  std::string out(text.size() / 4 * 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium reports where it stopped instead of failing on leftover text,
  // hence the comparison with the real end.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string minisign_key_id_text(const MinisignKeyId& id) {
  std::string text;
  // Runs from the last byte to the first because the id is stored little-endian: 01 followed by
  // seven 00 bytes prints as 0000000000000001.
  for (size_t i = id.size(); i-- > 0;) text += fmt::format("{:02X}", id[i]);
  return text;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  auto lines = exact_lines(file_text, 2);
  if (!lines || !comment_line((*lines)[0], kUntrusted)) return fail(refused("the public key is not a minisign public key file"));
  auto raw = decode_exact<42>((*lines)[1]);
  if (!raw || (*raw)[0] != 'E' || (*raw)[1] != 'd') return fail(refused("the public key is not an Ed25519 minisign key"));
  MinisignPublicKey key;
  std::copy_n(raw->begin() + 2, 8, key.key_id.begin());
  std::copy_n(raw->begin() + 10, 32, key.key.begin());
  return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = exact_lines(file_text, 4);
  if (!lines) return fail(refused("the signature file does not have its four lines"));
  if (!comment_line((*lines)[0], kUntrusted)) return fail(refused("the signature file does not start with an untrusted comment"));
  auto raw = decode_exact<74>((*lines)[1]);
  if (!raw) return fail(refused("the signature line is not base64 of a minisign signature"));
  // In a key file "Ed" is the accepted mark; in a signature it means the legacy form, which gets
  // its own message before the general refusal.
  if ((*raw)[0] == 'E' && (*raw)[1] == 'd') return fail(refused("legacy (not prehashed) signatures are not accepted"));
  if ((*raw)[0] != 'E' || (*raw)[1] != 'D') return fail(refused("unknown signature algorithm"));
  if (!comment_line((*lines)[2], kTrusted)) return fail(refused("the trusted comment line is missing"));
  auto global = decode_exact<64>((*lines)[3]);
  if (!global) return fail(refused("the global signature line is not base64 of a signature"));
  MinisignSignature sig;
  std::copy_n(raw->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(raw->begin() + 10, 64, sig.signature.begin());
  // The prefix is dropped because the global signature covers only the text after it.
  sig.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  sig.global_signature = *global;
  return sig;
}

// No key is used, and the output length set here must equal the digest size that finish asks for.
Blake2b512::Blake2b512() { crypto_generichash_init(&state_, nullptr, 0, crypto_generichash_BYTES_MAX); }

void Blake2b512::update(std::string_view bytes) {
  crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

Blake2bDigest Blake2b512::finish() {
  Blake2bDigest digest{};
  crypto_generichash_final(&state_, digest.data(), digest.size());
  return digest;
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& signature, const Blake2bDigest& digest) {
  // sodium_init gives 1 when the library was started before, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return fail(LauncherError::other("the signature library cannot start"));
  if (signature.key_id != key.key_id)
    return fail(refused(fmt::format("signed by key {}, expected key {}", minisign_key_id_text(signature.key_id),
                                    minisign_key_id_text(key.key_id))));
  if (crypto_sign_verify_detached(signature.signature.data(), digest.data(), digest.size(), key.key.data()) != 0)
    return fail(refused("the archive does not match its signature"));
  // The signed message is the 64 signature bytes followed by the comment, which ties the comment
  // to this one signature: a comment taken from another signature file fails here.
  std::string global_message(signature.signature.begin(), signature.signature.end());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.key.data()) != 0)
    return fail(refused("the trusted comment does not match its signature"));
  return {};
}

}  // namespace kivo
