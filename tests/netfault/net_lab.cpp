/*
 * Drives a test network through one bash script: the constructor brings it up, the destructor
 * takes it down, and the commands between name the same folder.
 */
#include "net_lab.hpp"

#include <unistd.h>

#include <fmt/format.h>

#include "support/shell_command.hpp"

namespace kivo::testing {

std::string NetLab::script() { return KIVO_NETLAB_SCRIPT; }

bool NetLab::available() {
  return ::geteuid() == 0 &&
         run_shell("command -v ip && command -v nft && command -v vde_switch && command -v wirefilter").status == 0;
}

// A failed setup does not throw; up_ records it, and the destructor still runs "down".
NetLab::NetLab(const std::filesystem::path& dir, Link link) : dir_(dir) {
  std::filesystem::create_directories(dir_);
  up_ = run(fmt::format("up '{}' {} {} {}", dir_.string(), link.rate, link.delay_ms, link.loss_percent));
}

NetLab::~NetLab() { run(fmt::format("down '{}'", dir_.string())); }

// `command` is spliced in unquoted, so callers quote their own paths.
bool NetLab::run(const std::string& command) const {
  return run_shell(fmt::format("PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/bash '{}' {} >/dev/null 2>&1", script(), command))
             .status == 0;
}

void NetLab::partition(bool on) const { run(fmt::format("partition '{}' {}", dir_.string(), on ? "on" : "off")); }

void NetLab::reset_connections() const { run(fmt::format("reset '{}'", dir_.string())); }

uint64_t NetLab::arrived_bytes() const {
  // Bypasses run(), which discards the output needed here.
  auto counted = run_shell(fmt::format("PATH=/usr/sbin:/usr/bin:/sbin:/bin /bin/bash '{}' arrived '{}'", script(), dir_.string()));
  // A result of 0 can also mean that the script failed.
  return counted.status == 0 ? std::stoull(counted.out) : 0;
}

}  // namespace kivo::testing
