/*
 * Runs download_game on an installed 1.0 folder against a 1.1 catalogue whose file list differs
 * from the folder in one file. The shared helper writes the folder, its record and the catalogue
 * entry, and each test then decides what the service offers for that file: nothing, wrong content,
 * a bad address, a patch or the right bytes. The entry has to be handed to use_catalogue before
 * the job starts. The outcome is read from the reply, the emitted phases, the file on disk and the
 * version in the install record.
 */
#include <sys/stat.h>

#include <functional>

#include "integration/install/install_fixture.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using Phases = std::vector<std::string>;

class PerFileUpdate : public InstallServiceTest {
 protected:
  // An install of version 1.0 in the default folder, recorded as such, and a catalogue of version 1.1
  // whose file list changes `changed` (which the test publishes, or not).
  Json installed_game_with_changed_file(const std::string& changed, const std::string& new_content) {
    write_files(root() / "brakka", game_files("1.0"));
    // Written after the 1.0 files, so a path that is already among them, such as Brakka.exe, loses
    // its 1.0 content here.
    write_text(root() / "brakka" / changed, "old content");
    EXPECT_TRUE(write_install_record(root() / "brakka", {"brakka", "1.0", "Brakka.exe", 1}));
    auto files = game_files("1.0");
    // Adds the path or replaces its content. The other entries stay as in 1.0 and match the disk,
    // so this is the one file the update has to fetch.
    files[changed] = new_content;
    // The path becomes part of the archive name, so its slashes and blanks turn into underscores:
    // client/ftp.dat gives pf-client_ftp.dat.zip. Cases that share one service thus get separate
    // packages.
    auto game = game_entry("1.1", publish_package("pf-" + sanitized(changed) + ".zip", files));
    game["files"] = file_list(files);
    return game;
  }
  static std::string sanitized(std::string text) {
    for (auto& c : text)
      if (c == '/' || c == ' ') c = '_';
    return text;
  }
};

TEST_F(PerFileUpdate, AFileThatCannotBeFetchedWithNoPackageToFallBackOnFailsTheJob) {
  start();
  struct Case {
    std::string path;
    std::function<void(Json& game)> serve;  // what the service offers for the changed file
    std::string message;                    // empty: the download engine's own text
  };
  // Three ways to fail: nothing is published at the address, the published bytes do not match the
  // listed digest, or the entry carries an ftp address.
  const std::vector<Case> cases = {
      {"client/absent.dat", [](Json&) {}, ""},
      {"client/other_version.dat",
       [](Json&) { publish_loose_file("client/other_version.dat", "another version"); },
       "Integrity check failed: Delta file 'client/other_version.dat' hash mismatch"},
      {"client/ftp.dat",
       [](Json& game) {
         for (auto& entry : game["files"])
           if (entry["path"] == "client/ftp.dat") entry["url"] = "ftp://127.0.0.1/client/ftp.dat";
       },
       "Game file 'client/ftp.dat' has no usable download address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Drops the states of the previous case, so that the last patch-state below belongs to this
    // job.
    core.events->clear();
    auto game = installed_game_with_changed_file(c.path, "new content of " + c.path);
    c.serve(game);
    use_catalogue(game);

    auto reply = download_game();
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
    if (!c.message.empty()) {
      EXPECT_EQ(reply.error->message(), c.message);
    }
    EXPECT_NE(reply.error->kind(), ErrorKind::Cancelled);
    const auto states = core.events->payloads("patch-state");
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back()["phase"], "failed");
    EXPECT_EQ(states.back()["error"], reply.error->message());
    // A failed job leaves both the record and the old file as they were.
    EXPECT_EQ(read_install_record(root() / "brakka")->version, "1.0");
    EXPECT_EQ(read_text(root() / "brakka" / c.path), "old content");
    // Loose files are requested under /downloads/client/patch/, so this count is not about them.
    EXPECT_EQ(requests_under("/client/"), 0u);
  }
}

TEST_F(PerFileUpdate, AFileThatCannotBeFetchedFallsBackToTheOfferedPatch) {
  start();
  // The new file is not published on its own, which makes the per-file attempt fail and leaves the
  // patch as the way to 1.1.
  auto game = installed_game_with_changed_file("client/patched.dat", "patched content");
  auto patch = publish_package("pf-patch.zip", {{"client/patched.dat", "patched content"}});
  game["patch_url"] = patch.url;
  game["patch_hash"] = patch.sha256;
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  // The first two phases are those of a per-file update. The second "downloading" begins the
  // patch, which then goes through its own check and unpacking.
  EXPECT_EQ(phases(),
            (Phases{"verifying", "downloading", "downloading", "verifying", "unpacking", "finalizing", "done"}));
  EXPECT_EQ(read_text(root() / "brakka/client/patched.dat"), "patched content");
  EXPECT_EQ(read_install_record(root() / "brakka")->version, "1.1");
}

TEST_F(PerFileUpdate, NamesWithBlanksAndSignsAreFetchedAtTheirEncodedAddress) {
  start();
  // The # and % would be read as a fragment and an escape if they stood bare in an address, so
  // they must travel as %23 and %25. The \xC3\xBC pair is one UTF-8 letter, and its escape ends at
  // the "s" because that is no hex digit.
  const std::string path = "client/sound fx/m\xC3\xBCsic #1+2%.ogg";
  auto game = installed_game_with_changed_file(path, "new sound");
  publish_loose_file(path, "new sound");
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  EXPECT_EQ(phases(), (Phases{"verifying", "downloading", "done"}));
  EXPECT_EQ(read_text(root() / "brakka" / path), "new sound");
  // Equal counts mean that every logged request was for this file.
  EXPECT_EQ(requests_to("/downloads/client/patch/" + path), requests_under("/"));
  EXPECT_EQ(read_install_record(root() / "brakka")->version, "1.1");
}

TEST_F(PerFileUpdate, AnUpdatedProgramStaysExecutable) {
  start();
  auto game = installed_game_with_changed_file("Brakka.exe", "#!/bin/sh\necho brakka 1.1\n");
  // Set after the helper has written the file, so that the update replaces a program that is
  // already executable.
  ASSERT_EQ(::chmod((root() / "brakka/Brakka.exe").c_str(), 0755), 0);
  publish_loose_file("Brakka.exe", "#!/bin/sh\necho brakka 1.1\n");
  use_catalogue(game);

  auto reply = download_game();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << (reply.error ? reply.error->message() : reply.text);
  struct stat info {};
  ASSERT_EQ(::stat((root() / "brakka/Brakka.exe").c_str(), &info), 0);
  // The mask drops the file type bits, so a regular file with mode 0100755 compares as 0755.
  EXPECT_EQ(info.st_mode & 0777, 0755u);
}

}  // namespace
}  // namespace kivo::testing
