#include <gtest/gtest.h>

#include <thread>

#include "platform/game_starter.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;

// Wine as far as a preparation sees it: each run is logged; wineboot takes a moment and leaves a
// finished prefix behind.
void write_fake_wine(const fs::path& dir) {
  testing::write_text(dir / "wine", "#!/bin/sh\necho \"wine $1\" >> '" + (dir / "log").string() +
                                        "'\nif [ \"$1\" = wineboot.exe ]; then sleep 0.5; mkdir -p "
                                        "\"$WINEPREFIX/drive_c/windows/system32\"; touch \"$WINEPREFIX/.update-timestamp\"; fi\n");
  testing::write_text(dir / "wineserver", "#!/bin/sh\necho \"wineserver $1\" >> '" + (dir / "log").string() + "'\n");
  fs::permissions(dir / "wine", fs::perms::owner_all);
  fs::permissions(dir / "wineserver", fs::perms::owner_all);
}

// Two launchers preparing one prefix at once (two starters here, as two processes would have, held
// apart only by the prefix's lock file) run Wine's preparation once: the second finds the prefix ready.
// The session ends with the preparation, at once for a prefix made just now. A native program needs
// nothing prepared.
TEST(PrefixPreparation, OnePreparationForTwoAskersAndNoneForANativeProgram) {
  testing::TempDir dir;
  write_fake_wine(dir.path());
  testing::TestEnvironment env(dir.path());
  env.set("WINE", (dir / "wine").string());
  env.set("WINEPREFIX", (dir / "prefix").string());
  PosixGameStarter first(env.lookup()), second(env.lookup());
  std::expected<void, std::string> outcomes[2];
  std::thread other([&] { outcomes[1] = second.prepare(dir / "games/brakka/Brakka.exe", std::nullopt); });
  outcomes[0] = first.prepare(dir / "games/brakka/Brakka.exe", std::nullopt);
  other.join();
  EXPECT_TRUE(outcomes[0]) << outcomes[0].error();
  EXPECT_TRUE(outcomes[1]) << outcomes[1].error();
  EXPECT_EQ(testing::read_text(dir / "log"), "wine wineboot.exe\nwine reg.exe\nwineserver -k\nwineserver -w\n");

  EXPECT_TRUE(first.prepare(dir / "games/other/start.sh", std::nullopt));
  fs::remove_all(dir / "prefix");
  EXPECT_TRUE(first.prepare(dir / "games/other/start.sh", std::nullopt));
  EXPECT_FALSE(fs::exists(dir / "prefix"));
}

}  // namespace
}  // namespace kivo
