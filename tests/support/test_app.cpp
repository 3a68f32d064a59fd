#include "support/test_app.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <span>
#include <sstream>

#include "patcher/verify/sha256.hpp"
#include "platform/game_starter.hpp"

namespace kivo::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  auto pattern = (fs::temp_directory_path() / "kivo-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, hence the writable string.
  char* made = ::mkdtemp(pattern.data());
  if (!made) throw std::runtime_error("mkdtemp failed");
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

TestEnvironment::TestEnvironment(const fs::path& root) {
  vars_["HOME"] = (root / "home").string();
  vars_["XDG_CONFIG_HOME"] = (root / "config").string();
  vars_["XDG_DATA_HOME"] = (root / "data").string();
  vars_["XDG_CACHE_HOME"] = (root / "cache").string();
  vars_["XDG_RUNTIME_DIR"] = (root / "run").string();
  vars_["WINEPREFIX"] = (root / "wine").string();
  fs::create_directories(root / "home");
}

EnvLookup TestEnvironment::lookup() const {
  // The lookup owns a copy of the variables, so a later set or unset reaches only lookups made
  // after it, in practice the next start.
  return [vars = vars_](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

namespace {

// The launcher's own starter, except that nothing is prepared beforehand: every install would otherwise
// prepare a Wine prefix alongside (wineboot, seconds of work) for its Windows-named game. The tests of
// that preparation hand over PosixGameStarter itself.
class StartOnlyGameStarter final : public GameStarter {
 public:
  explicit StartOnlyGameStarter(EnvLookup env) : starter_(std::move(env)) {}
  std::expected<std::unique_ptr<GameProcess>, std::string> start(const GameStartRequest& request) override {
    return starter_.start(request);
  }
  GameWrappers installed_wrappers() const override { return starter_.installed_wrappers(); }
  std::optional<std::string> sandbox_unavailable(bool network) const override {
    return starter_.sandbox_unavailable(network);
  }

 private:
  PosixGameStarter starter_;
};

}  // namespace

void TestApp::start(const std::function<void(CoreOptions&)>& tweak) {
  CoreOptions options;
  options.env = env.lookup();
  options.game_starter = std::make_shared<StartOnlyGameStarter>(options.env);
  options.events = events;
  options.publish_idle_presence = false;
  options.deploy = Deployment::compiled_in();
  options.tuning.delay_scale = 0.01;
  if (tweak) tweak(options);
  auto started = start_core(std::move(options));
  if (!started) throw std::runtime_error(started.error().message());
  app = std::move(*started);
  dispatcher = std::make_unique<Dispatcher>(*app);
  register_all_commands(*dispatcher);
}

CommandReply TestApp::call(const std::string& command, const Json& args) {
  return dispatcher->call_and_wait(command, args);
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << text;
}

size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (auto at = text.find(part); !part.empty() && at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string sha256_of(const std::string& text) {
  Sha256 digest;
  digest.update(std::as_bytes(std::span(text.data(), text.size())));
  return digest.finish_hex();
}

std::map<std::string, std::string> files_of(const fs::path& folder, bool with_record) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_regular_file() && (with_record || it->path() != install_record_file(folder)))
      files[fs::relative(it->path(), folder).string()] = read_text(it->path());
  return files;
}

Manifest catalogue_of(const std::vector<std::pair<std::string, std::string>>& games, const std::string& version) {
  Manifest catalogue;
  for (const auto& [id, exe] : games) {
    GameManifest game;
    game.id = id;
    game.name = id;
    game.version = version;
    game.exe_path = exe;
    catalogue.games.push_back(std::move(game));
  }
  return catalogue;
}

GameLayout brakka_layout(const std::string& exe) {
  GameManifest game;
  game.id = "brakka";
  game.exe_path = exe;
  return game_layout(game);
}

GameLookup brakka_lookup(const std::string& exe) { return {brakka_layout(exe), {}}; }

}  // namespace kivo::testing
