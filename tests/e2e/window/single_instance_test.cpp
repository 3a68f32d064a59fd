// The single-instance hand-over without a session bus, attacked by a second user of the machine: a
// lock and socket of theirs where a start looks for the running launcher, and a request of theirs to the
// running launcher. Also: the lock never goes to a shared temporary folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "gui/single_instance.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kOtherUser = 65534;

class Folder {
 public:
  Folder() {
    std::string pattern = (fs::temp_directory_path() / "kivo-instance-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~Folder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Runs `act` in a child process as the other user; its exit status.
int as_other_user(const std::function<int()>& act) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOtherUser) != 0 || ::setuid(kOtherUser) != 0) ::_exit(99);
    ::_exit(act());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A listening Unix socket that anyone may connect to, at `path`.
int listen_at(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::chmod(path.c_str(), 0777);
  ::listen(fd, 8);
  return fd;
}

TEST(SingleInstance, TheLockNeverGoesToASharedFolder) {
  Folder shared, data, theirs;
  ::chmod(shared.path().c_str(), 01777);
  ::setenv("XDG_RUNTIME_DIR", shared.path().c_str(), 1);
  ::setenv("XDG_DATA_HOME", data.path().c_str(), 1);
  std::string error;
  auto role = SocketSingleInstance::Role::Primary;
  {
    auto instance = SocketSingleInstance::claim(role, &error);
    ASSERT_TRUE(instance) << error;
    EXPECT_TRUE(fs::exists(data.path() / "com.kivo.client/com.kivo.client.lock"));
    EXPECT_TRUE(fs::is_empty(shared.path()));
  }
  // The local data folder is another user's: no folder at all, rather than a shared one.
  ::setenv("XDG_DATA_HOME", theirs.path().c_str(), 1);
  fs::create_directories(theirs.path() / "com.kivo.client");
  ::chown((theirs.path() / "com.kivo.client").c_str(), kOtherUser, kOtherUser);
  EXPECT_FALSE(SocketSingleInstance::claim(role, &error));
  EXPECT_NE(error.find("no folder for the single-instance lock"), std::string::npos) << error;
  EXPECT_TRUE(fs::is_empty(shared.path()));
  EXPECT_FALSE(fs::exists(fs::temp_directory_path() / "com.kivo.client.lock"));
  ::unsetenv("XDG_RUNTIME_DIR");
  ::unsetenv("XDG_DATA_HOME");
}

// Another user holds the lock and listens where a start of this user looks: the start says so and tells
// that listener nothing.
TEST(SingleInstance, AStartTalksOnlyToALauncherOfItsOwnUser) {
  Folder folder;
  ::chown(folder.path().c_str(), kOtherUser, kOtherUser);
  int lock = ::open((folder.path() / "com.kivo.client.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  ::fchmod(lock, 0666);  // so that the start gets as far as the socket
  ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
  int listener = listen_at(folder.path() / "com.kivo.client.sock");

  int status = as_other_user([&] {
    std::string error;
    auto role = SocketSingleInstance::Role::Primary;
    auto claimed = SocketSingleInstance::claim(folder.path(), role, &error);
    bool refused = !claimed && role == SocketSingleInstance::Role::Primary && error.find("held by another user") != std::string::npos;
    return refused ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  int peer = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(peer, 0) << "the start did connect";
  char byte = 0;
  EXPECT_EQ(::recv(peer, &byte, 1, 0), 0) << "and sent nothing";
  ::close(peer);
  ::close(listener);
  ::close(lock);
}

// A request from another user's process reaches the running launcher's socket and is not heard.
TEST(SingleInstance, TheRunningLauncherHearsOnlyItsOwnUser) {
  Folder folder;
  std::string error;
  auto role = SocketSingleInstance::Role::Primary;
  auto primary = SocketSingleInstance::claim(folder.path(), role, &error);
  ASSERT_TRUE(primary) << error;
  ::chmod(folder.path().c_str(), 0755);
  ::chmod((folder.path() / "com.kivo.client.sock").c_str(), 0777);
  int requests = 0;
  primary->listen([&] { ++requests; });

  int other_status = -1;
  std::thread other([&] {
    other_status = as_other_user([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, (folder.path() / "com.kivo.client.sock").c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return 2;
      char ack = 0;
      bool answered = ::write(fd, "S", 1) == 1 && ::read(fd, &ack, 1) == 1;
      return answered ? 1 : 0;
    });
  });
  for (auto deadline = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < deadline;)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(10ms);
  other.join();
  EXPECT_EQ(other_status, 0) << "1: the request was acknowledged; 2: it could not connect";
  EXPECT_EQ(requests, 0);

  // The same request from this user is heard.
  auto second = SocketSingleInstance::Role::Primary;
  std::thread own([&] { EXPECT_FALSE(SocketSingleInstance::claim(folder.path(), second, &error)); });
  for (auto deadline = std::chrono::steady_clock::now() + 5s; std::chrono::steady_clock::now() < deadline && requests == 0;)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(10ms);
  own.join();
  EXPECT_EQ(second, SocketSingleInstance::Role::Handed);
  EXPECT_EQ(requests, 1);
}

}  // namespace
}  // namespace kivo
