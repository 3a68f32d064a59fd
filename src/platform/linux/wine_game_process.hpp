#pragma once
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/game_starter.hpp"
#include "platform/linux/start_command.hpp"
#include "platform/linux/starter_report.hpp"

namespace kivo {

// Where the starter learns its own Unix process id (windows/game-starter reads it).
inline constexpr const char* kStarterPidVariable = "KIVO_STARTER_UNIX_PID";

// A file in `scratch` that the starter inside Wine writes its report into; closed and removed with this
// object. Once the starter has it open, the name can go at once (the open file stays readable).
class StarterReportFile {
 public:
  static std::expected<std::unique_ptr<StarterReportFile>, std::string> create(const std::filesystem::path& scratch);
  ~StarterReportFile();
  StarterReportFile(const StarterReportFile&) = delete;
  StarterReportFile& operator=(const StarterReportFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  StarterReport read() const;
  void remove_name();

 private:
  StarterReportFile(std::filesystem::path path, int fd) : path_(std::move(path)), fd_(fd) {}
  std::filesystem::path path_;
  int fd_;
  bool named_ = true;
};

// What tells a game in a sandbox has ended once the process watched has: a write to the starter's
// report, or the end of the sandbox's first process (found as the child of bwrap's `pid`). Made while the
// report still has its name.
class SandboxEnd {
 public:
  static std::unique_ptr<SandboxEnd> watch(pid_t bwrap, const StarterReportFile& report);
  ~SandboxEnd();
  SandboxEnd(const SandboxEnd&) = delete;
  SandboxEnd& operator=(const SandboxEnd&) = delete;
  // The report once it tells the game's end, or as it stands when the sandbox has ended.
  StarterReport await(const StarterReportFile& report) const;

 private:
  SandboxEnd(int notify, int first_process) : notify_(notify), first_process_(first_process) {}
  int notify_;
  int first_process_;
};

// A Windows game that the launcher's starter runs inside Wine. The Unix process watched is the starter's:
// it waits on the game, so it lives exactly as long as the game does, and its report gives the game's
// full 32-bit exit code (Wine's own exit status keeps only the low byte), Wine's crash report and how
// the game's own Unix process ended: the starter runs as a child subreaper, so that process becomes its
// child (see windows/game-starter), and a game ended by a signal has no exit code, whatever Wine says.
// Should the starter end while the game still runs (someone killed it), wait() has a new starter wait on
// the same Windows process, so the game is still followed to its real end (then by its exit code alone).
// In a sandbox the process watched is bwrap's, and the starter runs on inside when someone ends that:
// wait() then waits for the starter's report or the sandbox's end (its first process, which lives until
// nothing else does), as no Wine outside could reach the sandbox's.
class WineGameProcess final : public GameProcess {
 public:
  // Runs `command` (Wine running the starter, writing into `report`) and returns once the starter has
  // said whether the game started; a game that did not start is the error, with the system's text.
  static std::expected<std::unique_ptr<GameProcess>, std::string> start(const StartCommand& command,
                                                                         const WineRoad& road,
                                                                         std::unique_ptr<StarterReportFile> report);
  uint32_t pid() const override { return static_cast<uint32_t>(pid_); }
  std::expected<GameExit, std::string> wait() override;

 private:
  WineGameProcess(pid_t pid, WineRoad road, std::unique_ptr<StarterReportFile> report,
                  std::filesystem::path working_dir, std::unique_ptr<SandboxEnd> sandbox)
      : pid_(pid), road_(std::move(road)), report_(std::move(report)), working_dir_(std::move(working_dir)),
        sandbox_(std::move(sandbox)) {}
  GameExit wait_again(const WindowsProcess& game, int starter_status);

  pid_t pid_;
  WineRoad road_;
  std::unique_ptr<StarterReportFile> report_;
  std::filesystem::path working_dir_;
  std::unique_ptr<SandboxEnd> sandbox_;  // only for a game in a sandbox
};

}  // namespace kivo
