/*
 * Checks the scan that compares an install folder with a list of expected files and answers
 * whether a problem was found, along with the code that builds such a list when a game has none.
 * Small scans cover what counts as a problem, and a list declaring large sizes sends the scan down
 * its two-thread path, which must give the same answers, rising progress and a clean end on
 * cancel. Progress is read back from a recording sink placed in the app context.
 */
#include "patcher/verify/scan_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "app/app_context.hpp"
#include "patcher/verify/verify_game.hpp"
#include "support/test_app.hpp"

namespace kivo {
namespace {
namespace fs = std::filesystem;
using testing::sha256_of;
using testing::write_text;


// The folder starts with two good files, so a test only has to add or damage what it is about. Its
// path derives from dir, which must therefore be declared first.
struct ScanFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path folder = dir / "Brakka";
  std::atomic<bool> cancel{false};
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
  AppContext app;
  ScanFixture() {
    app.events = events;
    app.tuning.delay_scale = 0.01;
    write_text(folder / "Brakka.exe", "exe");
    write_text(folder / "client/x64/brk64.exe", "brk64");
  }
  // A value of true means a problem; an error, such as Cancelled, means the scan gave no answer.
  // No digest cache is passed, so no remembered digest can stand in for a file.
  Result<bool> scan(const std::vector<FileCheck>& checks) { return scan_install(checks, folder, JobReporter::of(app, "brakka"), cancel); }
};

TEST_F(ScanFixture, AnswersWhetherAProblemWasFound) {
  struct Case {
    const char* name;
    std::vector<FileCheck> checks;
    bool problem;
  };
  // The first case declares size 3 for the content "exe" and writes the other path with
  // backslashes, so it passes only if these are taken as folder separators. In the last case a
  // folder stands where a file is required, which counts as missing.
  const std::vector<Case> cases = {
      {"all match", {{3, "Brakka.exe", sha256_of("exe"), true}, {std::nullopt, "client\\x64\\brk64.exe", sha256_of("brk64"), true}}, false},
      {"optional missing", {{std::nullopt, "runtime/python.exe", std::nullopt, false}}, false},
      {"required missing", {{std::nullopt, "client/rudy.dat", std::nullopt, true}}, true},
      {"digest differs", {{std::nullopt, "Brakka.exe", sha256_of("other"), true}}, true},
      {"required folder", {{std::nullopt, "client", std::nullopt, true}}, true},
  };
  for (const auto& c : cases) {
    auto answer = scan(c.checks);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.problem) << c.name;
  }
  write_text(folder / "abc", "abc");  // a catalogue digest in upper case still matches
  EXPECT_EQ(scan({{std::nullopt, "abc", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true}}), false);
  write_text(folder / "empty.dll", "");
  // An empty file is a problem when required, even with no digest to compare, but not when
  // optional.
  EXPECT_EQ(scan({{std::nullopt, "empty.dll", std::nullopt, true}}), true);
  EXPECT_EQ(scan({{std::nullopt, "empty.dll", std::nullopt, false}}), false);
  // Neither a link to the file nor a FIFO in its place is the file (and the FIFO is not waited on); a
  // name that leaves the folder names nothing in it.
  fs::create_symlink(folder / "Brakka.exe", folder / "linked.exe");
  // Opening a FIFO for reading normally blocks until a writer appears, so a scan that simply
  // opened it would hang this test.
  ASSERT_EQ(::mkfifo((folder / "pipe.dat").c_str(), 0600), 0);
  // The outside file really exists, so the answer for it must come from the path leaving the
  // folder and not from a missing file.
  write_text(dir / "outside.dat", "outside");
  for (const char* path : {"linked.exe", "pipe.dat", "../outside.dat"}) {
    EXPECT_EQ(scan({{std::nullopt, path, std::nullopt, true}}), true) << path;
    EXPECT_EQ(scan({{std::nullopt, path, std::nullopt, false}}), false) << path;
  }
}

TEST_F(ScanFixture, ProgressStartsAtZeroAndEndsComplete) {
  // Neither check declares a size, so the total of 8 comes from the files on disk: 3 bytes of
  // "exe" and 5 of "brk64".
  ASSERT_EQ(scan({{std::nullopt, "Brakka.exe", std::nullopt, true}, {std::nullopt, "client/x64/brk64.exe", std::nullopt, true}}),
            false);
  auto progress = events->payloads("verify-progress");
  // More than the opening and closing events is expected, so at least one report comes in between.
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front().dump(), R"({"game_id":"brakka","bytes_hashed":0,"total_bytes":8,"percentage":0.0,)"
                                     R"("files_done":0,"files_total":2,"current_file":"Brakka.exe"})");
  EXPECT_EQ(progress.back().dump(), R"({"game_id":"brakka","bytes_hashed":8,"total_bytes":8,"percentage":100.0,)"
                                    R"("files_done":2,"files_total":2,"current_file":"Verification complete"})");
}

TEST_F(ScanFixture, CancelStopsTheScan) {
  // Raised before the scan starts, so even a single tiny file must end in Cancelled and not in an
  // answer.
  cancel = true;
  EXPECT_EQ(scan({{std::nullopt, "Brakka.exe", std::nullopt, true}}).error().kind(), ErrorKind::Cancelled);
}

// Twelve small files declared at 4 MiB each: the scan counts as a large install and runs on two threads.
std::vector<FileCheck> large_install(const fs::path& folder) {
  std::vector<FileCheck> checks;
  for (int i = 0; i < 12; ++i) {
    const std::string path = "data/file" + std::to_string(i) + ".bin";
    const std::string content = "content " + std::to_string(i);
    write_text(folder / path, content);
    // The declared sizes add up to 48 MiB while the files hold 9 or 10 bytes each. The declared
    // size thus picks the large path cheaply, and the mismatch with the real size is not in itself
    // a problem.
    checks.push_back({4 << 20, path, sha256_of(content), true});
  }
  return checks;
}

// Neither count may fall from one event to the next, though equal values are allowed. With two
// threads finishing files, this would catch reports sent out of order.
void expect_rising(const std::vector<Json>& progress) {
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GE(progress[i]["bytes_hashed"], progress[i - 1]["bytes_hashed"]) << i;
    EXPECT_GE(progress[i]["files_done"], progress[i - 1]["files_done"]) << i;
  }
}

TEST_F(ScanFixture, ALargeInstallAnswersAsAPlainLoopWould) {
  struct Case {
    const char* name;
    // Edits the list and not the files, so the disk stays good and the expected values become
    // wrong.
    std::function<void(std::vector<FileCheck>&)> damage;
    bool problem;
  };
  // Damage at the first, a middle and the last position shows that the answer does not depend on
  // which thread meets the problem or when.
  const std::vector<Case> cases = {
      {"all match", [](auto&) {}, false},
      {"first digest differs", [](auto& checks) { checks[0].sha256 = sha256_of("other"); }, true},
      {"last digest differs", [](auto& checks) { checks[11].sha256 = sha256_of("other"); }, true},
      {"required file missing", [](auto& checks) { checks[6].path = "data/absent.bin"; }, true},
      {"optional file missing", [](auto& checks) { checks[6] = {4 << 20, "data/absent.bin", std::nullopt, false}; }, false},
  };
  for (const auto& c : cases) {
    // The sink is shared by all the cases, so events of the previous one would break the rising
    // check.
    events->clear();
    // A new list for each case keeps the damage of one from reaching the next.
    auto checks = large_install(folder);
    c.damage(checks);
    auto answer = scan(checks);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(*answer, c.problem) << c.name;
    auto progress = events->payloads("verify-progress");
    expect_rising(progress);
    // The closing text is sent only for an install without problems; a scan that finds one ends
    // without it.
    const bool completed = progress.back()["current_file"] == "Verification complete";
    EXPECT_EQ(completed, !c.problem) << c.name;
    for (size_t i = 0; i + 1 < progress.size(); ++i)
      EXPECT_NE(progress[i]["current_file"], "Verification complete") << c.name;
  }
}

// Sets the cancel flag once the scan has finished a few files, as a player pressing Cancel would.
class CancelAfterFiles final : public EventSink {
 public:
  // Keeps a reference, so the flag must outlive the sink; here it is a member of the fixture.
  explicit CancelAfterFiles(std::atomic<bool>& cancel) : cancel_(cancel) {}
  Status emit(std::string_view event, const Json& payload) override {
    // Recorded before the flag is raised, so the event that triggers the cancel is among those
    // checked afterwards.
    recorded.emit(event, payload);
    // At least three, not exactly three, because an event need not be sent for each count.
    if (payload["files_done"] >= 3) cancel_ = true;
    return {};
  }
  RecordingEventSink recorded;

 private:
  std::atomic<bool>& cancel_;
};

TEST_F(ScanFixture, CancellingALargeScanEndsItCancelled) {
  auto sink = std::make_shared<CancelAfterFiles>(cancel);
  app.events = sink;
  // Cancelling at three of twelve files leaves work undone on a list that has no problems, so the
  // error can only come from the flag.
  EXPECT_EQ(scan(large_install(folder)).error().kind(), ErrorKind::Cancelled);
  auto progress = sink->recorded.payloads("verify-progress");
  expect_rising(progress);
  EXPECT_NE(progress.back()["current_file"], "Verification complete");
}

TEST_F(ScanFixture, CoreListWithoutAFileListFollowsTheFolder) {
  GameManifest game;
  game.exe_path = "bin/Brakka.exe";  // absent: the usual executable is tested instead
  write_text(folder / "runtime/python.exe", "py");
  auto list = verification_list(game, testing::brakka_layout(game.exe_path), folder);
  std::vector<std::string> described;
  // The suffix folds the required flag into the text, so one comparison covers paths, order and
  // flags.
  for (const auto& check : list) described.push_back(check.path + (check.required ? " required" : ""));
  // Several required names, such as client/rudy.dat, were never written by the fixture: required
  // entries are listed whether or not the file exists, so that the scan can report them missing.
  // The Python runtime is optional and listed because it was written above.
  EXPECT_EQ(described, (std::vector<std::string>{
                           "Brakka.exe required", "client/x64/brk64.exe required", "client/x64/d3d9.dll required",
                           "client/x64/d3d9.dll.compat_bak required", "client/x64/version.dll required",
                           "client/rudy.dat required", "client/assets.npk required", "client/script.npk required",
                           "core/client/lobby_hook.py.sealed required", "core/client/battle_hook.py.sealed required",
                           "runtime/python.exe"}));

  fs::remove_all(folder / "client");
  // This path is absent too, as its folder has just been removed, so the list falls back to
  // Brakka.exe again.
  game.exe_path = "client/brk.exe";
  list = verification_list(game, testing::brakka_layout(game.exe_path), folder);
  ASSERT_EQ(list.size(), 2u);  // no client folder: only the executable and the files that exist
  EXPECT_EQ(list[0].path, "Brakka.exe");
  EXPECT_EQ(list[1].path, "runtime/python.exe");
}

}  // namespace
}  // namespace kivo
