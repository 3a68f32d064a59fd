#pragma once
// What the serve-page attack tests share: `kivoctl serve-page` running in the background as the test's
// user, and raw client connections to it (a browser's requests, and anything a browser would never send).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {

// The user another program of this machine runs as.
inline constexpr uid_t kOtherUser = 65534;

// A client connection to 127.0.0.1; closed when it goes.
class Connection {
 public:
  explicit Connection(int port);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool connected() const { return connected_; }
  // False once the server no longer takes bytes (it answered and closed).
  bool send(std::string_view bytes);
  // What arrives within `limit`, until the server closes or `enough` bytes came.
  std::string receive(std::chrono::milliseconds limit, size_t enough = SIZE_MAX);
  bool closed() const { return closed_; }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_ = false;
};

// A bridge call as the page makes it, with the Host a browser sends.
std::string call_request(int port, const std::string& token, const std::string& body, const std::string& extra_headers = "");

// serve-page running in the background as the test's user, with a fake browser opener on its PATH and a
// small page of its own in `scratch`/page. `prefix` goes in front of kivoctl on its command line (a
// resource limit, a namespace).
class ServePage {
 public:
  ServePage(const TempDir& scratch, const std::filesystem::path& deploy, const std::string& args,
            const std::string& prefix = "");
  ~ServePage();
  ServePage(const ServePage&) = delete;
  ServePage& operator=(const ServePage&) = delete;
  // Ends it with SIGINT; false when it had to be killed.
  bool stop();
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  long rss_kib() const;  // resident memory in KiB
  // A call with the token; the whole response.
  std::string call(const Json& message);
  // A GET of `target` exactly as written, with the Host a browser sends; the whole response.
  std::string get(const std::string& target, const std::string& extra_headers = "");

 private:
  pid_t pid_ = 0;
  std::string url_, token_;
  int port_ = 0;
};

bool contains(const std::string& text, const std::string& part);

}  // namespace kivo::testing
