#include "support/proxy_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

bool accepts_connections(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = loopback(port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

uint16_t closed_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto addr = loopback(0);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

ProxyPeer::ProxyPeer(Kind kind, const std::filesystem::path& folder, bool refusing)
    : kind_(kind), folder_(folder), port_(closed_loopback_port()) {
  std::filesystem::create_directories(folder_);
  const auto log = (folder_ / "proxy.log").string();
  std::string command;
  if (kind_ == Kind::Http) {
    // Without ConnectPort lines tinyproxy tunnels to any port; an Allow line for another address admits
    // no one from 127.0.0.1.
    write_text(folder_ / "tinyproxy.conf", fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
                                                       "Allow {}\nLogLevel Connect\n",
                                                       port_, refusing ? "192.0.2.1" : "127.0.0.1"));
    command = fmt::format("tinyproxy -d -c '{}'", (folder_ / "tinyproxy.conf").string());
  } else {
    command = fmt::format("microsocks -i 127.0.0.1 -p {}{}", port_, refusing ? " -u kivo-proxy -P not-yours" : "");
  }
  auto run = run_shell(fmt::format("{} > '{}' 2>&1 & echo $!", command, log));
  pid_ = std::atoi(run.out.c_str());
  for (int i = 0; i < 200 && pid_ > 0 && !accepts_connections(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (pid_ > 0 && !accepts_connections(port_)) {
    ::kill(pid_, SIGTERM);
    pid_ = -1;
  }
}

ProxyPeer::~ProxyPeer() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::string ProxyPeer::url() const {
  return fmt::format("{}://127.0.0.1:{}", kind_ == Kind::Http ? "http" : "socks5h", port_);
}

std::string ProxyPeer::log() const { return read_text(folder_ / "proxy.log"); }

}  // namespace kivo::testing
