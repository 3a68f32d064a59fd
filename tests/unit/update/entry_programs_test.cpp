// What a new version's entry programs must be before `current` names it: programs for this machine that
// say the version they are. Real programs, compiled here.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "support/shell_command.hpp"
#include "support/test_app.hpp"
#include "update/entry_programs.hpp"

namespace kivo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// ASSERT_EQ may only be used in a void function, and on failure it leaves just this helper, so the
// calling case then runs on without its program.
void compile(const fs::path& program, const std::string& body) {
  fs::create_directories(program.parent_path());
  auto source = program.string() + ".c";
  // The body goes in front of " return 0;", so one that only prints exits with 0, while " return
  // 3;" leaves main first. main takes no arguments, so the program prints the same text for
  // --version as for anything else.
  testing::write_text(source, "#include <stdio.h>\n#include <unistd.h>\nint main(void) {" + body + " return 0; }\n");
  ASSERT_EQ(testing::run_shell(fmt::format("cc -o '{}' '{}' 2>&1", program.string(), source)).status, 0);
  fs::remove(source);
}

TEST(EntryPrograms, OnlyProgramsForThisMachineThatSayTheOfferedVersionPass) {
  struct Case {
    const char* why;
    std::function<void(const fs::path& bin)> make;
    const char* refusal;  // empty: accepted
  };
  auto says = [](const char* name, const char* version) {
    // Copies the two pointers, since the returned lambda outlives this call; they point to string
    // literals, which last for the whole run.
    return [=](const fs::path& bin) { compile(bin / name, fmt::format(" puts(\"{} {}\");", name, version)); };
  };
  const Case cases[] = {
      {"both say 0.1.8", [&](const fs::path& bin) { says("kivo-client", "0.1.8")(bin); says("kivoctl", "0.1.8")(bin); }, ""},
      {"no kivoctl", says("kivo-client", "0.1.8"), ""},
      {"kivoctl says another version",
       [&](const fs::path& bin) { says("kivo-client", "0.1.8")(bin); says("kivoctl", "0.1.9")(bin); },
       "bin/kivoctl answers --version with \"kivoctl 0.1.9\", not 0.1.8"},
      {"a script", [](const fs::path& bin) {
         // The script is executable and prints the right answer, so only its being a script can
         // explain the refusal.
         testing::write_text(bin / "kivo-client", "#!/bin/sh\necho kivo-client 0.1.8\n");
         fs::permissions(bin / "kivo-client", static_cast<fs::perms>(0755));
       }, "bin/kivo-client is not a program for this machine"},
      {"a program for another machine", [&](const fs::path& bin) {
         // Starts from a program that would pass, so the one changed byte alone causes the
         // refusal. Octal 267 is 183, and conv=notrunc keeps the rest of the file, which dd would
         // otherwise cut off after that byte.
         says("kivo-client", "0.1.8")(bin);
         // e_machine, at offset 18: 183 (AArch64) instead of 62 (x86-64).
         testing::run_shell(fmt::format("printf '\\267' | dd of='{}' bs=1 seek=18 conv=notrunc 2>/dev/null", (bin / "kivo-client").string()));
       }, "bin/kivo-client is not a program for this machine"},
      {"a program that fails", [](const fs::path& bin) { compile(bin / "kivo-client", " return 3;"); },
       "bin/kivo-client does not answer --version"},
      {"a program that never ends", [](const fs::path& bin) { compile(bin / "kivo-client", " for (;;) pause();"); },
       "bin/kivo-client does not answer --version"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    c.make(dir / "bin");
    // The limit of 1.5 seconds matters for the program that sits in pause() for ever.
    auto checked = check_entry_programs(dir.path(), "0.1.8", std::chrono::milliseconds(1500));
    if (*c.refusal == '\0') {
      // gtest evaluates the streamed text only when the expectation fails, so error() is not
      // reached on an accepted result.
      EXPECT_TRUE(checked) << c.why << ": " << checked.error().message();
    } else {
      // Must stop here on an accepted result, because the next lines read error().
      ASSERT_FALSE(checked) << c.why;
      EXPECT_TRUE(checked.error().is(ErrorKind::Integrity)) << c.why;
      EXPECT_NE(checked.error().message().find(c.refusal), std::string::npos) << c.why << ": " << checked.error().message();
    }
  }
}

}  // namespace
}  // namespace kivo
