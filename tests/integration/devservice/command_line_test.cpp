/*
 * Runs the built kivo-devservice program as a real process and checks it from outside.
 * ServiceProcess keeps one instance serving in the background, while run starts short commands
 * that work on the same data folder and end. The first test reads the origin from the child's
 * first output line and then uses HTTP to see that changes made by those other processes reach the
 * running service.
 */
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>


#include "devservice_test_support.hpp"
#include "support/shell_command.hpp"

namespace kivo::devservice::testing {
namespace {

const std::string kProgram = std::string(KIVO_BIN_DIR) + "/kivo-devservice";

// The input reaches the program's standard input; %b turns a written \n into a line break. The
// shell puts it between single quotes, so it must not contain one. The status is the program's, as
// the last command of the pipe, and error output is joined to out.
kivo::testing::ShellRun run(const std::string& arguments, const std::string& input = "") {
  return kivo::testing::run_shell(fmt::format("printf '%b' '{}' | '{}' {} 2>&1", input, kProgram, arguments));
}

// The service as a child process; its first line on standard output names its origin.
class ServiceProcess {
 public:
  explicit ServiceProcess(const std::filesystem::path& data) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    // The child sends its standard output into the pipe and becomes the service. _exit is reached
    // only when execl fails, and ends the child without running the test program's exit handlers.
    // Port 0 lets the system pick a free port.
    if (pid_ == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::execl(kProgram.c_str(), kProgram.c_str(), "--data", data.c_str(), "--port", "0", "--http", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent keeps only the read end, so a child that dies early gives end of file and
    // first_line returns without waiting out its time.
    stdout_ = out[0];
  }
  ~ServiceProcess() {
    // Covers a test that stops before terminate. Once the child is reaped its pid may belong to
    // another process, so it must not be signalled again.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ >= 0) ::close(stdout_);
  }
  // The first line, or "" when none comes within a minute.
  std::string first_line() {
    // Reading one byte at a time takes nothing beyond the line break from the pipe.
    std::string line;
    char c;
    while (line.find('\n') == std::string::npos) {
      pollfd p{stdout_, POLLIN, 0};
      if (::poll(&p, 1, 60000) <= 0 || ::read(stdout_, &c, 1) != 1) return "";
      line.push_back(c);
    }
    line.pop_back();
    return line;
  }
  // Waits until the child has ended and returns its exit code, or -1 when a signal ended it.
  int terminate() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    reaped_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int stdout_ = -1;
  bool reaped_ = false;
};

TEST(DevServiceCommandLine, ServesChangesAccountsAndPublishesWhileRunning) {
  kivo::testing::TempDir dir;
  ServiceProcess service(dir.path());
  auto line = service.first_line();
  ASSERT_TRUE(line.starts_with("kivo-devservice listening on http://127.0.0.1:")) << line;
  auto origin = line.substr(line.rfind(' ') + 1);

  // A second process writes to the folder the service is using. The sign-in below succeeds only if
  // the running service picks up the new account.
  auto set = run(fmt::format("--data '{}' account set ana --tester pending --role Staff --password-stdin", dir.path().string()),
                 "pass-of-ana\\n");
  ASSERT_EQ(set.status, 0) << set.out;
  EXPECT_EQ(set.out.find("pass-of-ana"), std::string::npos);
  auto client = HttpClient::create(shared_client_config());
  ASSERT_TRUE(client);
  auto login = (*client)->send(HttpRequest{.method = "POST", .url = origin + "/api/auth/login",
                                           .headers = {{"X-Kivo-Client", "1"}, {"Content-Type", "application/json"}},
                                           .body = R"({"login":"ana","username":"ana","password":"pass-of-ana"})"});
  ASSERT_TRUE(login);
  ASSERT_EQ(login->status(), 200) << login->body;
  EXPECT_EQ(Json::parse(login->body)["user"]["beta"], "pending");

  // Changing one field keeps the others.
  ASSERT_EQ(run(fmt::format("--data '{}' account set ana --tester approved", dir.path().string())).status, 0);
  auto accounts = Json::parse(kivo::testing::read_text(dir.path() / "accounts.json"));
  // Accounts are stored as an array, so the entry is looked up by name.
  auto ana = std::find_if(accounts["accounts"].begin(), accounts["accounts"].end(), [](auto& a) { return a["username"] == "ana"; });
  EXPECT_EQ((*ana)["tester"], "approved");
  EXPECT_EQ((*ana)["role"], "Staff");

  auto published = run(fmt::format("--data '{}' publish", dir.path().string()));
  ASSERT_EQ(published.status, 0) << published.out;
  auto feed = (*client)->send(HttpRequest{.url = origin + "/api/launcher/feed"});
  ASSERT_TRUE(feed);
  EXPECT_EQ(Json::parse(feed->body)["client"]["version"], "1.4.7");

  EXPECT_EQ(service.terminate(), 0);
}

TEST(DevServiceCommandLine, RefusesToListenBeyondLoopbackAndPasswordsAsArguments) {
  kivo::testing::TempDir dir;
  // run returns only when the program ends, so this also shows that the refusal does not leave a
  // service running.
  auto refused = run(fmt::format("--data '{}' --host 0.0.0.0 --port 0", dir.path().string()));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("loopback only"), std::string::npos) << refused.out;
  EXPECT_NE(run(fmt::format("--data '{}' account set ana --password secret", dir.path().string())).status, 0);
}

}  // namespace
}  // namespace kivo::devservice::testing
