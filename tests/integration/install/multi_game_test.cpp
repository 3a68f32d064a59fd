// Several games of one catalogue under one games root: every command of one game leaves the others'
// folders and records as they were.
#include <functional>
#include <thread>

#include "auth/auth_state.hpp"
#include "common/clock.hpp"
#include "integration/download/nginx_host.hpp"
#include "integration/install/install_fixture.hpp"
#include "patcher/install/install_location.hpp"

namespace kivo::testing {
namespace {
namespace fs = std::filesystem;

// "other" starts a program of the same name as Brakka's, so only its own folder and record tell the two
// apart; "third" keeps its program in a folder and the catalogue lists none of its files.
GameFiles other_files(const std::string& version) {
  return {{"Brakka.exe", "#!/bin/sh\necho other\n"}, {"other/data.pak", "other data " + version}};
}
GameFiles third_files(const std::string& version) {
  return {{"bin/third.exe", "#!/bin/sh\necho third " + version + "\n"}, {"third.dat", "third " + version}};
}

// Brakka with every core file its check requires once it has a client folder.
GameFiles brakka_files() {
  auto files = game_files("1.0");
  for (const char* path : {"client/x64/d3d9.dll", "client/x64/d3d9.dll.compat_bak", "client/assets.npk",
                           "client/script.npk", "core/client/lobby_hook.py.sealed"})
    files[path] = path;
  return files;
}

class MultiGame : public InstallServiceTest {
 protected:
  static Json entry(const std::string& id, const std::string& exe, const std::string& version, const Package& full) {
    return Json{{"id", id},          {"name", id},
                {"version", version}, {"exe_path", exe},
                {"download_url", full.url}, {"archive_hash", full.sha256},
                {"archive_size", full.size}};
  }
  CommandReply download(const std::string& id) { return core.call("download_game", {{"gameId", id}, {"downloadUrl", nullptr}}); }
  CommandReply check(const std::string& id, bool force_repair) {
    return core.call("verify_game_files", {{"gameId", id}, {"forceRepair", force_repair}});
  }
  // The game list's entry of each game: installed version (or "-"), whether installed.
  std::map<std::string, std::pair<std::string, bool>> listed() {
    auto reply = core.call("patcher_get_games");
    std::map<std::string, std::pair<std::string, bool>> out;
    for (const auto& e : reply.value)
      out[e["manifest"]["id"]] = {e["installed_version"].is_null() ? "-" : e["installed_version"].get<std::string>(),
                                  e["is_installed"].get<bool>()};
    return out;
  }

  // Remembers every game folder as it is now; `untouched_except(id)` then checks all the others.
  void snapshot() {
    for (const auto& id : ids) trees[id] = files_of(root() / id);
  }
  void expect_untouched_except(const std::string& id, const std::string& step) {
    for (const auto& other : ids)
      if (other != id) {
        EXPECT_EQ(files_of(root() / other), trees[other]) << other << " changed by " << step;
      }
    trees[id] = files_of(root() / id);
  }
  void expect_record(const std::string& id, const std::string& version) {
    auto record = read_install_record(root() / id);
    ASSERT_TRUE(record) << id;
    EXPECT_EQ(record->game_id, id);
    EXPECT_EQ(record->version, version);
  }
  static void expect_ok(const CommandReply& reply, const std::string& what) {
    ASSERT_EQ(reply.kind, CommandReply::Kind::Value) << what << ": " << (reply.error ? reply.error->message() : reply.text);
  }
  // Starts the game and waits (bounded) for its end.
  void play(const std::string& id) {
    core.events->clear();
    expect_ok(core.call("launch_game", {{"gameId", id}}), "launch " + id);
    for (int i = 0; i < 3000; ++i) {
      for (const auto& state : core.events->payloads("game-process-state"))
        if (state["type"] == "game_exited") return;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << id << " did not end";
  }
  void sign_in() {
    Session session;
    session.token = "tok-1";
    session.expires_at = unix_now() + 3600;
    session.user.username = "ana";
    core.app->auth->set_session(session);
  }

  std::vector<std::string> ids{"brakka", "other", "third"};
  std::map<std::string, GameFiles> trees;
};

TEST_F(MultiGame, EachCommandOfOneGameLeavesTheOtherTwoAlone) {
  start();
  sign_in();
  const auto brakka = publish_package("multi-brakka-1.0.zip", brakka_files(), "Brakka-client/");
  const auto other = publish_package("multi-other-1.0.zip", other_files("1.0"));
  const auto third = publish_package("multi-third-1.0.zip", third_files("1.0"));
  Json games = Json::array({entry("brakka", "Brakka.exe", "1.0", brakka), entry("other", "Brakka.exe", "1.0", other),
                            entry("third", "bin/third.exe", "1.0", third)});
  games[1]["files"] = file_list(other_files("1.0"));
  use_catalogue(games);

  // Brakka alone installed: the others are not installed, whatever their programs are called.
  expect_ok(download("brakka"), "install brakka");
  expect_record("brakka", "1.0");
  EXPECT_EQ(listed(), (std::map<std::string, std::pair<std::string, bool>>{
                          {"brakka", {"1.0", true}}, {"other", {"-", false}}, {"third", {"-", false}}}));
  snapshot();
  for (const auto& id : {"other", "third"}) {
    expect_ok(download(id), std::string("install ") + id);
    expect_record(id, "1.0");
    expect_untouched_except(id, std::string("install ") + id);
  }
  EXPECT_EQ(read_text(root() / "other/Brakka.exe"), other_files("1.0")["Brakka.exe"]);

  // An update file by file.
  auto updated = other_files("1.1");
  write_text(service().www_dir() / "client/other-1.1/other/data.pak", updated["other/data.pak"]);
  games[1]["version"] = "1.1";
  games[1]["files"] = file_list(updated);
  games[1]["files"][1]["url"] = service().url("/client/other-1.1/other/data.pak");
  use_catalogue(games);
  expect_ok(download("other"), "update other");
  expect_record("other", "1.1");
  EXPECT_EQ(read_text(root() / "other/other/data.pak"), updated["other/data.pak"]);
  expect_untouched_except("other", "update other");

  for (const auto& id : ids) {
    auto checked = check(id, false);
    expect_ok(checked, "verify " + id);
    EXPECT_EQ(checked.value, false) << id;
    expect_untouched_except(id, "verify " + id);
  }

  // Repairs: a damaged listed file fetched again alone; a lost program brought back by the package.
  const std::map<std::string, std::function<void()>> damage = {
      {"other", [&] { write_text(root() / "other/other/data.pak", "damaged"); }},
      {"third", [&] { fs::remove(root() / "third/bin/third.exe"); }}};
  for (const auto& [id, damage_it] : damage) {
    damage_it();
    auto checked = check(id, true);
    expect_ok(checked, std::string("repair check ") + id);
    EXPECT_EQ(checked.value, true) << id << " " << checked.value.dump();
    expect_ok(download(id), std::string("repair ") + id);
    expect_untouched_except(id, std::string("repair ") + id);
  }
  EXPECT_EQ(read_text(root() / "other/other/data.pak"), updated["other/data.pak"]);
  EXPECT_EQ(read_text(root() / "third/bin/third.exe"), third_files("1.0")["bin/third.exe"]);

  for (const auto& id : ids) {
    play(id);
    expect_untouched_except(id, "launch " + id);
  }
  EXPECT_FALSE(fs::exists(root() / "other/brk_auth.txt"));  // Brakka's hand-over files are Brakka's

  // Uninstalled by removing its folder: the others stay installed at their versions.
  fs::remove_all(root() / "other");
  ids = {"brakka", "third"};
  EXPECT_EQ(listed(), (std::map<std::string, std::pair<std::string, bool>>{
                          {"brakka", {"1.0", true}}, {"other", {"-", false}}, {"third", {"1.0", true}}}));
  expect_untouched_except("other", "removing other");
}

// The packages come from a real host, nginx, and the second game's program has Brakka's name: installing
// it must bring its own package into its own folder, never adopt Brakka's.
TEST_F(MultiGame, TheSecondGameOfTwoGetsItsOwnFolderFromNginx) {
  if (!NginxHost::available()) GTEST_SKIP() << "nginx is not installed";
  start();
  const auto www = core.dir.path() / "www";
  fs::create_directories(www);
  NginxHost host(core.dir.path() / "nginx", www);
  ASSERT_TRUE(host.started());
  auto serve = [&](const std::string& name, const GameFiles& files) {
    std::vector<ZipEntry> entries;
    for (const auto& [path, content] : files) entries.push_back({path, content, 0100755u});
    write_zip(www / name, entries);
    const auto bytes = read_text(www / name);
    return Package{host.url("/fast/" + name), sha256_of(bytes), bytes.size()};
  };
  Json games = Json::array({entry("brakka", "Brakka.exe", "1.0", serve("brakka.zip", game_files("1.0"))),
                            entry("other", "Brakka.exe", "2.0", serve("other.zip", other_files("2.0")))});
  use_catalogue(games);
  ids = {"brakka", "other"};

  expect_ok(download("brakka"), "install brakka");
  snapshot();
  EXPECT_EQ(listed()["other"], (std::pair<std::string, bool>{"-", false}));
  expect_ok(download("other"), "install other");
  expect_record("other", "2.0");
  expect_record("brakka", "1.0");
  EXPECT_EQ(read_text(root() / "other/Brakka.exe"), other_files("2.0")["Brakka.exe"]);
  expect_untouched_except("other", "install other");

  fs::remove_all(root() / "brakka");
  EXPECT_EQ(listed(), (std::map<std::string, std::pair<std::string, bool>>{{"brakka", {"-", false}},
                                                                            {"other", {"2.0", true}}}));
}

}  // namespace
}  // namespace kivo::testing
