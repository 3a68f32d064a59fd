#include <gtest/gtest.h>

#include "platform/linux/wine_prefix.hpp"
#include "support/test_app.hpp"
#include "wine_fixture.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;

// Run first, as the set-up of every test labelled `wine`: a prefix made afresh by the launcher's own
// preparation.
TEST(SharedWinePrefix, Prepare) {
  const fs::path prefix = testing::shared_wine_prefix();
  fs::remove_all(prefix);
  testing::TempDir scratch;
  auto prepared = prepare_wine_prefix({"/usr/bin/wine", scratch / "unused.exe", prefix, "/usr/bin/wineserver"}, scratch.path());
  ASSERT_TRUE(prepared) << prepared.error();
  EXPECT_EQ(wine_prefix_ready(prefix), true);
}

}  // namespace
}  // namespace kivo
