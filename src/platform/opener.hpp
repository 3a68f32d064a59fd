#pragma once
#include <string>

#include "core/launcher_error.hpp"

namespace kivo {

// Opens a web page in the user's default browser.
class Opener {
 public:
  virtual ~Opener() = default;
  // Fails with a description of why the browser could not be started.
  virtual std::expected<void, std::string> open_url(const std::string& url) = 0;
};

// `xdg-open URL`, started detached with standard input from /dev/null.
class XdgOpener final : public Opener {
 public:
  std::expected<void, std::string> open_url(const std::string& url) override;
};

}  // namespace kivo
