// Times one start of a game for bench/launch.sh: until the demo game's first output line (standard
// output is a pipe of this driver's, so the line is seen the moment the game writes it), or until a
// game's window is mapped on the X display.
//
//   kivo-bench-launch install FOLDER              writes the demo game into FOLDER
//   kivo-bench-launch launch FOLDER               launch_game (signed in, install path FOLDER), in this process
//   kivo-bench-launch wine FOLDER                 `wine Brakka.exe` in FOLDER, as a player would start it by hand
//   kivo-bench-launch play FOLDER TITLE           launch_game up to the window titled TITLE, mapped
//   kivo-bench-launch wine-window PROGRAM TITLE   `wine PROGRAM` by hand, up to its window titled TITLE
//   kivo-bench-launch install-then-play SERVICE   installs the demo game from a kivo-devservice of its own
//                                                 (data in SERVICE), then times launch_game to the first line
//
// Each prints the seconds it measured, then waits for the game to end (a window is closed as its close
// button would). Wine, its prefix, the display and the game's switches come from the environment (WINE,
// WINEPREFIX, DISPLAY, BRAKKA_DEMO_SWITCHES).
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "startup/core_startup.hpp"
#include "auth/auth_state.hpp"
#include "commands/dispatcher.hpp"
#include "common/clock.hpp"
#include "devservice/dev_service.hpp"
#include "process/launch.hpp"
#include "window_watch.hpp"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

int failed(const std::string& text) {
  std::fprintf(stderr, "kivo-bench-launch: %s\n", text.c_str());
  return 1;
}

// Standard output becomes a pipe; the read end is returned. The game inherits the write end.
int capture_standard_output() {
  int ends[2];
  if (::pipe(ends) != 0) return -1;
  ::dup2(ends[1], STDOUT_FILENO);
  ::close(ends[1]);
  return ends[0];
}

// Reads until the first line end; false when the pipe ends first.
bool first_line(int from) {
  char c = 0;
  while (::read(from, &c, 1) == 1)
    if (c == '\n') return true;
  return false;
}

// The moment the first line arrives, watched from a thread of its own while the start goes on.
class FirstLineWatch {
 public:
  explicit FirstLineWatch(int from) : thread_([this, from] { seen_ = first_line(from); at_ = Clock::now(); }) {}
  // Seconds from `start` to the first line; negative when there was none.
  double seconds_since(Clock::time_point start) {
    thread_.join();
    return seen_ ? std::chrono::duration<double>(at_ - start).count() : -1;
  }

 private:
  bool seen_ = false;
  Clock::time_point at_;
  std::thread thread_;
};

// Keeps reading, so a game that writes more never blocks on a full pipe.
void drain(int from) {
  std::thread([from] {
    char buffer[4096];
    while (::read(from, buffer, sizeof buffer) > 0) {
    }
  }).detach();
}

// A core in this process, signed in, whose events are recorded.
struct SignedInCore {
  std::shared_ptr<kivo::RecordingEventSink> events = std::make_shared<kivo::RecordingEventSink>();
  std::unique_ptr<kivo::AppContext> app;

  // `service`, when given, is where the catalogue and packages come from.
  std::string start(kivo::devservice::DevService* service = nullptr) {
    kivo::CoreOptions options;
    options.events = events;
    options.publish_idle_presence = false;
    options.deploy = kivo::Deployment::compiled_in();
    if (service) {
      options.deploy->service_origin = service->origin();
      options.deploy->ca_file = service->ca_file().string();
    }
    auto started = kivo::start_core(std::move(options));
    if (!started) return started.error().message();
    app = std::move(*started);
    kivo::Session session;
    session.token = "bench.token.value";
    if (service) {
      if (!service->put_account({.username = "bench", .password = "bench-password"})) return "no account for the player";
      auto token = service->issue_token("bench", std::chrono::hours(1));
      if (!token) return token.error().message();
      session.token = *token;
    }
    session.expires_at = kivo::unix_now() + 3600;
    session.user.username = "bench";
    app->auth->set_session(session);
    return {};
  }
  // Play for the game in `folder` (nothing: where its install is).
  std::string launch(const std::optional<fs::path>& folder) {
    auto pid = kivo::launch_game(
        *app, {"brakka", folder ? std::optional(folder->string()) : std::nullopt, std::nullopt, std::nullopt});
    return pid ? std::string() : pid.error().message();
  }
  void wait_for_end() const {
    const auto ended = [&] {
      auto states = events->payloads(kivo::event_names::game_process_state);
      return !states.empty() && states.back()["type"] != "game_running" && states.back()["type"] != "game_starting";
    };
    while (!ended()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
};

// Times launch_game to the game's first line in `core`; the game is installed in `folder` (nothing: where
// the install put it).
int timed_launch(SignedInCore& core, const std::optional<fs::path>& folder) {
  const int output = capture_standard_output();
  FirstLineWatch watch(output);
  const auto start = Clock::now();
  if (auto error = core.launch(folder); !error.empty()) return failed(error);
  const double seconds = watch.seconds_since(start);
  if (seconds < 0) return failed("the game wrote nothing");
  drain(output);
  std::fprintf(stderr, "%.6f\n", seconds);
  core.wait_for_end();
  return 0;
}

int launch(const fs::path& folder) {
  SignedInCore core;
  if (auto error = core.start(); !error.empty()) return failed(error);
  return timed_launch(core, folder);
}

// A fresh install as the player makes one (catalogue, download_game), then Play at once.
int install_then_play(const fs::path& service_data) {
  kivo::devservice::DevService service;
  if (auto started = service.start({.data_dir = service_data, .password_iterations = 1000, .demo_account = false});
      !started)
    return failed(started.error().message());
  SignedInCore core;
  if (auto error = core.start(&service); !error.empty()) return failed(error);
  kivo::Dispatcher commands(*core.app);
  kivo::register_all_commands(commands);
  for (const auto& [command, args] : {std::pair<const char*, kivo::Json>{"patcher_get_games", kivo::Json::object()},
                                      {"download_game", {{"gameId", "brakka"}, {"downloadUrl", nullptr}}}}) {
    auto reply = commands.call_and_wait(command, args);
    if (reply.kind != kivo::CommandReply::Kind::Value)
      return failed(std::string(command) + ": " + (reply.error ? reply.error->message() : reply.text));
  }
  return timed_launch(core, std::nullopt);
}

constexpr auto kWindowLimit = std::chrono::seconds(120);

int play(const fs::path& folder, const std::string& title) {
  SignedInCore core;
  if (auto error = core.start(); !error.empty()) return failed(error);
  WindowWatch watch(title);
  if (!watch.ok()) return failed("no X display");
  const auto start = Clock::now();
  if (auto error = core.launch(folder); !error.empty()) return failed(error);
  const Window window = watch.wait_mapped(kWindowLimit);
  if (!window) return failed("the game's window did not appear");
  std::fprintf(stderr, "%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  watch.close(window);
  core.wait_for_end();
  return 0;
}

int wine_window(const std::string& program, const std::string& title) {
  WindowWatch watch(title);
  if (!watch.ok()) return failed("no X display");
  const auto start = Clock::now();
  const char* wine = std::getenv("WINE") ? std::getenv("WINE") : "wine";
  char* args[] = {const_cast<char*>(wine), const_cast<char*>(program.c_str()), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, wine, nullptr, nullptr, args, environ);
  if (rc != 0) return failed(std::string("wine did not start: ") + std::strerror(rc));
  const Window window = watch.wait_mapped(kWindowLimit);
  if (!window) return failed("the window did not appear");
  std::fprintf(stderr, "%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  watch.close(window);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}

int wine_by_hand(const fs::path& folder) {
  const int output = capture_standard_output();
  FirstLineWatch watch(output);
  const auto start = Clock::now();
  const char* wine = std::getenv("WINE") ? std::getenv("WINE") : "wine";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, output);
  posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  char* args[] = {const_cast<char*>(wine), const_cast<char*>("Brakka.exe"), nullptr};
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, wine, &actions, nullptr, args, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return failed(std::string("wine did not start: ") + std::strerror(rc));
  const double seconds = watch.seconds_since(start);
  if (seconds < 0) return failed("wine wrote nothing");
  drain(output);
  std::fprintf(stderr, "%.6f\n", seconds);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "play") return play(fs::absolute(argv[2]), argv[3]);
  if (argc == 4 && std::string(argv[1]) == "wine-window") return wine_window(argv[2], argv[3]);
  if (argc != 3)
    return failed("usage: kivo-bench-launch install|launch|wine FOLDER | install-then-play SERVICE | play FOLDER TITLE | "
                  "wine-window PROGRAM TITLE");
  const std::string step = argv[1];
  const fs::path folder = fs::absolute(argv[2]);
  if (step == "install") {
    auto written = kivo::devservice::write_demo_game(folder);
    return written ? 0 : failed(written.error().message());
  }
  if (step == "launch") return launch(folder);
  if (step == "install-then-play") return install_then_play(folder);
  if (step == "wine") return wine_by_hand(folder);
  return failed("unknown step " + step);
}
