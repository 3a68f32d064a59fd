#pragma once

namespace httplib {
struct Request;
}

namespace kivo::devservice {

// Shuts down the TCP connection `req` arrived on, so the client sees the connection end without any
// answer. The library does not hand out its sockets, so the socket is found by its two port numbers.
void drop_connection(const httplib::Request& req);

}  // namespace kivo::devservice
