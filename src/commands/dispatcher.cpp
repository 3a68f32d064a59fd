/*
 * Finds a command by name, checks its JSON arguments against the command's specs and runs its
 * handler on the calling thread or on the async pool. The path through call() is table lookup,
 * decode(), handler, then CommandReply::of() for the handler's result; a failure before the
 * handler becomes a Rejected reply. Handlers read their arguments through CommandArgs, whose
 * getters count on decode() having checked them. The table has no lock and pool tasks hold
 * references into it, so registration must be finished before calls begin.
 */
#include "commands/dispatcher.hpp"

#include <fmt/format.h>

#include <future>

#include "app/app_context.hpp"

namespace kivo {
namespace {

// The words complete "expected ..." in a refusal: the number 5 sent as `gameId` gives "invalid
// type: number, expected a string".
const char* type_name(ArgType type) {
  switch (type) {
    case ArgType::String: return "a string";
    case ArgType::Boolean: return "a boolean";
    case ArgType::Object: return "an object";
  }
  return "a value";
}

bool has_type(const Json& value, ArgType type) {
  switch (type) {
    case ArgType::String: return value.is_string();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::Object: return value.is_object();
  }
  return false;
}

// Tests the context's pointer for each object. State stands for app.settings, and App always
// passes because the context itself is at hand.
bool available(const AppContext& app, Managed object) {
  switch (object) {
    case Managed::Http: return app.http != nullptr;
    case Managed::DownloadClient: return app.download_client != nullptr;
    case Managed::Auth: return app.auth != nullptr;
    case Managed::Patcher: return app.patcher != nullptr;
    case Managed::Supervisor: return app.supervisor != nullptr;
    case Managed::Rpc: return app.rpc != nullptr;
    case Managed::State: return app.settings != nullptr;
    case Managed::App: return true;
  }
  return false;
}

}  // namespace

// at() throws on a missing key and get() on a wrong type, so a handler may use this only for an
// argument declared as a required string.
std::string CommandArgs::str(std::string_view name) const { return raw_.at(std::string(name)).get<std::string>(); }

std::optional<std::string> CommandArgs::opt_str(std::string_view name) const {
  const Json* v = opt(name);
  return v ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

bool CommandArgs::boolean(std::string_view name) const { return raw_.at(std::string(name)).get<bool>(); }

std::optional<bool> CommandArgs::opt_bool(std::string_view name) const {
  const Json* v = opt(name);
  return v ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

const Json* CommandArgs::opt(std::string_view name) const {
  auto it = raw_.find(std::string(name));
  if (it == raw_.end() || it->is_null()) return nullptr;
  return &*it;
}

CommandReply CommandReply::of(Result<Json> result) {
  CommandReply reply;
  if (result) {
    reply.value = with_valid_utf8(std::move(*result));
  } else {
    reply.kind = Kind::Error;
    reply.value = with_valid_utf8(result.error().to_json());
    // Moved last, because to_json() above still reads the error.
    reply.error = std::move(result.error());
  }
  return reply;
}

CommandReply CommandReply::rejected(std::string text) {
  CommandReply reply;
  reply.kind = Kind::Rejected;
  reply.text = std::move(text);
  return reply;
}

void Dispatcher::add(CommandSpec spec) {
  // The table key and the stored spec both need the name, so it is copied before the spec is
  // moved. Adding a name again replaces the earlier spec.
  auto name = spec.name;
  table_.insert_or_assign(std::move(name), std::move(spec));
}

// Stops at the first problem. Keys that no ArgSpec names are not refused; they stay in the raw
// JSON.
std::expected<CommandArgs, std::string> Dispatcher::decode(const CommandSpec& spec, const Json& args) const {
  auto refuse = [&](const std::string& arg, std::string_view problem) {
    return std::unexpected(fmt::format("invalid args `{}` for command `{}`: {}", arg, spec.name, problem));
  };
  if (!args.is_object())
    return std::unexpected(fmt::format("invalid args for command `{}`: expected a JSON object", spec.name));
  CommandArgs decoded(args);
  for (const auto& arg : spec.args) {
    auto it = args.find(arg.name);
    bool absent = it == args.end() || it->is_null();
    // Null counts as absent: a null `downloadUrl` is skipped, while a null `gameId` is refused as
    // a missing required key.
    if (absent) {
      if (arg.required) return refuse(arg.name, fmt::format("command {} missing required key {}", spec.name, arg.name));
      continue;
    }
    if (!has_type(*it, arg.type))
      return refuse(arg.name, fmt::format("invalid type: {}, expected {}", it->type_name(), type_name(arg.type)));
    if (!arg.decode) continue;
    auto record = arg.decode(*it);
    if (!record) return refuse(arg.name, record.error());
    decoded.records_.insert_or_assign(arg.name, std::move(*record));
  }
  for (auto object : spec.objects)
    if (!available(app_, object))
      return std::unexpected(
          fmt::format("state not managed for command `{}`: a managed object it needs is missing", spec.name));
  return decoded;
}

void Dispatcher::call(std::string_view name, const Json& args, std::function<void(CommandReply)> reply) {
  auto it = table_.find(name);
  if (it == table_.end()) return reply(CommandReply::rejected(fmt::format("command {} not found", name)));
  const CommandSpec& spec = it->second;
  auto decoded = decode(spec, args);
  if (!decoded) return reply(CommandReply::rejected(std::move(decoded.error())));
  if (spec.mode == RunMode::Sync) return reply(CommandReply::of(spec.handler(app_, *decoded)));
  // The caller's frame may be gone when the task runs, so the arguments and the reply move into
  // it. The spec is held by reference: map entries stay in place when others are added, but the
  // dispatcher must outlive its queued tasks.
  app_.async_pool->submit([this, &spec, args = std::move(*decoded), reply = std::move(reply)] {
    reply(CommandReply::of(spec.handler(app_, args)));
  });
}

// A sync command or a rejection fills the promise before get() is reached; an async command blocks
// the calling thread until the pool has run it.
CommandReply Dispatcher::call_and_wait(std::string_view name, const Json& args) {
  std::promise<CommandReply> done;
  auto future = done.get_future();
  call(name, args, [&done](CommandReply r) { done.set_value(std::move(r)); });
  return future.get();
}

// Sorted by name, as the map is. The pointers lead into the table and stay valid only as long as
// the dispatcher does.
std::vector<const CommandSpec*> Dispatcher::commands() const {
  std::vector<const CommandSpec*> out;
  for (const auto& [_, spec] : table_) out.push_back(&spec);
  return out;
}

}  // namespace kivo
