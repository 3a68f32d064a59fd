#include <gtest/gtest.h>

#include "support/test_app.hpp"
#include "update/install_layout.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(InstallLayout, OnlyAProgramInsideThePerUserRootReplacesItself) {
  auto layout = per_user_layout("/home/ana");
  EXPECT_EQ(layout.root, "/home/ana/.local/lib/kivo-client");
  EXPECT_FALSE(not_replaceable_reason(layout, "/home/ana/.local/lib/kivo-client/0.1.7/bin/kivo-client"));
  struct Case {
    const char* exe;
    const char* says;
  };
  for (const auto& c : {Case{"/usr/bin/kivo-client", "package manager"}, Case{"/opt/kivo/bin/kivo-client", "package manager"},
                        Case{"/work/main/build/bin/kivoctl", "/work/main/build/bin"},
                        Case{"/home/ana/.local/lib/kivo-client-old/bin/kivo-client", "does not replace itself"}}) {
    auto reason = not_replaceable_reason(layout, c.exe);
    ASSERT_TRUE(reason) << c.exe;
    EXPECT_NE(reason->find(c.says), std::string::npos) << *reason;
  }
}

TEST(InstallLayout, SwitchingMovesCurrentAndTheEntriesAndPruningKeepsWhatIsNamed) {
  TempDir home;
  auto layout = per_user_layout(home.path());
  for (auto version : {"0.1.6", "0.1.7", "0.1.8"}) testing::write_text(layout.version_dir(version) / "bin/kivo-client", version);
  testing::write_text(layout.root / ".staging-0.1.9-42/bin/kivo-client", "half");
  testing::write_text(layout.root / ".download-0.1.9-42", "part");
  testing::write_text(layout.root / "notes.txt", "the user's own file");

  ASSERT_TRUE(switch_current(layout, "0.1.7"));
  EXPECT_EQ(current_version(layout), "0.1.7");
  ASSERT_TRUE(switch_current(layout, "0.1.8"));
  EXPECT_EQ(current_version(layout), "0.1.8");
  EXPECT_EQ(testing::read_text(layout.bin_dir / "kivo-client"), "0.1.8");
  EXPECT_FALSE(fs::exists(layout.bin_dir / "kivoctl"));  // the version has none

  prune_install_root(layout, {"0.1.8", "0.1.7"});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(layout.root)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"0.1.7", "0.1.8", "current", "notes.txt"}));
}

}  // namespace
}  // namespace kivo
