#pragma once
// Drives the launcher's page through WebKitWebDriver (Debian's webkit2gtk-driver): the driver starts
// the launcher with --automation and runs scripts inside its real window.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/json.hpp"
#include "e2e/window/desktop_session.hpp"

namespace kivo::testing {

class WebDriverSession {
 public:
  // Starts the driver and, through it, `binary`; `extra_env` goes to both.
  WebDriverSession(const DesktopSession& desktop, const std::string& binary,
                   const std::map<std::string, std::string>& extra_env = {});
  ~WebDriverSession();
  bool ok() const { return !session_.empty(); }
  const std::string& failure() const { return failure_; }

  // Runs `body` as an async script: it ends by calling `done(value)`; `arg` is `arguments[0]`.
  Json run_async(const std::string& body, const Json& arg = nullptr);
  // Sends one bridge message from the page (the probe page or the real one, once it runs) and returns the
  // reply envelope.
  Json post(const Json& message);

  // The page as a person uses it: each call finds the first element matching `xpath` and acts on it,
  // retrying until it succeeds or `limit` passes (the page re-renders, so an element found a moment ago
  // may be gone). False or nothing when it never succeeded.
  bool click(const std::string& xpath, std::chrono::milliseconds limit);
  bool type(const std::string& xpath, const std::string& text, std::chrono::milliseconds limit);
  bool clear(const std::string& xpath, std::chrono::milliseconds limit);
  std::optional<std::string> text(const std::string& xpath, std::chrono::milliseconds limit);
  bool appears(const std::string& xpath, std::chrono::milliseconds limit) { return text(xpath, limit).has_value(); }
  // The last refusal the driver gave, for failure messages.
  const std::string& last_error() const { return last_error_; }

 private:
  Json request(const std::string& method, const std::string& path, const Json& body);
  // Runs `act` on the element's id until it answers without an error; its value on success.
  std::optional<Json> with_element(const std::string& xpath, std::chrono::milliseconds limit,
                                   const std::function<Json(const std::string& element_path)>& act);

  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string session_;
  std::string failure_;
  std::string last_error_;
};

}  // namespace kivo::testing
