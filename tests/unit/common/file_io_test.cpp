#include "common/file_io.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/hostile_files.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;

// The window and kivoctl may save the same settings or session at the same moment, through the same
// temporary name. Each save must land whole and succeed; a reader sees one whole version or the other.
TEST(ReplaceFileAtomically, SimultaneousWritersOfOneFileNeverTearItOrFail) {
  testing::TempDir dir;
  const fs::path target = dir / "settings.json";
  const fs::path temp = dir / "settings.tmp";
  const std::vector<std::string> versions{std::string(256 * 1024, 'a'), std::string(192 * 1024, 'b')};
  ASSERT_TRUE(replace_file_atomically(target, temp, versions[0]));

  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  std::atomic<bool> writing{true};
  std::vector<std::thread> writers;
  for (const auto& bytes : versions)
    writers.emplace_back([&, bytes] {
      for (int i = 0; i < 150; ++i)
        if (!replace_file_atomically(target, temp, bytes)) ++failures;
    });
  std::thread reader([&] {
    while (writing) {
      auto seen = read_file(target);
      if (!seen || (*seen != versions[0] && *seen != versions[1])) ++torn;
    }
  });
  for (auto& w : writers) w.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures, 0);
  EXPECT_EQ(torn, 0);
  auto last = read_file(target);
  ASSERT_TRUE(last);
  EXPECT_TRUE(*last == versions[0] || *last == versions[1]);
  EXPECT_FALSE(fs::exists(temp));
}

// The launcher's own small files may be replaced by anything a program of the player's can make. Each is
// refused at once, with nothing read past the limit and nothing opened that could block.
TEST(ReadSmallFile, ReadsOnlySmallRegularFilesAndRefusesTheRestAtOnce) {
  testing::TempDir dir;
  const fs::path file = dir / "play_time.json";
  testing::write_text(file, std::string(1000, 'x'));
  EXPECT_EQ(read_small_file(file, 1000).value_or(""), std::string(1000, 'x'));
  auto over = read_small_file(file, 999);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().os_errno(), EFBIG);

  auto missing = read_small_file(dir / "none.json");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(is_missing_file(missing.error()));

  const std::map<std::string, int> refusal = {{"an 8 GiB sparse file", EFBIG},
                                              {"a link to /dev/zero", ELOOP},
                                              {"a FIFO", EINVAL},
                                              {"a folder", EINVAL}};
  for (const auto& hostile : testing::hostile_files()) {
    hostile.plant(file);
    Result<std::string> read = std::string();
    EXPECT_TRUE(testing::finishes_without_blocking([&] { read = read_small_file(file); }, file)) << hostile.name;
    ASSERT_FALSE(read) << hostile.name;
    EXPECT_EQ(read.error().os_errno(), refusal.at(hostile.name)) << hostile.name;
    EXPECT_FALSE(is_missing_file(read.error())) << hostile.name;
  }
}

}  // namespace
}  // namespace kivo
