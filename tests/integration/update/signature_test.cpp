// Release signatures: the launcher's verifier against signatures made by kivo-devservice and by Debian's
// minisign, and minisign against kivo-devservice's.
#include "integration/update/update_fixture.hpp"
#include "update/minisign.hpp"
#include "update/release_document.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using Signatures = UpdateSuite;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The signature covers this 64-byte hash, not the archive itself, so verify() passes on only the
// digest.
Blake2bDigest digest_of(const std::string& bytes) {
  Blake2b512 hash;
  hash.update(bytes);
  return hash.finish();
}

// Verifies `signature_text` over `archive_bytes` with the key the way the launcher does.
Status verify(const std::string& public_key_base64, const std::string& signature_text, const std::string& archive_bytes) {
  // The key must be valid base64, since the decoded value is dereferenced unchecked; a key or
  // signature that fails to parse comes back as the Status.
  auto key = parse_minisign_public_key(*decode_base64_strict(public_key_base64));
  if (!key) return fail(key.error());
  auto signature = parse_minisign_signature(signature_text);
  if (!signature) return fail(signature.error());
  return verify_minisign(*key, *signature, digest_of(archive_bytes));
}

// std::getline yields no empty line after a final newline, so a whole signature gives four
// entries; joined() ends each of them with a newline again.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Signatures, RefusesEverySignatureThatIsNotExactlyRight) {
  auto release = publish("0.1.8");
  auto archive = read_text(release.archive_file);
  auto key = service().update_public_key();
  // The untouched signature has to pass first: each case below changes one input, so its refusal
  // can be put down to that change.
  ASSERT_TRUE(verify(key, release.signature_text, archive));

  auto lines = lines_of(release.signature_text);
  ASSERT_EQ(lines.size(), 4u);
  // Edits a copy, so no case builds on another. Index 0 is the untrusted comment, 1 the signature,
  // 2 the trusted comment, 3 the global signature.
  auto with_line = [&](size_t i, std::string text) {
    auto copy = lines;
    copy[i] = std::move(text);
    return joined(copy);
  };
  auto signature_bytes = *decode_base64_strict(lines[1]);
  auto key_id_changed = signature_bytes;
  // Two algorithm bytes come before the key id, so index 2 is the id's first byte. The signature
  // proper stays good, which leaves the id comparison to refuse it.
  key_id_changed[2] ^= 0x01;
  auto legacy = signature_bytes;
  // Turns the algorithm mark from "ED" (prehashed) into "Ed" (legacy) and leaves the signature
  // bytes alone.
  legacy[1] = 'd';
  devservice::DevService other;
  // A second service with its own data folder signs with its own key, which the "another key" case
  // relies on.
  ASSERT_TRUE(other.start({.data_dir = scratch_.path() / "other", .demo_game = false, .demo_account = false}));
  std::string changed_archive = archive;
  changed_archive[archive.size() / 3] ^= 0x01;

  struct Case {
    const char* why;
    std::string key, signature, archive;
    const char* reason;
  };
  // Cutting 10 characters takes the final newline and 9 of the global signature's 88 base64
  // characters: four lines remain, so the refusal is about the last line and not the line count.
  const Case cases[] = {
      {"archive changed by one byte", key, release.signature_text, changed_archive, "the archive does not match its signature"},
      {"trusted comment changed", key, with_line(2, lines[2] + "x"), archive, "the trusted comment does not match"},
      {"another key", other.update_public_key(), release.signature_text, archive, "signed by key"},
      {"key id that does not match", key, with_line(1, encode_base64(key_id_changed)), archive, "signed by key"},
      {"legacy form", key, with_line(1, encode_base64(legacy)), archive, "legacy (not prehashed) signatures are not accepted"},
      {"cut short", key, joined({lines[0], lines[1], lines[2]}), archive, "does not have its four lines"},
      {"cut inside a line", key, release.signature_text.substr(0, release.signature_text.size() - 10), archive, "global signature line"},
      {"extra line", key, release.signature_text + "one more\n", archive, "does not have its four lines"},
      {"blank line between", key, joined({lines[0], lines[1], "", lines[2], lines[3]}), archive, "four lines"},
      {"not base64", key, with_line(1, "!" + lines[1].substr(1)), archive, "not base64"},
      {"white space in base64", key, with_line(3, " " + lines[3]), archive, "not base64"},
      {"no untrusted comment", key, with_line(0, "comment: x"), archive, "untrusted comment"},
  };
  for (const auto& c : cases) {
    auto result = verify(c.key, c.signature, c.archive);
    ASSERT_FALSE(result) << c.why;
    EXPECT_TRUE(contains(result.error().message(), c.reason)) << c.why << ": " << result.error().message();
  }
}

TEST_F(Signatures, DebiansMinisignVerifiesWhatTheServiceSigns) {
  auto release = publish("0.1.8");
  write_text(scratch_ / "archive.minisig", release.signature_text);
  auto run = run_shell(fmt::format("minisign -V -p '{}' -m '{}' -x '{}' 2>&1", service().signing_public_key_file().string(),
                                   release.archive_file.string(), (scratch_ / "archive.minisig").string()));
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "Signature and comment signature verified")) << run.out;
  // The deployment value is the same key file, base64-encoded.
  EXPECT_EQ(encode_base64(read_text(service().signing_public_key_file())), service().update_public_key());
  // 152 base64 characters hold 112 to 114 bytes, enough for the key file with its comment line;
  // the key line's 42 bytes alone would give 56.
  EXPECT_EQ(service().update_public_key().size(), 152u);
}

// An archive signed by minisign itself with a test key is installed; the same archive signed in
// minisign's legacy form is refused.
TEST_F(Signatures, TheLauncherInstallsAnArchiveSignedByMinisign) {
  auto keys = scratch_ / "minisign";
  fs::create_directories(keys);
  auto pub = keys / "test.pub", sec = keys / "test.key";
  // -W leaves the secret key without a password, so the signing below runs with no terminal to ask
  // on.
  ASSERT_EQ(run_shell(fmt::format("minisign -G -W -p '{}' -s '{}' >/dev/null 2>&1", pub.string(), sec.string())).status, 0);
  auto deploy = deploy_variant([&](Json& d) { d["update_public_key"] = encode_base64(read_text(pub)); });

  // Legacy goes first because its refusal must leave 0.1.7 current; after the accepted round the
  // entry prints 0.1.8 and that check could not hold.
  for (bool legacy : {true, false}) {
    auto release = publish("0.1.8");  // signed by the service; its signature is replaced below
    auto sig = keys / "archive.minisig";
    ASSERT_EQ(run_shell(fmt::format("minisign -S {} -s '{}' -m '{}' -x '{}' -t 'test release' </dev/null >/dev/null 2>&1",
                                    legacy ? "-l" : "", sec.string(), release.archive_file.string(), sig.string())).status, 0);
    auto document = release.document;
    // The field holds the whole signature file in base64, so the key and signature lines inside it
    // are encoded twice.
    document["platforms"]["linux-x86_64"]["signature"] = encode_base64(read_text(sig));
    // Both published copies are replaced, as one left alone would still carry the service's
    // signature, which the test key does not match.
    for (const char* path : {"launcher/latest.json", "kivo-games/kivo-client/releases/latest/download/latest.json"})
      write_text(service().www_dir() / path, document.dump());
    auto run = kivoctl("self-update", deploy);
    if (legacy) {
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_TRUE(contains(run.out, "legacy (not prehashed) signatures are not accepted")) << run.out;
      EXPECT_EQ(entry_output(), "kivo-client 0.1.7\n");
    } else {
      EXPECT_EQ(run.status, 0) << run.out;
      EXPECT_EQ(entry_output(), "kivo-client 0.1.8\n");
    }
  }
}

}  // namespace
}  // namespace kivo::testing
