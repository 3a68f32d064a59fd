#pragma once
#include <memory>

#include "app/deployment.hpp"
#include "core/event_sink.hpp"
#include "common/task_pool.hpp"
#include "common/tuning.hpp"
#include "platform/data_protector.hpp"
#include "platform/disk_space.hpp"
#include "platform/folders.hpp"
#include "platform/opener.hpp"
#include "platform/registry.hpp"
#include "platform/window_control.hpp"

namespace kivo {

class AuthState;
class PatcherState;
class ProcessSupervisor;
class DiscordRpcManager;
class SettingsState;
class HttpClient;
class GameStarter;
class NetworkState;
class PlayTimeLog;

// The application handle: the managed objects every command works with, the platform facilities and
// the event channel. One per process (tests make their own). Members are created by start_core in the
// fixed order and live until the process ends; each managed object guards its own state.
struct AppContext {
  Deployment deploy;
  Tuning tuning;

  // Platform facilities.
  Folders folders;
  std::shared_ptr<DiskSpaceQuery> disk;
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Registry> registry;
  std::shared_ptr<DataProtector> protector;
  std::shared_ptr<WindowControl> window;
  std::shared_ptr<GameStarter> game_starter;
  std::shared_ptr<EventSink> events;

  // Managed objects.
  std::shared_ptr<ProcessSupervisor> supervisor;
  std::shared_ptr<DiscordRpcManager> rpc;
  std::shared_ptr<AuthState> auth;
  std::shared_ptr<PatcherState> patcher;
  std::shared_ptr<SettingsState> settings;
  std::shared_ptr<HttpClient> http;             // shared client: accounts, catalogue
  std::shared_ptr<HttpClient> download_client;  // packages and per-file downloads
  std::shared_ptr<NetworkState> network;        // offline, metered
  std::shared_ptr<PlayTimeLog> play_time;       // run times added up per game

  // Declared last so that they are destroyed first, while everything their tasks use still exists.
  std::unique_ptr<TaskPool> blocking_pool = std::make_unique<TaskPool>();  // long file work
  std::unique_ptr<TaskPool> async_pool = std::make_unique<TaskPool>();     // asynchronous commands
};

}  // namespace kivo
