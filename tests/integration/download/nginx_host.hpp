#pragma once
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/spawned_program.hpp"

namespace kivo::testing {

// A real package host: nginx serving `root`, everything it writes kept inside `work`. "/fast/NAME"
// serves root/NAME at full speed, "/slow/NAME" at `slow_rate` per connection (an nginx size such as
// "2m"). The access log holds one line per request: "URI RANGE BODY-BYTES-SENT".
class NginxHost {
 public:
  struct Options {
    std::string slow_rate = "2m";
    std::string address = "127.0.0.1";
    uint16_t port = 0;                // 0: a free loopback port
    std::vector<std::string> prefix;  // runs nginx through it (a network namespace's command)
    bool tls_http2 = false;           // HTTPS with HTTP/2 offered, on a certificate of its own (cert.pem)
  };
  static bool available();
  NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, const std::string& slow_rate = "2m");
  NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, Options options);
  ~NginxHost();
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  bool started() const { return program_ != nullptr && program_->running(); }
  // Stops it (its open connections end), and starts it again on the same port.
  void stop();
  void start();
  std::string url(const std::string& path) const;
  std::filesystem::path certificate() const { return work_ / "cert.pem"; }
  // The Range values of the logged requests (for `path` only, when given; "-" when none), in log order.
  std::vector<std::string> logged_ranges(std::string_view path = {}) const;
  // Body bytes sent, summed over every logged request: what the host served.
  uint64_t served_bytes() const;

 private:
  std::filesystem::path work_;
  Options options_;
  std::unique_ptr<SpawnedProgram> program_;
};

}  // namespace kivo::testing
