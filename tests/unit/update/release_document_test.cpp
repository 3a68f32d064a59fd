#include <gtest/gtest.h>

#include "update/release_document.hpp"

namespace kivo {
namespace {

// A signature file of the right shape (its bytes are not a valid signature: parsing does not check them).
std::string signature_file() {
  // 2 + 8 + 64 = 74 bytes before encoding.
  std::string line = "ED" + std::string(8, '\1') + std::string(64, '\2');
  return "untrusted comment: test\n" + encode_base64(line) + "\ntrusted comment: timestamp:1\tfile:a\thashed\n" +
         encode_base64(std::string(64, '\3')) + "\n";
}

// The signature is base64 twice over: the file already holds encoded lines, and the whole file is
// encoded again to fit one JSON string.
Json valid_document() {
  return Json{{"version", "0.1.8"},
              {"notes", "Fixes"},
              {"pub_date", "2026-12-13T21:00:00Z"},
              {"platforms", {{"linux-x86_64", {{"url", "https://127.0.0.1:1/a.tar.gz"}, {"signature", encode_base64(signature_file())}}}}}};
}

TEST(ReleaseDocument, ReadsAValidDocument) {
  auto doc = parse_release_document(valid_document().dump());
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->version, "0.1.8");
  EXPECT_EQ(doc->notes, "Fixes");
  EXPECT_EQ(doc->archive_url, "https://127.0.0.1:1/a.tar.gz");
  EXPECT_EQ(doc->signature_text, signature_file());
  EXPECT_EQ(doc->signature.trusted_comment, "timestamp:1\tfile:a\thashed");
}

TEST(ReleaseDocument, RefusesDocumentsWithAMissingOrMalformedField) {
  struct Case {
    const char* pointer;
    Json value;  // null: the key is removed
  };
  const Case cases[] = {
      {"/version", nullptr},          {"/version", "0.1"},        {"/version", 8},
      {"/notes", nullptr},            {"/pub_date", "13.12.2026"}, {"/pub_date", "2026-13-01T00:00:00Z"},
      {"/platforms", Json::array()},  {"/platforms/linux-x86_64", nullptr},
      {"/platforms/linux-x86_64/url", "http://downloads.example/a.tar.gz"},
      {"/platforms/linux-x86_64/url", "ftp://127.0.0.1:1/a.tar.gz"},
      {"/platforms/linux-x86_64/signature", "not base64!"},
      {"/platforms/linux-x86_64/signature", encode_base64("untrusted comment: x\n")},
  };
  for (const auto& c : cases) {
    auto doc = valid_document();
    auto pointer = Json::json_pointer(c.pointer);
    // Erasing needs the object that holds the key, hence the parent pointer: for
    // "/platforms/linux-x86_64/url" that is the linux-x86_64 object, and "url" is the key removed.
    if (c.value.is_null()) doc.at(pointer.parent_pointer()).erase(pointer.back());
    else doc[pointer] = c.value;
    EXPECT_FALSE(parse_release_document(doc.dump())) << c.pointer << " = " << c.value.dump();
  }
  // "[]" is valid JSON but not an object, while "{" is not JSON at all; both must come back as a
  // refusal.
  EXPECT_FALSE(parse_release_document("[]"));
  EXPECT_FALSE(parse_release_document("{"));
}

TEST(ReleaseDocument, AcceptsRfc3339TimesWithFractionsAndOffsets) {
  for (const char* t : {"2026-12-13T21:00:00Z", "2026-12-13t21:00:00.123+01:00", "2026-12-13T21:00:00-05:30"})
    EXPECT_TRUE(is_rfc3339_date_time(t)) << t;
  // Each text breaks one rule: a space for the T, no offset, hour 24, a point without digits, an
  // offset without its colon.
  for (const char* t : {"2026-12-13 21:00:00Z", "2026-12-13T21:00:00", "2026-12-13T24:00:00Z", "2026-12-13T21:00:00.Z",
                        "2026-12-13T21:00:00+0100"})
    EXPECT_FALSE(is_rfc3339_date_time(t)) << t;
}

// Signatures and keys are base64 of the standard alphabet, padded: libsodium's decoder alone lets some
// bytes above 0x7F through as letters.
TEST(StrictBase64, RefusesEveryByteOutsideTheAlphabetAndLoosePadding) {
  EXPECT_EQ(decode_base64_strict("QUJD"), "ABC");
  EXPECT_EQ(decode_base64_strict("QUI="), "AB");
  EXPECT_EQ(decode_base64_strict("QQ=="), "A");
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (int byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    if (alphabet.find(c) != std::string::npos) continue;
    EXPECT_FALSE(decode_base64_strict(std::string("QUJ") + c)) << byte;
    EXPECT_FALSE(decode_base64_strict(std::string(1, c) + "UJD")) << byte;
  }
  for (const char* loose : {"Q===", "====", "=UJD", "QU=D", "QUJD\n", "QUJ", ""}) EXPECT_FALSE(decode_base64_strict(loose)) << loose;
}

}  // namespace
}  // namespace kivo
