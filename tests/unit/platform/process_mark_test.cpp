#include "platform/process_mark.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

namespace kivo {
namespace {

std::optional<ProcessMark> child_named(std::string_view prefix, pid_t pid) {
  for (auto& mark : child_processes(prefix))
    if (mark.pid == static_cast<uint32_t>(pid)) return mark;
  return std::nullopt;
}

// A child is found by the start of its name, and counts as ended once it has ended, before it is collected.
TEST(ProcessMark, ChildrenAreFoundByNameAndCountAsEndedBeforeTheyAreCollected) {
  const pid_t child = ::fork();
  if (child == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(child, 0);
  std::optional<ProcessMark> mark;
  for (int i = 0; i < 200 && !mark; ++i) {  // until the child has become `sleep`
    mark = child_named("sle", child);
    if (!mark) ::usleep(10000);
  }
  ASSERT_TRUE(mark);
  EXPECT_TRUE(process_alive(*mark));
  EXPECT_FALSE(child_named("WebKit", child));

  ::kill(child, SIGKILL);
  for (int i = 0; i < 200 && process_alive(*mark); ++i) ::usleep(10000);
  EXPECT_FALSE(process_alive(*mark));  // not yet collected
  EXPECT_FALSE(child_named("sle", child));
  ::waitpid(child, nullptr, 0);
}

}  // namespace
}  // namespace kivo
