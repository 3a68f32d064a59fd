#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "app/deployment.hpp"
#include "net/http_client.hpp"

namespace kivo {

// The hosts one download fetches from: the request's URL first, then its mirrors, each serving the same
// bytes. A host that refuses, stalls or sends short bodies is left for the rest of the download while
// another one remains; the last one is never left, so its failures count as a single host's do.
// Not thread-safe: the thread that runs the download owns it.
class PackageHosts {
 public:
  PackageHosts(const std::string& url, const std::vector<std::string>& mirrors, const std::string* token,
               const Deployment& deploy);

  size_t size() const { return hosts_.size(); }
  const std::string& url(size_t host) const { return hosts_[host].url; }
  // What every request to that host carries: the token where the token host rule allows it, and a
  // request for the package as it is (no compression a server might otherwise apply).
  const HttpHeaders& headers(size_t host) const { return hosts_[host].headers; }

  bool usable(size_t host) const { return !hosts_[host].left; }
  size_t usable_count() const;
  // The usable host with the fewest of `active` (transfers open to each host), the first on a tie.
  size_t pick(const std::vector<size_t>& active) const;
  // Leaves `host` for the rest of the download, unless it is the last usable one: false then.
  bool leave(size_t host);

 private:
  struct Host {
    std::string url;
    HttpHeaders headers;
    bool left = false;
  };
  std::vector<Host> hosts_;
};

}  // namespace kivo
