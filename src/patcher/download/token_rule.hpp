#pragma once
#include <string_view>

#include "app/deployment.hpp"

namespace kivo {

// Whether the session token may travel with a request for `url`: never to the public package hosts
// (the two download hosts and the three code-hosting hosts). A host is matched as "://host/" in the
// lower-cased URL, so the same host written with a port or user information does receive the token.
bool may_send_token(std::string_view url, const Deployment& deploy);

}  // namespace kivo
