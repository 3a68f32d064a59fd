/*
 * Gives each address its own header list, so the token is decided host by host. Leaving a host
 * only sets a flag: indexes stay valid for the whole download, and pick passes over the flagged
 * ones.
 */
#include "patcher/download/package_hosts.hpp"

#include "patcher/download/token_rule.hpp"

namespace kivo {

PackageHosts::PackageHosts(const std::string& url, const std::vector<std::string>& mirrors, const std::string* token,
                           const Deployment& deploy) {
  auto add = [&](const std::string& address) {
    Host host{address, {{"Accept-Encoding", "identity"}}};
    if (token && may_send_token(address, deploy)) host.headers.emplace_back("Authorization", "Bearer " + *token);
    hosts_.push_back(std::move(host));
  };
  add(url);
  for (const auto& mirror : mirrors)
    if (mirror != url) add(mirror);
}

size_t PackageHosts::usable_count() const {
  size_t count = 0;
  for (const auto& host : hosts_) count += host.left ? 0 : 1;
  return count;
}

// `active` is indexed like hosts_, left hosts included: with counts 2, 0, 0 and host 1 left, host
// 2 is picked.
size_t PackageHosts::pick(const std::vector<size_t>& active) const {
  size_t best = hosts_.size();
  for (size_t i = 0; i < hosts_.size(); ++i) {
    if (hosts_[i].left) continue;
    if (best == hosts_.size() || active[i] < active[best]) best = i;
  }
  return best;
}

// False as well for a host that was left before.
bool PackageHosts::leave(size_t host) {
  if (hosts_[host].left || usable_count() <= 1) return false;
  hosts_[host].left = true;
  return true;
}

}  // namespace kivo
