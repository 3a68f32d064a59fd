// move_game across two real file systems (the disk and a tmpfs) and on one: what it refuses, what it
// leaves behind, and how pause and cancel act on it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>

#include "app/settings.hpp"
#include "patcher/install/install_location.hpp"
#include "patcher/install/move_journal.hpp"
#include "patcher/patcher_state.hpp"
#include "process/process_supervisor.hpp"
#include "support/test_app.hpp"
#include "support/tmpfs_mount.hpp"
#include "unit/patcher/finalize/scoped_user_folders.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

using Tree = std::map<std::string, std::string>;

// Built from constants alone, so a test can call it again after a move and compare the result with
// what is on disk. It covers nested folders and an empty file as well as one of 3 MiB.
Tree game_tree() {
  Tree files = {{"Brakka.exe", "#!/bin/sh\necho brakka\n"},
                {"client/x64/brk64.exe", "brk64"},
                {"client/x64/version.dll", "version.dll"},
                {"core/client/battle_hook.py.sealed", "hook"},
                {"client/empty.cfg", ""}};
  std::string big(3u << 20, '\0');
  // The values repeat every 251 bytes, a length that divides no power of two, so a block written
  // at an offset wrong by such a step would not match. Byte 1 is 31, byte 8 is 248, and byte 9
  // wraps to 279 - 251 = 28.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 31) % 251);
  files["data/big.pak"] = big;  // copied in several chunks, so a cancel or pause meets it mid-way
  return files;
}

// Every file with its content; the install record is left out (a copy's holds another time).
Tree tree_of(const fs::path& folder) { return files_of(folder, false); }

// Passes events on, and does `act` at the first "unpack-progress" of a move.
class ActOnCopy final : public EventSink {
 public:
  ActOnCopy(std::shared_ptr<EventSink> inner, std::function<void()> act) : inner_(std::move(inner)), act_(std::move(act)) {}
  Status emit(std::string_view event, const Json& payload) override {
    // The exchange empties act_ before the call, so later progress events skip it. Run twice, the
    // pause test's action would assign to a std::thread still joinable, which terminates the
    // process. The action runs on the emitting thread, before the event is passed on.
    if (event == "unpack-progress" && act_) std::exchange(act_, nullptr)();
    return inner_->emit(event, payload);
  }

 private:
  std::shared_ptr<EventSink> inner_;
  std::function<void()> act_;
};

class MoveGame : public ::testing::Test {
 protected:
  void SetUp() override { start(); }
  // Builds a fresh core with Brakka already installed. SetUp calls it without an action; a test
  // that needs one calls it again and gets a new core and new folders, so paths taken from the
  // earlier core no longer apply. The actions reach the core through the fixture when they run,
  // and so meet the new one.
  void start(std::function<void()> on_copy = nullptr) {
    core = std::make_unique<TestApp>();
    user_folders = std::make_unique<ScopedUserFolders>(core->dir.path());
    core->start([&](CoreOptions& options) {
      // The wrapper forwards to the core's own recorder, which phases() and the event checks read.
      if (on_copy) options.events = std::make_shared<ActOnCopy>(core->events, on_copy);
    });
    core->app->patcher->store_current_catalogue(catalogue_of({{"brakka", "Brakka.exe"}, {"other", "Other.exe"}}));
    // The install is written by hand: files, then the program's mode, then the record.
    // expect_moved_to() looks for all three at the target.
    for (const auto& [path, content] : game_tree()) write_text(root() / "brakka" / path, content);
    ::chmod((root() / "brakka/Brakka.exe").c_str(), 0755);
    ASSERT_TRUE(write_install_record(root() / "brakka", {"brakka", "1.0", "Brakka.exe", 1}));
  }
  fs::path root() const { return core->dir.path() / "data/com.kivo.client/games"; }
  CommandReply move(const fs::path& target, const std::string& id = "brakka") {
    return core->call("move_game", {{"gameId", id}, {"targetDir", target.string()}});
  }
  // root() keeps naming the default games folder after a move, so finding the game elsewhere shows
  // that the lookup does not rest on that folder alone.
  InstallLocation located() {
    return locate_install(root(), core->app.get(), game_lookup("brakka", core->app->patcher->current_catalogue().get()));
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& p : core->events->payloads("patch-state")) out.push_back(p["phase"]);
    return out;
  }
  // The game whole in `folder`, found there, its record and mode kept, and nothing of the move left.
  void expect_moved_to(const fs::path& folder, const fs::path& from) {
    EXPECT_EQ(tree_of(folder), game_tree());
    EXPECT_FALSE(fs::exists(from));
    auto found = located();
    EXPECT_TRUE(found.found);
    EXPECT_EQ(found.folder, folder);
    ASSERT_TRUE(found.record);
    EXPECT_EQ(found.record->version, "1.0");
    struct stat st {};
    ASSERT_EQ(::stat((folder / "Brakka.exe").c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions that start() set. A copy onto
    // another file system makes a new file, so its mode has to be carried over.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_FALSE(read_move_journal(core->app->folders, "brakka"));
    // Both parents are searched, since a dot-named leftover could lie beside the old folder as
    // well as the new one.
    for (const auto& side : {folder.parent_path(), from.parent_path()})
      for (const auto& entry : fs::directory_iterator(side))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
  }

  // Members are destroyed in reverse order, so user_folders, which was given a path in this core's
  // directory, goes first.
  std::unique_ptr<TestApp> core;
  std::unique_ptr<ScopedUserFolders> user_folders;
};

TEST_F(MoveGame, RefusedMovesChangeNothing) {
  write_text(core->dir / "full/keep.txt", "mine");
  auto job = core->app->patcher->jobs().register_job("other");  // a job of another game is no obstacle
  // The folder of "other" does not exist on disk here; the catalogue alone names that game, and a
  // target under its folder is still refused. Cases that leave out before and after get empty
  // functions, hence the tests before the calls.
  struct Case {
    const char* name;
    std::string target, id, message;
    std::function<void()> before, after;
  } cases[] = {
      {"relative", "games/brakka", "brakka", "The target folder must be an absolute path."},
      {"inside itself", (root() / "brakka/sub").string(), "brakka",
       "The target folder '" + (root() / "brakka/sub").string() + "' is inside the game folder '" + (root() / "brakka").string() + "'."},
      {"inside another game's folder", (root() / "other/x").string(), "brakka",
       "The target folder '" + (root() / "other/x").string() + "' is inside the game folder '" + (root() / "other").string() + "'."},
      {"not empty", (core->dir / "full").string(), "brakka", "The target folder '" + (core->dir / "full").string() + "' is not empty."},
      {"not installed", (core->dir / "new").string(), "third", "Game 'third' is not installed."},
      {"running", (core->dir / "new").string(), "brakka", "Game 'brakka' is running. Close it before moving it.",
       [&] { ASSERT_TRUE(core->app->supervisor->register_game("brakka", 1)); }, [&] { core->app->supervisor->unregister("brakka"); }},
  };
  for (const auto& c : cases) {
    if (c.before) c.before();
    // Clears what earlier cases emitted, so an empty phases() speaks for this move.
    core->events->clear();
    auto reply = move(c.target, c.id);
    // Undone ahead of the checks, because a failing ASSERT_EQ leaves the test at once.
    if (c.after) c.after();
    ASSERT_EQ(reply.kind, CommandReply::Kind::Error) << c.name;
    EXPECT_EQ(reply.error->message(), c.message) << c.name;
    EXPECT_TRUE(phases().empty()) << c.name;
    EXPECT_EQ(tree_of(root() / "brakka"), game_tree()) << c.name;
    EXPECT_FALSE(fs::exists(core->dir / "new")) << c.name;
    EXPECT_FALSE(read_move_journal(core->app->folders, c.id)) << c.name;
  }
  // Registered after the loop, so none of the refusals above can be due to a job of Brakka's own.
  auto own_job = core->app->patcher->jobs().register_job("brakka");
  EXPECT_EQ(move(core->dir / "new").error->message(), "Game 'brakka' is currently updating or verifying.");
}

TEST_F(MoveGame, TooLittleRoomOnASmallTmpfsIsRefusedBeforeTheFirstByte) {
  // 1 MiB of room against a tree whose big.pak alone takes 3 MiB.
  TmpfsMount small("1m");
  if (!small.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  auto reply = move(small / "Brakka");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_TRUE(reply.error->message().starts_with("Not enough free space on the target drive (")) << reply.error->message();
  EXPECT_TRUE(fs::is_empty(small.path()));
  EXPECT_EQ(tree_of(root() / "brakka"), game_tree());
  EXPECT_EQ(located().folder, root() / "brakka");
}

TEST_F(MoveGame, OnOneFileSystemTheFolderIsRenamed) {
  const auto target = core->dir / "library/Brakka";
  fs::create_directories(target);  // an empty folder may be the target
  auto reply = move(target);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.error->message();
  // The exact list matters: a rename passes through no phase between these two.
  EXPECT_EQ(phases(), (std::vector<std::string>{"moving", "done"}));
  expect_moved_to(target, root() / "brakka");
  // The remembered path is the game's own folder, not its parent.
  EXPECT_EQ(read_text(core->dir / "data/com.kivo.client/last_game_dir.txt"), target.string());
}

TEST_F(MoveGame, AcrossFileSystemsTheCopyIsCheckedAndTheOldFolderRemoved) {
  TmpfsMount other_drive("64m");
  if (!other_drive.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const auto there = other_drive / "Games/Brakka", back = core->dir / "library/Brakka";
  auto reply = move(there);
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.error->message();
  // Just the two ends are fixed here; the progress events below show that files were copied and
  // then verified.
  auto seen = phases();
  EXPECT_EQ(seen.front(), "moving");
  EXPECT_EQ(seen.back(), "done");
  EXPECT_FALSE(core->events->payloads("unpack-progress").empty());
  EXPECT_EQ(core->events->payloads("verify-progress").back()["current_file"], "Verification complete");
  expect_moved_to(there, root() / "brakka");
  // And back onto the disk, into another folder.
  ASSERT_EQ(move(back).kind, CommandReply::Kind::Value);
  expect_moved_to(back, there);
}

TEST_F(MoveGame, TheGamesFolderFollowsTheGameOnlyWhereItWasTheGamesParent) {
  TmpfsMount other_drive("64m");
  if (!other_drive.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  auto custom = core->dir / "custom";
  ASSERT_EQ(core->call("settings_update", {{"settings", {{"installDir", custom.string()}}}}).kind, CommandReply::Kind::Value);
  // The rename needs the custom folder to exist, and nothing in this test makes it before the
  // settings command above. Brakka's parent is now the games folder, the condition for the setting
  // to follow the move.
  fs::rename(root() / "brakka", custom / "brakka");
  write_text(custom / "other/Other.exe", "other");
  ASSERT_EQ(move(other_drive / "Games/brakka").kind, CommandReply::Kind::Value);
  EXPECT_EQ(core->app->settings->get().install_dir, (other_drive / "Games").string());
  const auto catalogue = core->app->patcher->current_catalogue();
  // Asked of the settings anew, since root() is fixed to the default folder.
  auto root_now = games_root(core->app->folders, *core->app->settings);
  ASSERT_TRUE(root_now);
  EXPECT_EQ(locate_install(*root_now, core->app.get(), game_lookup("brakka", catalogue.get())).folder,
            other_drive / "Games/brakka");
  // The other game, still where it was, is still found there.
  EXPECT_EQ(locate_install(*root_now, core->app.get(), game_lookup("other", catalogue.get())).folder, custom / "other");
  // A game whose parent is not the games folder leaves the setting alone.
  const auto later = (core->dir / "later").string();
  // The game now lies in "Games" on the other drive while the setting names "later", so the two no
  // longer match.
  ASSERT_EQ(core->call("settings_update", {{"settings", {{"installDir", later}}}}).kind, CommandReply::Kind::Value);
  ASSERT_EQ(move(core->dir / "elsewhere/brakka").kind, CommandReply::Kind::Value);
  EXPECT_EQ(core->app->settings->get().install_dir, later);
}

TEST_F(MoveGame, ACancelDuringTheCopyLeavesTheGameWhereItWas) {
  TmpfsMount other_drive("64m");
  if (!other_drive.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // The job can be found because the action runs inside the move, at its first progress event,
  // with the copy already begun.
  start([&] { core->app->patcher->jobs().find("brakka")->cancel->store(true); });
  auto reply = move(other_drive / "Brakka");
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.error->kind(), ErrorKind::Cancelled);
  EXPECT_EQ(phases().back(), "cancelled");
  // Not even the target folder made for the copy may remain.
  EXPECT_TRUE(fs::is_empty(other_drive.path()));
  EXPECT_EQ(tree_of(root() / "brakka"), game_tree());
  EXPECT_EQ(located().folder, root() / "brakka");
  // With the journal gone, no record of an unfinished move is left behind.
  EXPECT_FALSE(read_move_journal(core->app->folders, "brakka"));
}

TEST_F(MoveGame, APausedCopyWaitsAndGoesOnWhenResumed) {
  TmpfsMount other_drive("64m");
  if (!other_drive.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  // Declared outside the action, which returns while the thread still runs; move() blocks the
  // test's own thread, so the resuming has to come from another.
  std::thread resume;
  // Paused at once (the copy sees the flag at its next chunk), as the command would; resumed a moment later.
  start([&] {
    core->app->patcher->jobs().find("brakka")->pause->store(true);
    resume = std::thread([&] {
      core->call("patcher_pause_job", {{"gameId", "brakka"}, {"paused", true}});
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      core->call("patcher_pause_job", {{"gameId", "brakka"}, {"paused", false}});
    });
  });
  auto reply = move(other_drive / "Brakka");
  // Joined before the assertions: one that fails returns from the test, and destroying a joinable
  // std::thread terminates the process.
  resume.join();
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << reply.error->message();
  auto seen = phases();
  auto paused = std::find(seen.begin(), seen.end(), "paused");
  ASSERT_NE(paused, seen.end());
  // Searched from "paused" onwards, because the "moving" that opens the job would satisfy a search
  // from the start. The expected order is moving, paused, moving, and later done.
  EXPECT_NE(std::find(paused, seen.end(), "moving"), seen.end());  // said again once it went on
  expect_moved_to(other_drive / "Brakka", root() / "brakka");
}

}  // namespace
}  // namespace kivo::testing
