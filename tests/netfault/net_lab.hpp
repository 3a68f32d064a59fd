#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kivo::testing {

// The two-namespace network of netlab.sh for one test: a client and a package host (10.77.0.2) on a
// capped link, with partitions and resets on demand. Made on construction, removed on destruction.
class NetLab {
 public:
  struct Link {
    uint64_t rate = 8'000'000;  // bytes per second, so the link is never faster than the machine keeps up with
    uint32_t delay_ms = 2;      // each way
    double loss_percent = 0;
  };
  // Whether this machine can make one: root, and ip, nft, vde_switch and wirefilter installed.
  static bool available();
  NetLab(const std::filesystem::path& dir, Link link);
  ~NetLab();
  NetLab(const NetLab&) = delete;
  NetLab& operator=(const NetLab&) = delete;

  bool up() const { return up_; }
  void partition(bool on) const;
  void reset_connections() const;
  // TCP payload bytes that arrived at the client from the host: what the client paid for.
  uint64_t arrived_bytes() const;
  // Runs what follows it in the client's or the host's namespace.
  std::vector<std::string> client() const { return {"/bin/bash", script(), "client", dir_.string()}; }
  std::vector<std::string> host() const { return {"/bin/bash", script(), "host", dir_.string()}; }
  static std::string host_address() { return "10.77.0.2"; }

 private:
  static std::string script();
  bool run(const std::string& command) const;

  std::filesystem::path dir_;
  bool up_ = false;
};

}  // namespace kivo::testing
