#pragma once
#include <any>
#include <expected>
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

// Turns a structured argument into the record its handler takes. A failure's text goes into the
// dispatcher's refusal, and the handler does not run.
using ArgDecoder = std::function<std::expected<std::any, std::string>(const Json&)>;

// The decoder of a record type from its reader.
template <class T>
ArgDecoder record_decoder(Result<T> (*read)(const Json&)) {
  return [read](const Json& value) -> std::expected<std::any, std::string> {
    auto record = read(value);
    if (!record) return std::unexpected(record.error().message());
    return std::any(std::move(*record));
  };
}

struct ArgSpec {
  std::string name;  // camelCase, as the page sends it
  ArgType type;
  bool required;
  ArgDecoder decode = nullptr;  // structured arguments: their record type's decoder
};

// A command's arguments, already checked against its ArgSpecs: required ones are present with the right
// type, optional ones are absent, null or of the right type. Null and absent read the same. Structured
// arguments are there as their decoded records.
class CommandArgs {
 public:
  explicit CommandArgs(Json raw) : raw_(std::move(raw)) {}
  std::string str(std::string_view name) const;
  std::optional<std::string> opt_str(std::string_view name) const;
  bool boolean(std::string_view name) const;
  std::optional<bool> opt_bool(std::string_view name) const;
  const Json* opt(std::string_view name) const;  // nullptr when absent or null
  // The decoded record of a required structured argument.
  template <class T>
  const T& record(std::string_view name) const {
    return std::any_cast<const T&>(records_.find(name)->second);
  }

 private:
  friend class Dispatcher;
  Json raw_;
  std::map<std::string, std::any, std::less<>> records_;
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
  // The arguments checked and decoded, or the refusal's text.
  std::expected<CommandArgs, std::string> decode(const CommandSpec& spec, const Json& args) const;

  AppContext& app_;
  std::map<std::string, CommandSpec, std::less<>> table_;
};

// Every command of the launcher, each registered by its area.
void register_all_commands(Dispatcher& dispatcher);

}  // namespace kivo
