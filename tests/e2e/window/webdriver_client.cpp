/*
 * Starts WebKitWebDriver on a free loopback port, has it launch the given binary, and turns page
 * actions into WebDriver HTTP calls. The constructor must obtain a session id first, because the
 * later calls build their paths from it; check ok() before using them. Transport failures,
 * unparsable answers and driver refusals come back as JSON values instead of exceptions, and the
 * callers tell them apart by shape. Scripts go through run_async, while element actions share one
 * find-act-retry loop that records the latest refusal.
 */
#include "e2e/window/webdriver_client.hpp"

#include <thread>

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kivo::testing {
namespace {

// Port 0 in the zeroed address makes the kernel pick a free port, which getsockname then reads
// back. The socket is closed so that the driver can listen on that number.
int free_loopback_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace

WebDriverSession::WebDriverSession(const DesktopSession& desktop, const std::string& binary,
                                   const std::map<std::string, std::string>& extra_env) {
  auto env = desktop.env();
  // Entries given by the caller replace desktop entries of the same name.
  for (const auto& [k, v] : extra_env) env[k] = v;
  port_ = free_loopback_port();
  driver_ = std::make_unique<Child>(
      std::vector<std::string>{"WebKitWebDriver", "--port=" + std::to_string(port_), "--host=local"}, env,
      desktop.dir() / "webdriver.log");
  Json capabilities = {{"capabilities",
                        {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", Json::array({"--automation"})}}}}}}}};
  // The driver needs a moment before it listens, so early attempts fail and are repeated after 100
  // ms, up to 100 times. failure_ may keep an early refusal even after a later success; ok()
  // decides.
  for (int attempt = 0; attempt < 100 && session_.empty(); ++attempt) {
    Json reply = request("POST", "/session", capabilities);
    if (reply.contains("value") && reply["value"].contains("sessionId")) {
      session_ = reply["value"]["sessionId"].get<std::string>();
    } else {
      failure_ = reply.dump();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
}

WebDriverSession::~WebDriverSession() = default;  // stopping the driver's process group ends the launcher too

Json WebDriverSession::request(const std::string& method, const std::string& path, const Json& body) {
  httplib::Client client("127.0.0.1", port_);
  client.set_read_timeout(std::chrono::seconds(30));
  auto response = method == "POST" ? client.Post(path, body.dump(), "application/json") : client.Get(path);
  // This object has no "value" member, which is how run_async and with_element recognise a missing
  // answer.
  if (!response) return Json{{"error", "no answer from WebKitWebDriver"}};
  // With false as its last argument, parse returns a discarded value for malformed text instead of
  // throwing.
  Json parsed = Json::parse(response->body, nullptr, false);
  return parsed.is_discarded() ? Json{{"error", response->body}} : parsed;
}

Json WebDriverSession::run_async(const std::string& body, const Json& arg) {
  // WebDriver appends its completion callback after the given arguments: with one argument, arg is
  // arguments[0] and done is arguments[1].
  std::string script = "const done = arguments[arguments.length - 1]; " + body;
  Json reply = request("POST", "/session/" + session_ + "/execute/async", {{"script", script}, {"args", Json::array({arg})}});
  return reply.contains("value") ? reply["value"] : reply;
}

Json WebDriverSession::post(const Json& message) {
  // Arrow functions have no arguments of their own, so arguments[0] inside go is still the
  // message. A rejected promise becomes an object with "thrown" and no "ok", so callers see it as
  // a failed call.
  return run_async(R"JS(
    const wait = () => window.kivoProbe || window.__kivoPage ? go() : setTimeout(wait, 20);  // the probe page or the real one
    const go = () => window.webkit.messageHandlers.kivo.postMessage(arguments[0])
      .then((raw) => done(JSON.parse(raw)), (e) => done({ thrown: String(e) }));
    wait();)JS",
                   message);
}

std::optional<Json> WebDriverSession::with_element(const std::string& xpath, std::chrono::milliseconds limit,
                                                   const std::function<Json(const std::string&)>& act) {
  static const std::string kElementKey = "element-6066-11e4-a52e-4f735466cecf";  // the W3C element reference
  // A refusal has two shapes: no "value" at all, or a "value" object holding "error". A null
  // value, as a click returns, counts as success.
  auto failed = [this](const Json& reply) {
    bool refused = !reply.contains("value") || (reply["value"].is_object() && reply["value"].contains("error"));
    if (refused) last_error_ = reply.dump().substr(0, 300);
    return refused;
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The body runs before the deadline is checked, so even a zero limit gets one attempt. The
  // element is looked up anew each round because its id may have gone stale.
  do {
    Json found = request("POST", "/session/" + session_ + "/element", {{"using", "xpath"}, {"value", xpath}});
    if (!failed(found)) {
      Json reply = act("/session/" + session_ + "/element/" + found["value"].value(kElementKey, ""));
      if (!failed(reply)) return reply["value"];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < deadline);
  // The final attempt has just overwritten last_error_, so the xpath prefix does not pile up
  // across calls.
  last_error_ = xpath + ": " + last_error_;
  return std::nullopt;
}

bool WebDriverSession::click(const std::string& xpath, std::chrono::milliseconds limit) {
  return with_element(xpath, limit, [this](const std::string& element) {
           return request("POST", element + "/click", Json::object());
         }).has_value();
}

// WebDriver adds the keys to what the field already holds; call clear first to replace it.
bool WebDriverSession::type(const std::string& xpath, const std::string& text, std::chrono::milliseconds limit) {
  return with_element(xpath, limit, [&](const std::string& element) {
           return request("POST", element + "/value", {{"text", text}});
         }).has_value();
}

bool WebDriverSession::clear(const std::string& xpath, std::chrono::milliseconds limit) {
  return with_element(xpath, limit, [this](const std::string& element) {
           return request("POST", element + "/clear", Json::object());
         }).has_value();
}

std::optional<std::string> WebDriverSession::text(const std::string& xpath, std::chrono::milliseconds limit) {
  auto value = with_element(xpath, limit, [this](const std::string& element) { return request("GET", element + "/text", nullptr); });
  // An empty string is still a result, so an element without text is told apart from one that was
  // not found.
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace kivo::testing
