#pragma once
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kivo::testing {

// What a hostile program of the player's own may put where the launcher keeps a small file: a huge
// sparse file, a link to /dev/zero, a FIFO that no one writes, a folder.
struct HostileFile {
  std::string name;
  std::function<void(const std::filesystem::path&)> plant;  // replaces whatever is at the path
};
const std::vector<HostileFile>& hostile_files();

// Runs `work` and waits for it at most a minute. A reader stuck opening a FIFO at `fifo` is then let go
// (the FIFO is opened for writing and closed) so that the test can go on; the answer says it was stuck.
bool finishes_without_blocking(const std::function<void()>& work, const std::filesystem::path& fifo);

}  // namespace kivo::testing
