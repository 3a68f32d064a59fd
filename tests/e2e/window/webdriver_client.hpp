#pragma once
// Drives the launcher's page through WebKitWebDriver (Debian's webkit2gtk-driver): the driver starts
// the launcher with --automation and runs scripts inside its real window.
#include <memory>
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
  // Sends one bridge message from the page and returns the reply envelope.
  Json post(const Json& message);

 private:
  Json request(const std::string& method, const std::string& path, const Json& body);

  int port_ = 0;
  std::unique_ptr<Child> driver_;
  std::string session_;
  std::string failure_;
};

}  // namespace kivo::testing
