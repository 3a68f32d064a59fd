// The window shell's pieces that need no display: the page's messages, the event batches, the page origin,
// the desktop font's style sheet.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/bridge_message.hpp"
#include "gui/desktop_font.hpp"
#include "gui/event_coalescing.hpp"
#include "gui/page_policy.hpp"

namespace kivo {
namespace {

// Calls the shell's helpers directly with literal input and compares exact results, so refusal
// texts, JSON key order and CSS escapes are fixed to the character. parse_bridge_message yields
// either a message with its fields or an error text, and bridge_value and bridge_reply build the
// text of an answer. The coalescing test makes its batch with ev and flattens the outcome with
// describe, so a failure prints readable strings. The tests share no state and can run in any
// order.
TEST(BridgeMessage, AcceptsEveryMessageTypeOfTheContract) {
  auto invoke = parse_bridge_message(R"({"type":"invoke","command":"settings_get"})");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->command, "settings_get");
  // The call carried no `args`; the parser fills in an empty object, not null.
  EXPECT_EQ(invoke->args, Json::object());
  auto resize = parse_bridge_message(R"({"type":"window","op":"start_resize","edge":"se"})");
  ASSERT_TRUE(resize);
  EXPECT_EQ(resize->edge, "se");
  auto folder = parse_bridge_message(R"({"type":"pick_folder","title":"Pick","start":null})");
  ASSERT_TRUE(folder);
  // An explicit null is accepted and leaves `start` empty, while a number there is refused in the
  // next test.
  EXPECT_FALSE(folder->start);
  // Doubled braces are fmt's escape for literal ones, giving {"type":"update_check"}; these types
  // need no other field.
  for (const char* type : {"update_check", "update_install", "first_frame"})
    EXPECT_TRUE(parse_bridge_message(fmt::format(R"({{"type":"{}"}})", type))) << type;
}

TEST(BridgeMessage, RefusesWhatIsNotAValidCall) {
  // The filler alone is as long as the limit, so the JSON around it pushes the message over,
  // whatever the limit is.
  const std::string huge = R"({"type":"invoke","command":"settings_get","args":{"x":")" +
                           std::string(kMaxBridgeMessageBytes, 'a') + "\"}}";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "bridge message is not a JSON object"},
      {"[1,2]", "bridge message is not a JSON object"},
      {R"({"command":"settings_get"})", "bridge message needs a text `type`"},
      {R"({"type":"shell_exec"})", "unknown bridge message type shell_exec"},
      {R"({"type":"invoke","command":7})", "bridge message needs a text `command`"},
      {R"({"type":"invoke","command":"settings_update","args":[1]})",
       "invalid args for command settings_update: expected an object"},
      {R"({"type":"window","op":"fullscreen"})", "unknown window operation fullscreen"},
      {R"({"type":"window","op":"start_resize","edge":"up"})",
       "start_resize needs an `edge` of n, s, e, w, ne, nw, se, sw"},
      {R"({"type":"open_url","url":"file:///etc/passwd"})", "only https links open outside the launcher"},
      {R"({"type":"pick_folder","title":"t","start":5})", "bridge message needs `start` as text or null"},
      {huge, "bridge message too large"},
  };
  for (const auto& [text, refusal] : cases) {
    auto parsed = parse_bridge_message(text);
    // Cut to 80 characters so that the oversized case does not flood the output.
    ASSERT_FALSE(parsed) << text.substr(0, 80);
    EXPECT_EQ(parsed.error(), refusal);
  }
}

TEST(BridgeMessage, RepliesUseTheThreeEnvelopes) {
  EXPECT_EQ(bridge_value(Json{{"a", 1}}), R"({"ok":true,"value":{"a":1}})");
  // A rejected call has its error as plain text, a LauncherError as an object with `kind` and
  // `message`.
  EXPECT_EQ(bridge_reply(CommandReply::rejected("unknown command: x")), R"({"ok":false,"error":"unknown command: x"})");
  EXPECT_EQ(bridge_reply(CommandReply::of(fail(LauncherError::invalid_credentials()))),
            R"({"ok":false,"error":{"kind":"invalidCredentials","message":"Incorrect username or password."}})");
}

// `n` numbers the events, so the result shows which one of a run survived.
QueuedEvent ev(const char* name, const char* game, int n) { return {name, Json{{"game_id", game}, {"n", n}}}; }

std::vector<std::string> describe(const std::vector<QueuedEvent>& batch) {
  std::vector<std::string> out;
  for (const auto& e : batch) out.push_back(fmt::format("{}:{}:{}", e.name, e.payload["game_id"].get<std::string>(), e.payload["n"].get<int>()));
  return out;
}

TEST(EventCoalescing, KeepsTheNewestProgressOfARunAndEveryStateEventInOrder) {
  // Within a run the newest progress takes the place of the first with the same name and game: a:3
  // stands where a:1 was, ahead of b:2. The patch-state at 5 ends that run, so a:6 is kept apart
  // from a:3. Ten events become eight.
  auto out = coalesce_progress({
      ev("download-progress", "a", 1), ev("download-progress", "b", 2), ev("download-progress", "a", 3),
      ev("verify-progress", "a", 4), ev("patch-state", "a", 5), ev("download-progress", "a", 6),
      ev("game-process-state", "a", 7), ev("patch-state", "a", 8), ev("unpack-progress", "a", 9),
      ev("unpack-progress", "a", 10),
  });
  EXPECT_EQ(describe(out), (std::vector<std::string>{
                               "download-progress:a:3", "download-progress:b:2", "verify-progress:a:4",
                               "patch-state:a:5", "download-progress:a:6", "game-process-state:a:7",
                               "patch-state:a:8", "unpack-progress:a:10"}));
}

// A quote, backslash or newline becomes a hex escape plus a space that ends it. Without that
// space, `\5c` before "Font" would take in the F as another hex digit. Hence the two spaces after
// the second `\22`: one ends the escape, the other belongs to the name.
TEST(DesktopFont, TheFamilyIsHandedToThePageAsOneCssString) {
  struct Case {
    std::string family, sheet;
  } cases[] = {
      {"DejaVu Sans", R"(:root { --desktop-font: "DejaVu Sans"; })"},
      {R"(Odd "Quoted" \Font)", R"(:root { --desktop-font: "Odd \22 Quoted\22  \5c Font"; })"},
      {"Two\nLines", R"(:root { --desktop-font: "Two\a Lines"; })"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_font_style_sheet(c.family), c.sheet) << c.family;
}

TEST(PagePolicy, OriginsPathsAndTypes) {
  EXPECT_EQ(origin_of("kivo://app/index.html"), "kivo://app");
  EXPECT_EQ(origin_of("KIVO://App"), "kivo://app");
  EXPECT_EQ(origin_of("http://127.0.0.1:1420/x?y"), "http://127.0.0.1:1420");
  // The host merely begins with "app", so a prefix comparison would not tell it apart.
  EXPECT_NE(origin_of("kivo://app.evil.example/"), kPageOrigin);
  EXPECT_EQ(origin_of("about:blank"), "");
  EXPECT_EQ(user_content_pattern("kivo://app"), "kivo://app/*");
  EXPECT_EQ(user_content_pattern("http://127.0.0.1:1420"), "http://127.0.0.1/*");  // WebKit matches no port
  // Both the query and the fragment are cut off.
  EXPECT_EQ(path_of("kivo://app/assets/a.js?v=1#top"), "/assets/a.js");
  EXPECT_EQ(path_of("kivo://app"), "/");
  EXPECT_EQ(mime_type_for("/assets/index-3f2a.js"), "text/javascript");
  // The extension is matched whatever its case; an unknown one falls back to plain bytes, as
  // below.
  EXPECT_EQ(mime_type_for("/assets/font.WOFF2"), "font/woff2");
  EXPECT_EQ(mime_type_for("/blob.bin"), "application/octet-stream");
}

}  // namespace
}  // namespace kivo
