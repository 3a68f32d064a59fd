#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kivo::testing {

// A real package host: nginx on a free 127.0.0.1 port serving `root`, everything it writes kept inside
// `work`. "/fast/NAME" serves root/NAME at full speed, "/slow/NAME" at `slow_rate` per connection
// (an nginx size such as "2m"). The access log holds one line per request: "URI RANGE".
class NginxHost {
 public:
  static bool available();
  NginxHost(const std::filesystem::path& work, const std::filesystem::path& root, const std::string& slow_rate = "2m");
  ~NginxHost();
  NginxHost(const NginxHost&) = delete;
  NginxHost& operator=(const NginxHost&) = delete;

  bool started() const { return pid_ > 0; }
  std::string url(const std::string& path) const;
  // The Range values of the logged requests ("-" when none), in log order.
  std::vector<std::string> logged_ranges() const;

 private:
  std::filesystem::path work_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace kivo::testing
