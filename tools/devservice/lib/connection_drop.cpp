#include "connection_drop.hpp"

#include <sys/socket.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <httplib.h>

namespace kivo::devservice {
namespace {

// The port of an address column of /proc/net/tcp ("0100007F:1F90", the port in hexadecimal).
int port_of(const std::string& address) {
  auto colon = address.rfind(':');
  return colon == std::string::npos ? -1 : static_cast<int>(std::strtol(address.c_str() + colon + 1, nullptr, 16));
}

// The inode of the open TCP socket with these two ports, read from the kernel's socket tables.
std::optional<std::string> socket_inode(int local_port, int remote_port) {
  for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the column names
    while (std::getline(in, line)) {
      std::istringstream columns(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      columns >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // A closed socket that lingers in TIME_WAIT has no inode.
      if (inode != "0" && port_of(local) == local_port && port_of(remote) == remote_port) return inode;
    }
  }
  return std::nullopt;
}

}  // namespace

// The socket is recognised by the link name of its descriptor alone: probing the other descriptors with
// socket calls would race with threads of the same process (a test's own client) closing and reusing
// them. The one shut down is this request's, which its worker thread keeps open until the handler returns.
void drop_connection(const httplib::Request& req) {
  auto inode = socket_inode(req.local_port, req.remote_port);
  if (!inode) return;
  const std::string link = "socket:[" + *inode + "]";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == link) {
      ::shutdown(std::atoi(entry.path().filename().c_str()), SHUT_RDWR);
      return;
    }
  }
}

}  // namespace kivo::devservice
