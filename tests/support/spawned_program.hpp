#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace kivo::testing {

// A program of the test's running beside it, its standard output and error in files: ended with SIGKILL
// when the test is done with it.
class SpawnedProgram {
 public:
  SpawnedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                 const std::filesystem::path& out, const std::filesystem::path& err);
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  void signal(int sig) const;
  int wait();  // the wait status
  // The wait status once it ended within `limit`; -1 (and still running) otherwise.
  int wait_for(std::chrono::milliseconds limit);
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// kivoctl with ARGS in a home folder of its own (its output in home/stdout and home/stderr), started
// through `prefix` when given (a command that runs what follows it, such as a network namespace's).
std::unique_ptr<SpawnedProgram> start_kivoctl(const std::filesystem::path& home, const std::vector<std::string>& args,
                              const std::vector<std::string>& prefix = {});

}  // namespace kivo::testing
