/*
 * Runs a session bus and a keyring daemon as background processes and drives them with
 * command-line tools through the shell. The bus comes first, since every later command finds the
 * daemon through the bus's address. Readiness is judged from outside, by asking the bus whether
 * org.freedesktop.secrets has an owner. The two process ids carry the state: zero means that the
 * process did not start, and the destructor then sends it no signal.
 */
#include "support/keyring_peer.hpp"

#include <signal.h>

#include <fmt/format.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "support/test_app.hpp"

namespace kivo::testing {

KeyringPeer::KeyringPeer(const std::filesystem::path& folder, std::string password)
    : folder_(folder), password_(std::move(password)) {
  std::filesystem::create_directories(folder_ / "run");
  auto run = run_shell(fmt::format("dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:path='{}'",
                                   (folder_ / "bus").string()));
  // The bus prints its address on the first line and its process id on the second. When it fails
  // to start there is nothing to read, bus_ stays 0 and no daemon is started.
  std::istringstream lines(run.out);
  std::getline(lines, address_);
  lines >> bus_;
  if (bus_ > 0) start_daemon();
}

KeyringPeer::~KeyringPeer() {
  // A process stopped by pause() acts on SIGTERM only once it is continued, hence SIGCONT first.
  if (daemon_ > 0) {
    ::kill(daemon_, SIGCONT);
    ::kill(daemon_, SIGTERM);
  }
  if (bus_ > 0) ::kill(bus_, SIGTERM);
}

std::string KeyringPeer::env() const { return fmt::format("DBUS_SESSION_BUS_ADDRESS='{}' ", address_); }

ShellRun KeyringPeer::on_bus(const std::string& command) const {
  return run_shell(fmt::format("env HOME='{0}' XDG_DATA_HOME='{0}/data' XDG_RUNTIME_DIR='{0}/run' {1}{2}",
                               folder_.string(), env(), command));
}

void KeyringPeer::start_daemon() {
  write_text(folder_ / "password", password_);
  auto run = on_bus(fmt::format("gnome-keyring-daemon --foreground --unlock --components=secrets "
                                "--control-directory='{0}/run/keyring' < '{0}/password' >> '{0}/daemon.log' 2>&1 & echo $!",
                                folder_.string()));
  // The shell prints the background job's process id. The daemon's own output goes to the log, so
  // it does not hold run_shell's pipe open and the call returns at once.
  daemon_ = std::atoi(run.out.c_str());
  // A daemon that never takes its name counts as not started.
  if (!wait_for_service(true)) daemon_ = 0;
}

bool KeyringPeer::wait_for_service(bool owned) const {
  const std::string asked =
      "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets";
  // gdbus prints "(true,)" or "(false,)". A call that fails prints neither on standard output, so
  // it counts as not yet and is asked again.
  const char* answer = owned ? "true" : "false";
  // 200 tries with 25 ms between them make at least 5 seconds, plus the time the gdbus calls take.
  for (int i = 0; i < 200; ++i) {
    if (on_bus(asked).out.find(answer) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  return false;
}

void KeyringPeer::lock() {
  on_bus("gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets "
         "--method org.freedesktop.Secret.Service.Lock \"['/org/freedesktop/secrets/collection/login']\" >/dev/null");
}

void KeyringPeer::restart() {
  ::kill(daemon_, SIGCONT);
  ::kill(daemon_, SIGTERM);
  // The old daemon must have given up the name first, or start_daemon() could take its name for
  // the new daemon's and return too early.
  wait_for_service(false);
  start_daemon();
}

void KeyringPeer::pause() { ::kill(daemon_, SIGSTOP); }
void KeyringPeer::resume() { ::kill(daemon_, SIGCONT); }

void KeyringPeer::show_prompts_on(const std::string& display) {
  on_bus("dbus-update-activation-environment DISPLAY=" + display);
}

std::string KeyringPeer::launcher_item() const {
  // The timeout ends a lookup that gets no answer, as after pause(); the result is then empty, as
  // for a missing item.
  return on_bus("timeout 10 secret-tool lookup application com.kivo.client 2>/dev/null").out;
}

}  // namespace kivo::testing
