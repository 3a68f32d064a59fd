// The window's bridge attacked from inside the page: a frame other than the page's top frame, a message
// nested too deeply to copy, links with blanks, launch overrides; and a development server's page, which
// must receive events like the built one.
#include <algorithm>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include "e2e/window/desktop_session.hpp"
#include "e2e/window/webdriver_client.hpp"

namespace kivo::testing {
namespace {

using namespace std::chrono_literals;

// Posts `message` from the page's own top frame once the probe page is up; the parsed reply.
constexpr const char* kPostFromTop = R"JS(
  const wait = () => window.kivoProbe ? go() : setTimeout(wait, 20);
  const go = () => window.webkit.messageHandlers.kivo.postMessage(arguments[0])
    .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));
  wait();)JS";

TEST(BridgeAttackE2E, OnlyThePagesTopFrameIsHeard) {
  DesktopSession d;
  WebDriverSession page(d, kProbe);
  ASSERT_TRUE(page.ok()) << page.failure();
  const Json settings_get = {{"type", "invoke"}, {"command", "settings_get"}};
  EXPECT_EQ(page.run_async(kPostFromTop, settings_get).value("ok", false), true);

  // A frame of the page's own origin, and a script in it posting through that frame's own handler.
  auto from_frame = page.run_async(R"JS(
    const frame = document.createElement("iframe");
    frame.src = "/index.html";
    frame.onload = () => frame.contentWindow.webkit.messageHandlers.kivo.postMessage(arguments[0])
      .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));
    document.body.appendChild(frame);)JS",
                                   settings_get);
  EXPECT_EQ(from_frame.value("ok", true), false) << from_frame.dump();
  EXPECT_EQ(from_frame.value("error", ""), "messages are accepted from the launcher's own page only") << from_frame.dump();
  // Posting the seal-less form directly, as a page script that went round the seal would.
  auto unsealed = page.run_async(R"JS(
    Object.getPrototypeOf(window.webkit.messageHandlers.kivo).postMessage.call(window.webkit.messageHandlers.kivo, arguments[0])
      .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));)JS",
                                 settings_get);
  EXPECT_EQ(unsealed.value("ok", true), false) << unsealed.dump();
}

TEST(BridgeAttackE2E, HostileMessagesGetARefusal) {
  DesktopSession d;
  WebDriverSession page(d, kProbe);
  ASSERT_TRUE(page.ok()) << page.failure();
  // Nested far deeper than any message: answered with a refusal, not left without a reply.
  auto deep = page.run_async(R"JS(
    let args = {};
    for (let i = 0; i < 100000; ++i) args = { a: args };
    const wait = () => window.kivoProbe ? go() : setTimeout(wait, 20);
    const go = () => window.webkit.messageHandlers.kivo.postMessage({ type: "invoke", command: "settings_get", args })
      .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));
    wait();)JS");
  EXPECT_EQ(deep.value("ok", true), false) << deep.dump().substr(0, 300);
  EXPECT_TRUE(deep["error"].is_string()) << deep.dump().substr(0, 300);

  const std::vector<std::pair<Json, std::string>> refused = {
      {{{"type", "open_url"}, {"url", "https://kivo.games/a b"}}, "a link with blanks or control characters is not opened"},
      {{{"type", "open_url"}, {"url", "https://kivo.games/\u2028x"}}, "a link with blanks or control characters is not opened"},
      {{{"type", "invoke"}, {"command", "launch_game"}, {"args", {{"gameId", "brakka"}, {"installPath", "/tmp"}}}}, "`installPath`"},
      {{{"type", "invoke"}, {"command", "launch_game"}, {"args", {{"gameId", "../../../tmp"}}}}, "`gameId`"},
  };
  for (const auto& [message, refusal] : refused) {
    auto reply = page.run_async(kPostFromTop, message);
    EXPECT_EQ(reply.value("ok", true), false) << reply.dump();
    EXPECT_NE(reply.value("error", "").find(refusal), std::string::npos) << reply.dump();
  }
}

// A loopback server of the test's own serving one page, stopped when this goes.
class DevServer {
 public:
  explicit DevServer(std::string page) : page_(std::move(page)) {
    server_.Get("/", [this](const httplib::Request&, httplib::Response& res) { res.set_content(page_, "text/html"); });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~DevServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", port_); }

 private:
  std::string page_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A page served by a development server on loopback gets the event inbox too.
TEST(BridgeAttackE2E, ADevelopmentServerPageReceivesEvents) {
  DevServer dev(R"(<!doctype html><title>Kivo Client</title><script>
      window.received = [];
      const inbox = window.__kivoBridge;
      if (inbox) {
        for (const batch of inbox.pending) window.received.push(...batch);
        inbox.pending = [];
        inbox.deliver = (batch) => window.received.push(...batch);
      }
      window.devReady = !!inbox;
    </script>)");
  DesktopSession d;
  WebDriverSession page(d, kProbe, {{"KIVO_UI_DEV_URL", dev.url()}});
  ASSERT_TRUE(page.ok()) << page.failure();
  // A download from a host that refuses the connection: its job's state changes are events.
  auto events = page.run_async(R"JS(
    const wait = () => window.devReady !== undefined ? go() : setTimeout(wait, 20);
    const go = () => {
      if (!window.devReady) return done("no event inbox");
      const post = (message) => window.webkit.messageHandlers.kivo.postMessage(message);
      // The download's reply comes when its job ends; the events come while it runs.
      post({ type: "invoke", command: "patcher_get_manifest" }).then(() => {
        post(arguments[0]);
        let tries = 0;
        const seen = () => window.received.some(([name]) => name === "patch-state") || ++tries > 200
          ? done(window.received.map(([n]) => n)) : setTimeout(seen, 50);
        seen();
      });
    };
    wait();)JS",
                               Json{{"type", "invoke"}, {"command", "download_game"},
                                    {"args", {{"gameId", "brakka"}, {"downloadUrl", "http://127.0.0.1:1/brakka.zip"}}}});
  ASSERT_TRUE(events.is_array()) << events.dump();
  EXPECT_NE(std::find(events.begin(), events.end(), "patch-state"), events.end()) << events.dump();
}

}  // namespace
}  // namespace kivo::testing
