#include "app/network_state.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

namespace kivo {
namespace {

// A connection whose meteredness the test sets.
class SwitchableMonitor final : public NetworkMonitor {
 public:
  bool metered() override {
    ++asked;
    return value;
  }
  bool available() override { return true; }
  void on_change(std::function<void()> changed) override { changed_ = std::move(changed); }
  void set(bool metered) {
    value = metered;
    changed_();
  }
  bool value = false;
  int asked = 0;

 private:
  std::function<void()> changed_;
};

class NetworkStateTest : public ::testing::Test {
 protected:
  void start() {
    t.start([this](CoreOptions& o) { o.network_monitor = monitor; });
  }
  // The payloads of the network state events as JSON text, in the order the sink returns them.
  std::vector<std::string> published() const {
    std::vector<std::string> out;
    for (const auto& payload : t.events->payloads(event_names::network_state)) out.push_back(payload.dump());
    return out;
  }
  std::shared_ptr<SwitchableMonitor> monitor = std::make_shared<SwitchableMonitor>();
  testing::TestApp t;
};

TEST_F(NetworkStateTest, NothingIsWatchedOrPublishedUntilThePageAsks) {
  start();
  t.app->network->service_reached(false);
  monitor->set(true);
  EXPECT_EQ(monitor->asked, 0);
  EXPECT_TRUE(published().empty());
  // Both changes made before the page asked show in the first reply, though neither was published.
  EXPECT_EQ(t.call("get_network_state").value.dump(), R"({"offline":true,"metered":true,"updatesWait":true})");
}

TEST_F(NetworkStateTest, ChangesArePublishedOnceEach) {
  start();
  ASSERT_EQ(t.call("get_network_state").value.dump(), R"({"offline":false,"metered":false,"updatesWait":false})");
  monitor->set(true);
  // Of the six calls from the first set to the last, this one and the second
  // service_reached(false) change nothing, which leaves the four events expected below.
  monitor->set(true);
  t.app->network->service_reached(false);
  t.app->network->service_reached(false);
  t.app->network->service_reached(true);
  monitor->set(false);
  EXPECT_EQ(published(), (std::vector<std::string>{R"({"offline":false,"metered":true,"updates_wait":true})",
                                                    R"({"offline":true,"metered":true,"updates_wait":true})",
                                                    R"({"offline":false,"metered":true,"updates_wait":true})",
                                                    R"({"offline":false,"metered":false,"updates_wait":false})"}));
}

// Allowing updates on metered connections lifts the wait at once; the connection stays metered.
TEST_F(NetworkStateTest, TheSettingLiftsTheWait) {
  // Assigned directly because set() would call a callback that is not registered before the start.
  monitor->value = true;
  start();
  ASSERT_EQ(t.call("get_network_state").value["updatesWait"], true);
  ASSERT_EQ(t.call("settings_update", {{"settings", {{"allowMeteredUpdates", true}}}}).kind, CommandReply::Kind::Value);
  EXPECT_EQ(published(), std::vector<std::string>{R"({"offline":false,"metered":true,"updates_wait":false})"});
  EXPECT_EQ(t.call("get_network_state").value.dump(), R"({"offline":false,"metered":true,"updatesWait":false})");
}

// The catalogue says whether the service answered: the compiled-in deployment points at a port where
// nothing listens here, so the load falls back to the compiled-in catalogue.
TEST_F(NetworkStateTest, ACatalogueFromTheCacheOrCompiledInMeansOffline) {
  start();
  ASSERT_EQ(t.call("get_network_state").value["offline"], false);
  // The command still succeeds without the service; only the network state shows that the
  // catalogue did not come from it.
  ASSERT_EQ(t.call("patcher_get_games").kind, CommandReply::Kind::Value);
  EXPECT_EQ(t.call("get_network_state").value["offline"], true);
}

}  // namespace
}  // namespace kivo
