#include "platform/opener.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

// A stand-in xdg-open first on PATH for the life of the test.
class FakeXdgOpen {
 public:
  explicit FakeXdgOpen(const std::filesystem::path& bin) : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    std::filesystem::create_directories(bin);
    script_ = bin / "xdg-open";
    setenv("PATH", (bin.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeXdgOpen() { setenv("PATH", old_path_.c_str(), 1); }
  void behave(const std::string& body) {
    write_text(script_, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
  }

 private:
  std::string old_path_;
  std::filesystem::path script_;
};

// A browser launcher that gives up is a failure the player hears about; one that ends well, or is still
// running when the wait ends (the browser itself, started in its place), is a page opened.
TEST(XdgOpener, ReportsALauncherThatFailsAndTrustsOneThatEndsWellOrStays) {
  TempDir dir;
  FakeXdgOpen fake(dir / "bin");
  const std::string url = "https://127.0.0.1:1/register";
  struct Case {
    std::string body;
    bool opened;
  };
  const Case cases[] = {
      {"printf '%s' \"$1\" > " + (dir / "asked").string() + "; exit 0", true},
      {"echo 'xdg-open: no method available' >&2; exit 3", false},
      {"sleep 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    fake.behave(c.body);
    XdgOpener opener(std::chrono::milliseconds(500));
    auto result = opener.open_url(url);
    EXPECT_EQ(result.has_value(), c.opened);
    if (!c.opened) {
      EXPECT_EQ(result.error(), "xdg-open could not open the page (exit status 3)");
    }
  }
  EXPECT_EQ(read_text(dir / "asked"), url);
}

}  // namespace
}  // namespace kivo::testing
