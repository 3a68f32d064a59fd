#include "patcher/download/token_rule.hpp"

#include <string>

#include "common/text.hpp"

namespace kivo {

bool may_send_token(std::string_view url, const Deployment& deploy) {
  const std::string lowered = to_lower_ascii(url);
  auto matches = [&](const std::string& host) {
    // An unset host must not become ":///", which would match every "file:///" URL.
    return !host.empty() && lowered.find("://" + to_lower_ascii(host) + "/") != std::string::npos;
  };
  for (const auto& host : deploy.download_hosts)
    if (matches(host)) return false;
  for (const auto& host : deploy.code_hosts)
    if (matches(host)) return false;
  return true;
}

}  // namespace kivo
