/*
 * Starts a program with its output sent to files, and tracks it by a process id that is positive
 * only while the child has not been collected. Both waits reset the id once they have the status,
 * so later signals and the destructor do nothing. start_kivoctl() builds the command line and
 * environment for one such program.
 */
#include "support/spawned_program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

namespace kivo::testing {
namespace {

// The pointers lead into the strings themselves, so `text` must outlive them and stay unchanged.
// The null at the end is how posix_spawn finds the end of the list.
std::vector<char*> pointers(std::vector<std::string>& text) {
  std::vector<char*> out;
  for (auto& t : text) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

SpawnedProgram::SpawnedProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                               const std::filesystem::path& out, const std::filesystem::path& err) {
  auto argv_text = argv;
  auto env_text = env;
  auto args = pointers(argv_text);
  auto envp = pointers(env_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // posix_spawn does not search PATH, so the first argument has to be a path to the program.
  if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

SpawnedProgram::~SpawnedProgram() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // Collects the killed child, which would otherwise remain as a zombie until the test program
  // ends.
  wait();
}

void SpawnedProgram::signal(int sig) const {
  if (pid_ > 0) ::kill(pid_, sig);
}

int SpawnedProgram::wait() {
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  return status;
}

int SpawnedProgram::wait_for(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs, and its id once it has ended and been
    // collected.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return status;
    }
    if (std::chrono::steady_clock::now() >= until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Reached when no child is held: the start failed, or an earlier wait already collected it.
  return -1;
}

std::unique_ptr<SpawnedProgram> start_kivoctl(const std::filesystem::path& home, const std::vector<std::string>& args,
                              const std::vector<std::string>& prefix) {
  // The prefix comes first and kivoctl becomes its arguments: with {"/bin/bash", SCRIPT, "client",
  // DIR}, bash is what gets spawned and kivoctl is its fifth word.
  std::vector<std::string> argv = prefix;
  argv.push_back(std::string(KIVO_BIN_DIR) + "/kivoctl");
  argv.insert(argv.end(), args.begin(), args.end());
  // The environment is built from nothing, so the tester's own settings and session bus address do
  // not reach kivoctl; only sanitizer options that are set are passed on.
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(), "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
  for (std::string sanitizer : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* options = std::getenv(sanitizer.c_str())) env.push_back(sanitizer + "=" + options);
  // The output files are opened with O_CREAT, which makes files but not folders, so the home must
  // exist before the spawn.
  std::filesystem::create_directories(home);
  return std::make_unique<SpawnedProgram>(argv, env, home / "stdout", home / "stderr");
}

}  // namespace kivo::testing
