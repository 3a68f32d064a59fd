#pragma once
#include <optional>

#include "reply.hpp"
#include "service_state.hpp"

namespace httplib {
struct Request;
}

namespace kivo::devservice {

// The service's normal answer to a request (no faults applied). `ignore_range` makes file answers whole.
Reply route(const ServiceState& state, const httplib::Request& req, bool ignore_range);

// Account API answers.
Reply sign_in_reply(const ServiceState& state, const httplib::Request& req);
Reply register_reply(const ServiceState& state, const httplib::Request& req);
Reply session_reply(const ServiceState& state, const httplib::Request& req);

enum class BearerCheck { Absent, Valid, Refused };
// Absent without an Authorization header; Valid for "Bearer <token>" of a live token of an existing
// account; Refused for anything else.
BearerCheck check_bearer(const ServiceState& state, const httplib::Request& req, std::optional<Account>* account = nullptr);

}  // namespace kivo::devservice
