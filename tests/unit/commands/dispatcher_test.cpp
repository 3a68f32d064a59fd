/*
 * Runs commands through a dispatcher built on a started test application and checks the reply,
 * which is a value, an error object or a rejection in plain text. A call is first checked against
 * the command's declared arguments, structured ones are decoded, and only then does the handler
 * run. The fixture registers one command, echo, that counts its runs, and tests add further
 * commands with the handlers they need. The last test looks only at how JSON writes numbers and
 * uses no dispatcher.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "support/test_app.hpp"

namespace kivo {
namespace {

class DispatcherTest : public ::testing::Test {
 protected:
  // The application is started first because the dispatcher is built from a reference to it.
  void SetUp() override {
    t.start();
    dispatcher = std::make_unique<Dispatcher>(*t.app);
    // The flag after the type says whether the argument is required: gameId is, downloadUrl is
    // not. The handler captures the fixture, so it must not run after the fixture is gone.
    dispatcher->add({"echo", RunMode::Sync, {}, {{"gameId", ArgType::String, true}, {"downloadUrl", ArgType::String, false}},
                     [this](AppContext&, const CommandArgs& args) -> Result<Json> {
                       ++runs;
                       Json out = Json::object();
                       out["gameId"] = args.str("gameId");
                       // An absent optional argument is written as null, so the reply has both
                       // keys either way.
                       out["downloadUrl"] = args.opt_str("downloadUrl") ? Json(*args.opt_str("downloadUrl")) : Json(nullptr);
                       return out;
                     }});
  }
  // Declared before the dispatcher and so destroyed after it, since the dispatcher is built on
  // this application.
  testing::TestApp t;
  std::unique_ptr<Dispatcher> dispatcher;
  // Atomic because handlers of async commands may run on other threads.
  std::atomic<int> runs{0};
};

TEST_F(DispatcherTest, RejectsWithPlainTextAndDoesNotRunTheHandler) {
  struct Case {
    const char* command;
    Json args;
    const char* must_mention;
  };
  // In order: unknown command, missing required argument, wrong type for a required one, wrong
  // type for an optional one, and arguments that are not an object.
  const Case cases[] = {
      {"no_such_command", Json::object(), "no_such_command"},
      {"echo", Json::object(), "gameId"},
      {"echo", Json({{"gameId", 5}}), "gameId"},
      {"echo", Json({{"gameId", "a"}, {"downloadUrl", true}}), "downloadUrl"},
      {"echo", Json::array(), "echo"},
  };
  for (const auto& c : cases) {
    auto reply = dispatcher->call_and_wait(c.command, c.args);
    EXPECT_EQ(reply.kind, CommandReply::Kind::Rejected) << c.args.dump();
    EXPECT_NE(reply.text.find(c.must_mention), std::string::npos) << reply.text;
    // Once the command is known, its name must appear in the refusal as well as the argument's.
    if (std::string(c.command) == "echo") {
      EXPECT_NE(reply.text.find("echo"), std::string::npos) << reply.text;
    }
  }
  EXPECT_EQ(runs, 0);
}

// A structured argument is decoded before its handler runs; one that does not decode is refused like a
// missing one, with the decoder's reason.
TEST_F(DispatcherTest, StructuredArgumentsAreDecodedBeforeTheHandler) {
  // Reports a bad width as an error of its own, whose text must reach the caller inside the
  // refusal.
  auto read_window = [](const Json& value) -> Result<int> {
    if (!value.contains("width") || !value["width"].is_number_integer()) return fail(LauncherError::json("width must be a number"));
    return value["width"].get<int>();
  };
  dispatcher->add({"resize", RunMode::Async, {}, {{"window", ArgType::Object, true, record_decoder<int>(read_window)}},
                   [this](AppContext&, const CommandArgs& args) -> Result<Json> {
                     ++runs;
                     // Receives the decoded int, not the JSON object; the type asked for matches
                     // the one the decoder yields.
                     return Json(args.record<int>("window"));
                   }});
  EXPECT_EQ(dispatcher->call_and_wait("resize", {{"window", {{"width", 640}}}}).value, Json(640));
  auto refused = dispatcher->call_and_wait("resize", {{"window", {{"width", "wide"}}}});
  EXPECT_EQ(refused.kind, CommandReply::Kind::Rejected);
  EXPECT_EQ(refused.text, "invalid args `window` for command `resize`: width must be a number");
  // One run for two calls: the refused call never reached the handler.
  EXPECT_EQ(runs, 1);
}

// Whatever a handler puts in its reply (a folder name in Latin-1, say), the reply is valid UTF-8.
TEST_F(DispatcherTest, RepliesAreValidUtf8) {
  dispatcher->add({"folder", RunMode::Sync, {}, {}, [](AppContext&, const CommandArgs&) -> Result<Json> {
                     return Json{{"path", "/home/Jos\xE9"}};
                   }});
  dispatcher->add({"folder_error", RunMode::Sync, {}, {}, [](AppContext&, const CommandArgs&) -> Result<Json> {
                     return fail(LauncherError::not_found("no game in /home/Jos\xE9"));
                   }});
  // The lone byte E9 is not valid UTF-8 and is replaced by EF BF BD, the encoding of U+FFFD.
  EXPECT_EQ(dispatcher->call_and_wait("folder", Json::object()).value.dump(), "{\"path\":\"/home/Jos\xEF\xBF\xBD\"}");
  EXPECT_EQ(dispatcher->call_and_wait("folder_error", Json::object()).value["message"], "no game in /home/Jos\xEF\xBF\xBD");
}

TEST_F(DispatcherTest, NullOptionalArgumentCountsAsAbsent) {
  // Null passes for an optional text argument, where a value of another type, such as true, is
  // refused.
  auto reply = dispatcher->call_and_wait("echo", Json({{"gameId", "brakka"}, {"downloadUrl", nullptr}}));
  ASSERT_EQ(reply.kind, CommandReply::Kind::Value);
  EXPECT_EQ(reply.value.dump(), R"({"gameId":"brakka","downloadUrl":null})");
}

TEST_F(DispatcherTest, AsyncCommandsRunSideBySide) {
  // The gate opens only when both handlers are running. If commands ran one after another, the
  // first would wait for ever, so a regression shows as a hang.
  std::promise<void> both_started;
  std::atomic<int> started{0};
  auto gate = both_started.get_future().share();
  dispatcher->add({"wait_for_peer", RunMode::Async, {}, {}, [&](AppContext&, const CommandArgs&) -> Result<Json> {
                     // Only the second arrival opens the gate; setting a promise twice would
                     // throw.
                     if (++started == 2) both_started.set_value();
                     gate.wait();
                     return Json(true);
                   }});
  // Needs a real thread, as call_and_wait blocks. A deferred task would start only at first.get(),
  // after the second call, which is itself waiting for it.
  auto first = std::async(std::launch::async, [&] { return dispatcher->call_and_wait("wait_for_peer", Json::object()); });
  auto second = dispatcher->call_and_wait("wait_for_peer", Json::object());
  EXPECT_EQ(second.value, Json(true));
  EXPECT_EQ(first.get().value, Json(true));
}

TEST_F(DispatcherTest, ErrorsAreWrittenAsKindAndMessage) {
  dispatcher->add({"fails", RunMode::Sync, {}, {}, [](AppContext&, const CommandArgs&) -> Result<Json> {
                     return fail(LauncherError::api(503, "maintenance"));
                   }});
  auto reply = dispatcher->call_and_wait("fails", Json::object());
  // Kind Error means that the handler ran and failed; Rejected is for calls refused before it.
  ASSERT_EQ(reply.kind, CommandReply::Kind::Error);
  EXPECT_EQ(reply.value.dump(), R"({"kind":"api","message":"Server error (503): maintenance"})");
}

TEST(EventPayloads, PercentagesUseTheShortestRoundTripAndNonFiniteIsNull) {
  // A whole number keeps its ".0", 100 / 3 is written with just enough digits to read back the
  // same, and NaN, which JSON cannot hold, becomes null.
  Json p = Json::object();
  p["percentage"] = 100.0;
  p["third"] = 100.0 / 3.0;
  p["nan"] = std::nan("");
  EXPECT_EQ(p.dump(), R"({"percentage":100.0,"third":33.333333333333336,"nan":null})");
}

}  // namespace
}  // namespace kivo
