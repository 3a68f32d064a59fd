/*
 * Runs real shell programs to check how a child is started, what it is told about itself, and how
 * a timed wait reports its end. A wait gives two layers: the outer says whether waiting worked,
 * the inner holds the exit status or nothing if the child still runs.
 */
#include "platform/linux/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The child learns its own pid; as a subreaper it adopts what its own child leaves behind (a shell's
// background job whose parent ended), which is what a Wine program's double fork does.
TEST(ChildProcess, OwnPidAndSubreaperReachTheChild) {
  testing::TempDir dir;
  const auto out = dir / "out.txt";
  // The subshell ends at once and orphans its sleep; the 0.3 seconds leave time for it to be
  // adopted. The script then lists its own children and kills an adopted sleep, which would
  // otherwise linger for 30 seconds.
  const std::string script =
      "echo \"$KIVO_TEST_OWN_PID $$\" > '" + out.string() + "'; (sleep 30 &); sleep 0.3; "
      "read -r kids < /proc/$$/task/$$/children; echo \"$kids\" >> '" + out.string() + "'; [ -z \"$kids\" ] || kill $kids";
  struct Case {
    bool subreaper;
    bool adopts;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    auto pid = spawn_child({"/bin/sh", "-c", script}, {}, dir.path(),
                           {.subreaper = c.subreaper, .own_pid_variable = "KIVO_TEST_OWN_PID"});
    ASSERT_TRUE(pid) << pid.error();
    auto status = wait_child_for(*pid, 20s);
    ASSERT_TRUE(status && *status) << "still running";
    const auto text = testing::read_text(out);
    const auto line = text.substr(0, text.find('\n'));
    // The variable and the shell's own $$ must both equal the pid that was returned.
    EXPECT_EQ(line, std::to_string(*pid) + " " + std::to_string(*pid));
    // Without adopted children, kids is empty and echo writes a bare newline.
    EXPECT_EQ(text.substr(line.size() + 1) != "\n", c.adopts) << text;
  }
}

TEST(ChildProcess, AStartThatCannotHappenSaysWhyAndAWaitEndsAtItsLimit) {
  testing::TempDir dir;
  EXPECT_EQ(spawn_child({"/nonexistent/program"}, {}, dir.path()).error(), "No such file or directory");
  EXPECT_EQ(spawn_child({"/bin/true"}, {}, dir / "missing").error(), "No such file or directory");

  auto pid = spawn_child({"/bin/sleep", "30"}, {}, dir.path());
  ASSERT_TRUE(pid);
  auto status = wait_child_for(*pid, 100ms);
  ASSERT_TRUE(status);
  EXPECT_FALSE(*status);
  ::kill(*pid, SIGKILL);
  // Waiting again collects the killed child, so the earlier timeout has not used up its status.
  auto ended = wait_child_for(*pid, 20s);
  ASSERT_TRUE(ended && *ended);
  EXPECT_TRUE(WIFSIGNALED(**ended));
}

}  // namespace
}  // namespace kivo
