#pragma once
#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo::testing {

// One of Debian's proxies on a free 127.0.0.1 port for one test, stopped at the end: tinyproxy (HTTP,
// CONNECT for https) or microsocks (SOCKS5). `log()` holds what it carried: tinyproxy writes a "CONNECT
// HOST:PORT" request line for each tunnel, microsocks "connected to HOST:PORT".
class ProxyPeer {
 public:
  enum class Kind { Http, Socks5 };
  // A refusing proxy answers but lets nothing through: tinyproxy admits no client (its CONNECT answers
  // 403), microsocks wants a user name and password the launcher does not have.
  ProxyPeer(Kind kind, const std::filesystem::path& folder, bool refusing = false);
  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  bool started() const { return pid_ > 0; }
  uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT", or "socks5h://127.0.0.1:PORT" (the proxy resolves host names).
  std::string url() const;
  std::string log() const;

 private:
  Kind kind_;
  std::filesystem::path folder_;
  uint16_t port_ = 0;
  int pid_ = -1;
};

}  // namespace kivo::testing
