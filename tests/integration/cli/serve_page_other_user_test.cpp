// kivoctl serve-page as another user of this machine (or a web page reaching it through DNS rebinding)
// meets it: asking for files outside the page, naming another host, sending headers that two readers
// would read differently, crowding its request slots, and running it out of descriptors.
#include <chrono>
#include <thread>

#include "integration/cli/serve_page_client.hpp"
#include "integration/service_suite.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A command run as the other user.
std::string as_other_user(const std::string& command) {
  return fmt::format("setpriv --reuid={0} --regid={0} --clear-groups {1}", kOtherUser, command);
}

std::string status_line(const std::string& response) { return response.substr(0, response.find("\r\n")); }

class ServePageFromAnotherUser : public ServiceSuite {
 protected:
  TempDir scratch;
};

// The player's own files (the remembered session, a 1 GiB sparse file) and the process's are out of
// reach by every spelling of a target, and only the page's files as they were at the start are served.
TEST_F(ServePageFromAnotherUser, NoTargetReachesAFileOutsideThePage) {
  auto secret = scratch / "home/.config/com.kivo.client/session.bin";
  write_text(secret, "the player's session");
  auto sparse = scratch / "home/sparse.bin";
  ASSERT_EQ(run_shell(fmt::format("truncate -s 1G '{}'", sparse.string())).status, 0);
  fs::create_directories(scratch / "page/assets");
  fs::create_symlink(secret, scratch / "page/assets/linked.bin");  // links in the page are not followed
  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  auto rss_before = page.rss_kib();
  write_text(scratch / "page/added.html", "added later");  // a folder read per request would serve it

  const std::string page_dir = (scratch / "page").string();
  const std::vector<std::string> targets = {
      "/" + secret.string(), "//" + secret.string(), "/" + sparse.string(), "//" + sparse.string(),
      "/../home/.config/com.kivo.client/session.bin", "/assets/../../home/sparse.bin", "/%2e%2e/home/sparse.bin",
      "//proc/self/environ", "/proc/self/cmdline", "//" + page_dir + "/index.html", "/added.html", "/assets/linked.bin",
      "/index.html/", "/."};
  for (const auto& target : targets) {
    auto got = run_shell(as_other_user(fmt::format("curl -s --path-as-is -i 'http://127.0.0.1:{}{}'", page.port(), target))).out;
    EXPECT_TRUE(got.starts_with("HTTP/1.1 404")) << target << ": " << status_line(got);
    EXPECT_FALSE(contains(got, "the player's session")) << target;
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(page.get("//" + sparse.string()).starts_with("HTTP/1.1 404"));
  EXPECT_LT(page.rss_kib() - rss_before, 16 * 1024) << "KiB grown";
  // The page itself, by name.
  EXPECT_TRUE(contains(page.get("/"), "<title>page</title>"));
  EXPECT_TRUE(contains(page.get("/assets/app.js"), "Content-Type: text/javascript"));
}

TEST_F(ServePageFromAnotherUser, AFolderFarLargerThanAPageIsNotServed) {
  fs::create_directories(scratch / "page");
  write_text(scratch / "page/index.html", "<!doctype html>");
  ASSERT_EQ(run_shell(fmt::format("truncate -s 1G '{}/page/big.bin'", scratch.path().string())).status, 0);
  auto run = run_shell(fmt::format("env -i PATH=/usr/bin:/bin HOME='{0}/home' ASAN_OPTIONS=detect_leaks=0 timeout 20 '{1}/kivoctl' "
                                   "serve-page --page-dir '{0}/page' 2>&1",
                                   scratch.path().string(), KIVO_BIN_DIR));
  EXPECT_EQ(run.status, 1) << run.out;
  EXPECT_TRUE(contains(run.out, "no built page in")) << run.out;
}

// A web page under a name of its own (DNS rebinding: evil.example resolving to 127.0.0.1) sends that
// name as its Host; only the server's own addresses with its port are answered.
TEST_F(ServePageFromAnotherUser, OnlyItsOwnAddressIsAnsweredAsHost) {
  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  const int port = page.port();
  struct Case {
    std::string host_lines;
    const char* status;
  };
  const Case cases[] = {
      {fmt::format("Host: 127.0.0.1:{}\r\n", port), "200"},
      {fmt::format("Host: localhost:{}\r\n", port), "200"},
      {fmt::format("Host: LocalHost:{}\r\n", port), "200"},
      {fmt::format("Host: [::1]:{}\r\n", port), "200"},
      {fmt::format("Host: evil.example:{}\r\n", port), "421"},
      {fmt::format("Host: 127.0.0.1.evil.example:{}\r\n", port), "421"},
      {"Host: 127.0.0.1\r\n", "421"},
      {fmt::format("Host: 127.0.0.1:{}\r\n", port + 1), "421"},
      {fmt::format("Host: 127.0.0.1:{}0\r\n", port), "421"},
      {"", "400"},
      {fmt::format("Host: 127.0.0.1:{0}\r\nHost: evil.example:{0}\r\n", port), "400"},
  };
  for (const auto& c : cases) {
    for (const auto& target : {std::string("/"), "/bridge/events?token=" + page.token()}) {
      Connection conn(port);
      conn.send(fmt::format("GET {} HTTP/1.1\r\n{}Connection: close\r\n\r\n", target, c.host_lines));
      auto got = conn.receive(5s, 12);
      EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {}", c.status))) << target << " with " << c.host_lines << ": " << got;
    }
  }
  // A bridge call with the token and a foreign Host is refused before it runs.
  Connection rebound(port);
  auto request = call_request(port, page.token(), R"({"type":"invoke","command":"get_running_games"})");
  request.replace(request.find("127.0.0.1:"), 9, "evil.example");
  rebound.send(request);
  EXPECT_TRUE(rebound.receive(5s, 12).starts_with("HTTP/1.1 421"));
}

// Bytes that end a header line for one reader and not for another, and headers given twice, are refused
// whole: the second of two Origins is never left unchecked.
TEST_F(ServePageFromAnotherUser, ControlCharactersAndRepeatedHeadersAreRefused) {
  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  const std::string own = fmt::format("http://127.0.0.1:{}", page.port());
  const std::string body = R"({"type":"invoke","command":"get_running_games"})";
  struct Case {
    const char* name;
    std::string headers;
    const char* status;
  };
  const Case cases[] = {
      {"the page's own Origin", "Origin: " + own + "\r\n", "200"},
      {"a tab in a value", "X-Note: a\tb\r\n", "200"},
      {"own Origin, then a foreign one", "Origin: " + own + "\r\nOrigin: http://evil.example\r\n", "400"},
      {"a foreign Origin, then the own", "Origin: http://evil.example\r\nOrigin: " + own + "\r\n", "400"},
      {"Origin in two spellings", "Origin: " + own + "\r\norigin: " + own + "\r\n", "400"},
      {"two Authorizations", fmt::format("Authorization: Bearer {}\r\n", std::string(64, '0')), "400"},
      {"a bare CR in a value", "X-Note: a\rInjected: b\r\n", "400"},
      {"a bare LF in a value", "X-Note: a\nInjected: b\r\n", "400"},
      {"a NUL in a value", std::string("X-Note: a\0b\r\n", 13), "400"},
      {"a bare CR in Origin", "Origin: " + own + "\r\r\n", "400"},
      {"an escape in a value", "X-Note: a\x1b[2Jb\r\n", "400"},
      {"a DEL in a value", "X-Note: a\x7f\r\n", "400"},
  };
  for (const auto& c : cases) {
    Connection conn(page.port());
    conn.send(call_request(page.port(), page.token(), body, c.headers));
    auto got = conn.receive(10s);
    EXPECT_TRUE(got.starts_with(fmt::format("HTTP/1.1 {}", c.status))) << c.name << ": " << status_line(got);
  }
}

// Another user's crowd (requests for the page announcing a body they never send, slow 1 MiB uploads to
// the page and the bridge, each connection opened again as soon as it is ended) takes no slot a valid
// call needs: every call of the page is answered. How soon is measured by bench/serve_page.sh.
TEST_F(ServePageFromAnotherUser, ACrowdWithoutTheTokenTakesNoSlotOfTheCalls) {
  ServePage page(scratch, service().deploy_file(), "");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  const auto crowd_out = scratch / "crowd.out";
  auto started = run_shell(as_other_user(fmt::format("/usr/bin/python3 '{}/integration/cli/serve_page_crowd.py' {} 80 40 12 > '{}' 2>&1 & echo $!",
                                                     KIVO_TESTS_SOURCE_DIR, page.port(), crowd_out.string())));
  ASSERT_EQ(started.status, 0);
  for (auto deadline = Clock::now() + 20s; Clock::now() < deadline && !contains(read_text(crowd_out), "ready");)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(contains(read_text(crowd_out), "ready")) << read_text(crowd_out);
  std::this_thread::sleep_for(500ms);  // the crowd's connections are all in before the first call

  const Json call = {{"type", "invoke"}, {"command", "get_running_games"}};
  int answered = 0;
  std::vector<std::string> others;
  for (int i = 0; i < 60; ++i) {
    auto response = page.call(call);
    if (response.starts_with("HTTP/1.1 200") && contains(response, R"({"ok":true,"value":[]})"))
      ++answered;
    else
      others.push_back(status_line(response));
  }
  EXPECT_EQ(answered, 60) << "first other answer: " << (others.empty() ? "" : others.front());
  EXPECT_TRUE(contains(page.get("/"), "<title>page</title>")) << "the page itself is served too";

  for (auto deadline = Clock::now() + 30s; Clock::now() < deadline && !contains(read_text(crowd_out), "}");)
    std::this_thread::sleep_for(100ms);
  auto tally = Json::parse(read_text(crowd_out).substr(read_text(crowd_out).find('{')), nullptr, false);
  ASSERT_TRUE(tally.is_object()) << read_text(crowd_out);
  EXPECT_FALSE(tally.contains("200")) << tally.dump();
  EXPECT_GT(tally.value("400", 0) + tally.value("401", 0) + tally.value("405", 0), 100) << tally.dump();
}

// With its descriptors used up, serve-page leaves the listening socket alone for a while instead of
// asking for the next connection again at once, and serves again once descriptors are free.
TEST_F(ServePageFromAnotherUser, RunningOutOfDescriptorsNeitherSpinsNorStopsTheServer) {
  ServePage page(scratch, service().deploy_file(), "", "prlimit --nofile=96:96 ");
  ASSERT_GT(page.port(), 0) << read_text(scratch / "err");
  std::vector<std::unique_ptr<Connection>> crowd;
  for (int i = 0; i < 150; ++i) crowd.push_back(std::make_unique<Connection>(page.port()));
  std::this_thread::sleep_for(500ms);  // serve-page takes what it can, the rest wait in the backlog

  // Every accept4 it makes for two seconds, as strace sees them.
  auto trace = scratch / "accept.trace";
  run_shell(fmt::format("timeout -s INT 2 strace -f -qq -e trace=accept4 -p {} -o '{}' 2>/dev/null", page.pid(), trace.string()));
  auto traced = read_text(trace);
  size_t refused = 0;
  for (size_t at = traced.find("EMFILE"); at != std::string::npos; at = traced.find("EMFILE", at + 1)) ++refused;
  EXPECT_GT(refused, 0u) << "descriptors never ran out:\n" << traced.substr(0, 2000);
  EXPECT_LT(refused, 200u) << "accept4 asked again and again";

  crowd.clear();
  auto answered = page.call({{"type", "invoke"}, {"command", "get_running_games"}});
  for (auto deadline = Clock::now() + 40s; Clock::now() < deadline && !contains(answered, R"({"ok":true)");
       std::this_thread::sleep_for(200ms))
    answered = page.call({{"type", "invoke"}, {"command", "get_running_games"}});
  EXPECT_TRUE(contains(answered, R"({"ok":true,"value":[]})")) << status_line(answered);
  EXPECT_TRUE(page.stop());
}

}  // namespace
}  // namespace kivo::testing
