/*
 * Checks how the remembered session is encrypted and kept on disk, from the key file up to saving,
 * loading and deleting the session file. Each test starts on a fresh temporary folder, and the
 * protector and the session functions work through the same folders. The early tests round-trip
 * and damage blobs directly; the later ones go through save_session and load_session and also look
 * at the file left behind. Failures are staged on the real file system, by putting a plain file or
 * a folder where the other kind belongs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "auth/session_store.hpp"
#include "platform/linux/aes_gcm_protector.hpp"
#include "platform/linux/session_key_file.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::TempDir;
using testing::TestEnvironment;
using testing::write_text;

// The member order matters: each member is initialised from the one declared above it, so moving
// one would build it from an object that does not exist yet.
struct ProtectorFixture : ::testing::Test {
  TempDir dir;
  TestEnvironment env{dir.path()};
  Folders folders{env.lookup()};
  AesGcmDataProtector protector{folders};
};

unsigned mode_of(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits, so
  // 0100600 compares as 0600. A failed stat leaves the zeroed struct, so a missing file gives 0
  // and fails a comparison with 0600.
  return st.st_mode & 07777;
}

TEST_F(ProtectorFixture, RoundTripsAndKeepsTheKeyPrivate) {
  auto blob = protector.protect("secret session");
  ASSERT_TRUE(blob) << blob.error();
  EXPECT_EQ(blob->find("secret"), std::string::npos);
  EXPECT_EQ(protector.unprotect(*blob), "secret session");
  EXPECT_EQ(protector.unprotect(*protector.protect("")), "");
  auto key = SessionKeyFile(folders).path();
  ASSERT_TRUE(key);
  EXPECT_EQ(fs::file_size(*key), 32u);
  EXPECT_EQ(mode_of(*key), 0600u);
  // The same plaintext never gives the same blob twice (fresh nonce each time).
  EXPECT_NE(*protector.protect("x"), *protector.protect("x"));
}

TEST_F(ProtectorFixture, TwoProtectorsOnOneFolderShareTheKey) {
  AesGcmDataProtector other{folders};
  // Both protectors exist before anything is protected, so the second can open the blob only
  // because the key is found through the folders.
  EXPECT_EQ(other.unprotect(*protector.protect("shared")), "shared");
}

TEST_F(ProtectorFixture, RefusesAnotherKeyAnotherLabelAndDamagedBlobs) {
  auto blob = *protector.protect("payload that is long enough");
  TempDir elsewhere;
  TestEnvironment other_user{elsewhere.path()};
  EXPECT_FALSE(AesGcmDataProtector(Folders(other_user.lookup())).unprotect(blob));
  // Folders and key are the same here and only the label differs, so the label itself must take
  // part in the check.
  EXPECT_FALSE(AesGcmDataProtector(folders, "KivoClient/session/v02").unprotect(blob));
  EXPECT_FALSE(protector.unprotect(blob.substr(0, blob.size() - 1)));
  EXPECT_FALSE(protector.unprotect(blob.substr(0, 10)));
  EXPECT_FALSE(protector.unprotect(""));
  for (size_t at : {size_t{0}, size_t{5}, blob.size() / 2, blob.size() - 1}) {
    auto altered = blob;
    // XOR with 0x01 always changes the byte, so each copy differs from the good blob in exactly
    // one bit.
    altered[at] = static_cast<char>(altered[at] ^ 0x01);
    EXPECT_FALSE(protector.unprotect(altered)) << "byte " << at;
  }
}

TEST_F(ProtectorFixture, AnUnwritableKeyFolderFailsWithTheSystemText) {
  // A plain file at this path stops a folder from being made even for root, whom permission bits
  // would not hold back.
  write_text(*folders.app_local(), "a file where the folder should be");
  auto blob = protector.protect("x");
  ASSERT_FALSE(blob);
  EXPECT_FALSE(blob.error().empty());
}

// A key file that cannot serve (cut short, or a folder in its place) is replaced by the next protection,
// so "Stay signed in" keeps working; what it protected was lost with it.
TEST_F(ProtectorFixture, AnUnusableKeyFileIsReplacedByAFreshKey) {
  const std::pair<const char*, std::function<void(const fs::path&)>> damages[] = {
      {"cut short", [](const fs::path& key) { write_text(key, "0123456789"); }},
      {"a folder", [](const fs::path& key) { fs::create_directories(key / "inside"); }},
  };
  for (const auto& [label, damage] : damages) {
    const auto key = *SessionKeyFile(folders).path();
    // The first round ends with a good key file, over which the second could not create its
    // folder; remove_all also accepts a path that does not exist.
    fs::remove_all(key);
    damage(key);
    // This must come before protect, which puts a usable key back.
    EXPECT_FALSE(protector.unprotect(std::string("KVP1") + std::string(40, 'x'))) << label;
    auto blob = protector.protect("still remembered");
    ASSERT_TRUE(blob) << label << ": " << blob.error();
    EXPECT_EQ(protector.unprotect(*blob), "still remembered") << label;
    EXPECT_TRUE(fs::is_regular_file(key)) << label;
    EXPECT_EQ(fs::file_size(key), 32u) << label;
    EXPECT_EQ(mode_of(key), 0600u) << label;
  }
}

// The tests below rely on these exact values: "ana" is searched for in the stored bytes, and the
// token and the first digits of expires_at appear in an expected JSON prefix.
Session sample_session() {
  Session s;
  s.token = "aaa.bbb.ccc";
  s.expires_at = 4102444800;
  s.user.username = "ana";
  s.user.is_tester = true;
  return s;
}

TEST_F(ProtectorFixture, SessionFileIsProtectedPrivateAndReadsBack) {
  ASSERT_TRUE(save_session(folders, protector, sample_session()));
  auto path = *session_file_path(folders);
  auto on_disk = read_text(path);
  EXPECT_EQ(on_disk.find("ana"), std::string::npos);
  EXPECT_EQ(on_disk.find("token"), std::string::npos);
  EXPECT_EQ(mode_of(path), 0600u);
  EXPECT_FALSE(fs::exists(path.parent_path() / "session.tmp"));
  auto loaded = load_session(folders, protector);
  // The outer result says whether loading worked, the inner optional whether a session was there.
  ASSERT_TRUE(loaded && *loaded);
  EXPECT_EQ(session_to_json(**loaded), session_to_json(sample_session()));
  // Forty characters end after the first four digits of expires_at, which pins the names and the
  // order of the first two keys.
  EXPECT_EQ(session_to_json(**loaded).dump().substr(0, 40), R"({"token":"aaa.bbb.ccc","expires_at":4102)");
}

TEST_F(ProtectorFixture, UnusableSessionFilesAreRemovedAndReadAsNothing) {
  auto path = *session_file_path(folders);
  ASSERT_TRUE(save_session(folders, protector, sample_session()));
  auto good = read_text(path);
  TempDir elsewhere;
  TestEnvironment other_user{elsewhere.path()};
  AesGcmDataProtector other_key{Folders(other_user.lookup())};
  std::string cases[] = {
      good.substr(0, good.size() / 2),                                // cut
      *other_key.protect(session_to_json(sample_session()).dump()),  // another user's key
      *protector.protect(R"({"token":"t","expires_at":1})"),         // no user
      *protector.protect("not json"),
  };
  // The first two contents cannot be decrypted; the last two decrypt well but hold no usable
  // session. Loading removes the file, so each round writes it anew.
  for (const auto& content : cases) {
    write_text(path, content);
    auto loaded = load_session(folders, protector);
    ASSERT_TRUE(loaded);
    EXPECT_FALSE(*loaded);
    EXPECT_FALSE(fs::exists(path));
  }
  // No file at all is simply nobody remembered.
  auto none = load_session(folders, protector);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST_F(ProtectorFixture, DeletingTwiceSucceedsButAnUnremovableEntryFails) {
  ASSERT_TRUE(save_session(folders, protector, sample_session()));
  EXPECT_TRUE(delete_session_file(folders));
  EXPECT_TRUE(delete_session_file(folders));
  // A folder with something in it cannot be removed as a file would be, whatever rights the test
  // runs with.
  fs::create_directories(*session_file_path(folders) / "inside");
  auto deleted = delete_session_file(folders);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().kind(), ErrorKind::Io);
  // An entry that cannot be read is an error, unlike unusable content, which reads as no session.
  auto loaded = load_session(folders, protector);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().kind(), ErrorKind::Io);
}

TEST_F(ProtectorFixture, ProtectionFailureIsAStorageError) {
  write_text(*folders.app_local(), "blocks the key folder");
  auto saved = save_session(folders, protector, sample_session());
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind(), ErrorKind::Storage);
  // What follows this prefix is the system's own text, so only the fixed front is compared.
  EXPECT_TRUE(saved.error().message().starts_with("Local storage error: CryptProtectData failed: "));
}

}  // namespace
}  // namespace kivo
