#pragma once
#include <chrono>
#include <expected>
#include <string>

#include "platform/folders.hpp"

namespace kivo {

// Opens a web page in the user's default browser.
class Opener {
 public:
  virtual ~Opener() = default;
  // Fails with a description of why the browser could not be started.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// `xdg-open URL` (xdg-open as found on the absolute entries of `env`'s PATH), started detached with
// standard input from /dev/null. xdg-open hands the address to the
// desktop's handler and ends, or (with no desktop) runs the browser itself and stays; it ends at once
// with a non-zero status when nothing can open the address. So open_url waits up to `verdict_wait` for
// it: a non-zero end is a failure, and one still running then has a browser in its place.
// Thread contract: any thread; the call may block for up to `verdict_wait`.
class XdgOpener final : public Opener {
 public:
  explicit XdgOpener(std::chrono::milliseconds verdict_wait = std::chrono::seconds(3), EnvLookup env = process_environment())
      : verdict_wait_(verdict_wait), env_(std::move(env)) {}
  std::expected<void, std::string> open_url(const std::string& url) override;

 private:
  std::chrono::milliseconds verdict_wait_;
  EnvLookup env_;
};

}  // namespace kivo
