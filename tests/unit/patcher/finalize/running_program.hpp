#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace kivo::testing {

// A copy of /bin/sleep started from `path`, as a running game holds its executable; killed at the end.
// While it runs, opening `path` for writing fails with ETXTBSY, even for root.
class RunningProgram {
 public:
  explicit RunningProgram(const std::filesystem::path& path) {
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file("/bin/sleep", path, std::filesystem::copy_options::overwrite_existing);
    std::string program = path.string(), seconds = "60";
    char* argv[] = {program.data(), seconds.data(), nullptr};
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, nullptr) != 0)
      throw std::runtime_error("could not start " + program);
  }
  ~RunningProgram() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

 private:
  pid_t pid_ = -1;
};

}  // namespace kivo::testing
