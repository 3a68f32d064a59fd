// What an update host serves: a release document, the minisign signature and key files it carries, the
// strict base64 they are written in, and semantic versions. A document that reads names a version, a
// date and a signature file that read on their own; signature and key files that read are written back
// the same; strict base64 has one spelling per byte string; versions order as a total order does.
#include <string>
#include <string_view>

#include "support/scratch_folder.hpp"
#include "update/minisign.hpp"
#include "update/release_document.hpp"
#include "update/semantic_version.hpp"

using namespace kivo;
using fuzz::require;

namespace {

int sign(int value) { return (value > 0) - (value < 0); }

std::string bytes_of(const auto& array) { return std::string(array.begin(), array.end()); }

void check_document(std::string_view text) {
  auto document = parse_release_document(text);
  if (!document) {
    require(document.error().is(ErrorKind::Json) || document.error().message().starts_with("Integrity check failed: update signature refused"),
            "a document that does not read is a Json error, or its signature file's own refusal");
    return;
  }
  require(SemanticVersion::parse(document->version).has_value(), "the version reads");
  require(is_rfc3339_date_time(document->pub_date), "the date reads");
  require(parse_minisign_signature(document->signature_text).has_value(), "the signature file reads on its own");
}

void check_minisign(std::string_view text) {
  if (auto signature = parse_minisign_signature(text)) {
    const std::string algorithm = "ED";
    const std::string written = "untrusted comment: fuzz\n" +
                                encode_base64(algorithm + bytes_of(signature->key_id) + bytes_of(signature->signature)) +
                                "\ntrusted comment: " + signature->trusted_comment + "\n" +
                                encode_base64(bytes_of(signature->global_signature)) + "\n";
    auto again = parse_minisign_signature(written);
    require(again && again->key_id == signature->key_id && again->signature == signature->signature &&
                again->trusted_comment == signature->trusted_comment &&
                again->global_signature == signature->global_signature,
            "a signature file that reads is written back the same");
  }
  if (auto key = parse_minisign_public_key(text)) {
    auto again = parse_minisign_public_key("untrusted comment: fuzz\n" + encode_base64("Ed" + bytes_of(key->key_id) + bytes_of(key->key)));
    require(again && again->key_id == key->key_id && again->key == key->key, "a key file that reads is written back the same");
  }
  if (auto decoded = decode_base64_strict(text)) require(encode_base64(*decoded) == text, "strict base64 has one spelling");
}

void check_versions(std::string_view text) {
  const auto split = text.find('\n');
  auto a = SemanticVersion::parse(text.substr(0, split));
  if (!a) return;
  require(compare(*a, *a) == 0, "a version equals itself");
  if (split == std::string_view::npos) return;
  auto b = SemanticVersion::parse(text.substr(split + 1));
  if (b) require(sign(compare(*a, *b)) == -sign(compare(*b, *a)), "versions order both ways alike");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_document(text);
  check_minisign(text);
  check_versions(text);
  return 0;
}
