#pragma once
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_context.hpp"
#include "core/launcher_error.hpp"
#include "common/json.hpp"

namespace kivo {

enum class RunMode { Sync, Async };
enum class ArgType { String, Boolean, Object };
// The managed objects a handler receives (by the names the command table uses).
enum class Managed { Http, DownloadClient, Auth, Patcher, Supervisor, Rpc, State, App };

struct ArgSpec {
  std::string name;  // camelCase, as the page sends it
  ArgType type;
  bool required;
};

// A command's arguments, already checked against its ArgSpecs: required ones are present with the right
// type, optional ones are absent, null or of the right type. Null and absent read the same.
class CommandArgs {
 public:
  explicit CommandArgs(const Json& raw) : raw_(raw) {}
  std::string str(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> opt_bool(std::string_view name) const;
  const Json& object(std::string_view name) const;
  const Json* opt(std::string_view name) const;  // nullptr when absent or null

 private:
  const Json& raw_;
};

using CommandHandler = std::function<Result<Json>(AppContext&, const CommandArgs&)>;

struct CommandSpec {
  std::string name;
  RunMode mode;
  std::vector<Managed> objects;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

// One command's reply: a JSON value, a LauncherError, or the plain text the dispatcher itself sends for
// an unknown command or bad arguments (the handler did not run then).
struct CommandReply {
  enum class Kind { Value, Error, Rejected };
  Kind kind = Kind::Value;
  Json value;
  std::optional<LauncherError> error;
  std::string text;

  static CommandReply of(Result<Json> result);
  static CommandReply rejected(std::string text);
};

// Maps command names to handlers. Thread contract: add() before the first call; call() from any thread.
// Sync commands run on the calling thread and reply before call() returns; async commands run on the
// context's asynchronous pool and reply when they end.
class Dispatcher {
 public:
  explicit Dispatcher(AppContext& app) : app_(app) {}
  void add(CommandSpec spec);
  void call(std::string_view name, const Json& args, std::function<void(CommandReply)> reply);
  CommandReply call_and_wait(std::string_view name, const Json& args);
  std::vector<const CommandSpec*> commands() const;
  AppContext& app() { return app_; }

 private:
  std::optional<std::string> check(const CommandSpec& spec, const Json& args) const;

  AppContext& app_;
  std::map<std::string, CommandSpec, std::less<>> table_;
};

// Every command of the launcher, each registered by its area.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace kivo
