// kivoctl serve-page attacked from the same machine: a second user reading every process's arguments
// and environment for the bridge token, a page that asks to start another folder's program, and clients
// that send huge bodies, stay idle, trickle their requests or hold event streams open.
#include <chrono>
#include <thread>

#include "integration/cli/serve_page_client.hpp"
#include "integration/service_suite.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ServePageAttack : public ServiceSuite {
 protected:
  TempDir scratch;
};

// Every process's command line and environment that a reader may see, "\n"-separated: as another user,
// or as the test's own.
std::string process_texts(bool as_other_user) {
  std::string scan = "cat /proc/[0-9]*/cmdline /proc/[0-9]*/environ 2>/dev/null | tr '\\0' '\\n'";
  return run_shell(as_other_user ? fmt::format("setpriv --reuid={0} --regid={0} --clear-groups sh -c \"{1}\"", kOtherUser, scan) : scan).out;
}

TEST_F(ServePageAttack, TheTokenIsInNoProcessArgumentsOrEnvironment) {
  ServePage page(scratch, service().deploy_file(), "--open");
  ASSERT_EQ(page.token().size(), 64u) << read_text(scratch / "err");
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && !fs::exists(scratch / "opener.args");)
    std::this_thread::sleep_for(50ms);
  auto opened = read_text(scratch / "opener.args");
  auto opener_pid = read_text(scratch / "opener.pid");

  // The browser was started with the address of a file, not with the token.
  auto file = fs::path(opened.substr(7, opened.find('\n') - 7));
  EXPECT_TRUE(opened.starts_with("file://" + (scratch / "run").string() + "/")) << opened;
  EXPECT_FALSE(contains(opened, page.token()));
  EXPECT_TRUE(contains(read_text(file), page.url())) << "the file leads the browser to the page";
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Another user reads every process's arguments (and the environments it may read), and tries the file.
  auto seen = process_texts(true);
  EXPECT_TRUE(contains(seen, "serve-page")) << "the scan saw kivoctl's arguments";
  EXPECT_FALSE(contains(seen, page.token()));
  EXPECT_NE(run_shell(fmt::format("setpriv --reuid={0} --regid={0} --clear-groups cat '{1}' >/dev/null 2>&1", kOtherUser, file.string())).status, 0);
  // Not even this user's own processes carry it, in arguments or environment.
  EXPECT_FALSE(contains(process_texts(false), page.token()));

  EXPECT_TRUE(page.stop());
  EXPECT_FALSE(fs::exists(file)) << "the file goes with serve-page";
  run_shell("kill " + opener_pid);
}

// A page that has the token (or a script injected into it) still cannot start another folder's program,
// hand the signed-in token to a server of its choosing, or install into another user's folder;
// `kivoctl call`, typed by the user, keeps those overrides.
TEST_F(ServePageAttack, ThePageCannotStartAnotherFoldersProgram) {
  auto attacker = fs::path("/tmp") / fmt::format("kivo-attacker-{}", ::getpid());
  auto marker = scratch / "started-as-the-user";
  fs::create_directories(attacker);
  write_text(attacker / "Brakka.exe", fmt::format("#!/bin/sh\nid -u > '{}'\n", marker.string()));
  fs::permissions(attacker / "Brakka.exe", static_cast<fs::perms>(0755));
  ASSERT_EQ(run_shell(fmt::format("chown -R {0}:{0} '{1}'", kOtherUser, attacker.string())).status, 0);

  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  auto invoke = [](const std::string& command, Json args) { return Json{{"type", "invoke"}, {"command", command}, {"args", args}}; };
  struct Case {
    Json message;
    const char* refusal;
  };
  const Case cases[] = {
      {invoke("launch_game", {{"gameId", "brakka"}, {"installPath", attacker.string()}, {"sessionToken", "t"}}), "`installPath`"},
      {invoke("launch_game", {{"gameId", "brakka"}, {"sessionToken", "t"}}), "`sessionToken`"},
      {invoke("launch_game", {{"gameId", "brakka"}, {"serverAddress", "203.0.113.7:7777"}}), "`serverAddress`"},
      {invoke("launch_game", {{"gameId", "../../../../../../.." + attacker.string()}}), "`gameId`"},
      {invoke("settings_update", {{"settings", {{"installDir", attacker.string()}, {"launchBehavior", "keep_open"}}}}),
       "belongs to another user"},
  };
  for (const auto& c : cases) {
    auto response = page.call(c.message);
    auto body = Json::parse(response.substr(response.find("\r\n\r\n") + 4), nullptr, false);
    EXPECT_EQ(body.value("ok", true), false) << response;
    EXPECT_TRUE(body["error"].is_string() && contains(body["error"].get<std::string>(), c.refusal)) << response;
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_FALSE(fs::exists(marker)) << "the attacker's program ran";
  EXPECT_TRUE(page.stop());

  auto typed = kivoctl_in(scratch, fmt::format("call launch_game '{}'", Json{{"gameId", "brakka"}, {"installPath", attacker.string()},
                                                                         {"sessionToken", "t"}}.dump()),
                          "", "2>&1");
  EXPECT_EQ(typed.status, 0) << typed.out;
  for (auto deadline = Clock::now() + 10s; Clock::now() < deadline && !fs::exists(marker);) std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(fs::exists(marker)) << "kivoctl call keeps the override";
  fs::remove_all(attacker);
}

TEST_F(ServePageAttack, HugeIdleSlowAndStreamingClientsNeitherGrowItNorBlockCalls) {
  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  const Json call = {{"type", "invoke"}, {"command", "get_running_games"}};
  ASSERT_TRUE(contains(page.call(call), R"({"ok":true,"value":[]})"));
  auto rss_before = page.rss_kib();

  // 512 MiB announced without a token: refused from the head alone, and the body is never read.
  {
    Connection huge(page.port());
    ASSERT_TRUE(huge.send(fmt::format("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nContent-Length: 536870912\r\n\r\n",
                                      page.port())));
    EXPECT_TRUE(huge.receive(5s, 12).starts_with("HTTP/1.1 401")) << "no refusal before the body";
    std::string zeros(1 << 20, '\0');
    int sent = 0;
    while (sent < 512 && huge.send(zeros)) ++sent;
    EXPECT_LT(sent, 64) << "MiB taken after the refusal";
  }
  // With the token, a body over the 1 MiB message limit is refused before it is sent.
  {
    Connection over(page.port());
    ASSERT_TRUE(over.send(fmt::format("POST /bridge/call HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nAuthorization: Bearer {}\r\n"
                                      "Content-Length: 2097152\r\n\r\n", page.port(), page.token())));
    EXPECT_TRUE(over.receive(5s, 12).starts_with("HTTP/1.1 413"));
  }
  EXPECT_LT(page.rss_kib() - rss_before, 32 * 1024) << "KiB grown";

  std::vector<std::unique_ptr<Connection>> idle, slow, streams;
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Connection>(page.port()));
  for (int i = 0; i < 10; ++i) {
    streams.push_back(std::make_unique<Connection>(page.port()));
    streams.back()->send(fmt::format("GET /bridge/events?token={} HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", page.token(), page.port()));
    EXPECT_TRUE(streams.back()->receive(5s, 12).starts_with("HTTP/1.1 200"));
  }
  std::string trickle = call_request(page.port(), page.token(), call.dump());
  for (int i = 0; i < 10; ++i) {
    slow.push_back(std::make_unique<Connection>(page.port()));
    slow.back()->send(trickle.substr(0, 10));
  }
  std::atomic<bool> trickling = true;
  std::thread trickler([&] {
    for (size_t at = 10; trickling && at < trickle.size(); ++at, std::this_thread::sleep_for(300ms))
      for (auto& c : slow) c->send(trickle.substr(at, 1));
  });
  for (const auto& c : idle) ASSERT_TRUE(c->connected());

  // How soon it answers under such a crowd is measured by bench/serve_page_crowd.sh.
  auto answered = page.call(call);
  EXPECT_TRUE(contains(answered, R"({"ok":true,"value":[]})")) << answered;

  // The trickling clients are cut off when their time for a head is up, well before they finish.
  for (auto& c : slow) {
    auto got = c->receive(10s);
    EXPECT_TRUE(got.starts_with("HTTP/1.1 408") || c->closed()) << got;
  }
  trickling = false;
  trickler.join();
  EXPECT_TRUE(contains(page.call(call), R"({"ok":true,"value":[]})"));
  EXPECT_TRUE(page.stop()) << "serve-page ends with streams still open";
}

}  // namespace
}  // namespace kivo::testing
