/*
 * Starts one of two proxy programs in the background on a port found beforehand, with its output
 * in proxy.log. The constructor returns once the port accepts connections or the wait runs out, so
 * a caller checks started() before using url(). The process id decides both what started() says
 * and whether the destructor has anything to end.
 */
#include "support/proxy_peer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "support/loopback_port.hpp"
#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {

ProxyPeer::ProxyPeer(Kind kind, const std::filesystem::path& folder, bool refusing)
    : kind_(kind), folder_(folder), port_(free_loopback_port()) {
  std::filesystem::create_directories(folder_);
  const auto log = (folder_ / "proxy.log").string();
  std::string command;
  if (kind_ == Kind::Http) {
    // Without ConnectPort lines tinyproxy tunnels to any port; an Allow line for another address admits
    // no one from 127.0.0.1.
    write_text(folder_ / "tinyproxy.conf", fmt::format("Port {}\nListen 127.0.0.1\nTimeout 30\nMaxClients 32\n"
                                                       "Allow {}\nLogLevel Connect\n",
                                                       port_, refusing ? "192.0.2.1" : "127.0.0.1"));
    // With -d tinyproxy stays in the foreground, so the id the shell prints remains the proxy's
    // own.
    command = fmt::format("tinyproxy -d -c '{}'", (folder_ / "tinyproxy.conf").string());
  } else {
    command = fmt::format("microsocks -i 127.0.0.1 -p {}{}", port_, refusing ? " -u kivo-proxy -P not-yours" : "");
  }
  auto run = run_shell(fmt::format("{} > '{}' 2>&1 & echo $!", command, log));
  pid_ = std::atoi(run.out.c_str());
  // 200 tries, 25 ms apart, allow about 5 seconds for the port to open.
  for (int i = 0; i < 200 && pid_ > 0 && !accepts_connections(port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  if (pid_ > 0 && !accepts_connections(port_)) {
    ::kill(pid_, SIGTERM);
    // Marks the proxy as not started, and keeps the destructor from signalling an id that is no
    // longer this proxy's.
    pid_ = -1;
  }
}

ProxyPeer::~ProxyPeer() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

std::string ProxyPeer::url() const {
  // The scheme socks5h, unlike socks5, tells curl-style clients to leave host names to the proxy.
  return fmt::format("{}://127.0.0.1:{}", kind_ == Kind::Http ? "http" : "socks5h", port_);
}

std::string ProxyPeer::log() const { return read_text(folder_ / "proxy.log"); }

}  // namespace kivo::testing
