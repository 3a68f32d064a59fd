#include "common/file_io.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace
}  // namespace kivo
