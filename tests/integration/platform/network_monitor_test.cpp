// The metered check through GIO's own network monitor, reading a stand-in NetworkManager on a private bus
// that the code under test takes for its system bus.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fmt/format.h>

#include <thread>

#include "app/network_state.hpp"
#include "platform/linux/gio_network_monitor.hpp"
#include "support/private_bus.hpp"
#include "support/shell_command.hpp"
#include "support/stand_in_network_manager.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

bool becomes(NetworkMonitor& monitor, bool metered) {
  for (int i = 0; i < 500 && monitor.metered() != metered; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return monitor.metered() == metered;
}

bool goes(NetworkMonitor& monitor, bool available) {
  for (int i = 0; i < 500 && monitor.available() != available; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return monitor.available() == available;
}

// GIO reads its system bus once per process, so this is the one test here that lets GIO in.
TEST(GioNetworkMonitor, FollowsTheConnectionAsItTurnsMeteredAndBack) {
  TempDir dir;
  PrivateBus bus(dir.path().string());
  ASSERT_FALSE(bus.address().empty());
  StandInNetworkManager manager(bus.address(), true);
  ASSERT_TRUE(manager.serving());
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
  ::setenv("GIO_USE_NETWORK_MONITOR", "networkmanager", 1);

  TestApp t;
  auto monitor = std::shared_ptr<NetworkMonitor>(make_gio_network_monitor());
  t.start([&](CoreOptions& o) { o.network_monitor = monitor; });
  EXPECT_EQ(t.call("get_network_state").value.dump(), R"({"offline":false,"metered":true,"updatesWait":true})");

  manager.set_metered(false);
  EXPECT_TRUE(becomes(*monitor, false));
  manager.set_metered(true);
  EXPECT_TRUE(becomes(*monitor, true));
  for (int i = 0; i < 500 && t.events->payloads(event_names::network_state).size() < 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::vector<std::string> published;
  for (const auto& payload : t.events->payloads(event_names::network_state)) published.push_back(payload.dump());
  EXPECT_EQ(published, (std::vector<std::string>{R"({"offline":false,"metered":false,"updates_wait":false})",
                                                  R"({"offline":false,"metered":true,"updates_wait":true})"}));

  // A network that goes and comes back is told to downloads, which then make their connections afresh.
  const uint64_t reconnects = t.app->network->reconnects();
  manager.set_connected(false);
  EXPECT_TRUE(goes(*monitor, false));
  EXPECT_TRUE(t.app->network->system_offline());
  manager.set_connected(true);
  EXPECT_TRUE(goes(*monitor, true));
  for (int i = 0; i < 500 && t.app->network->reconnects() == reconnects; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(t.app->network->reconnects(), reconnects + 1);
}

// kivoctl in a process of its own: with NetworkManager saying metered, and with no NetworkManager at all
// (GIO then watches the kernel's routes, which never say metered).
TEST(GioNetworkMonitor, KivoctlAsksTheSystemItRunsOn) {
  TempDir dir;
  PrivateBus bus(dir.path().string());
  ASSERT_FALSE(bus.address().empty());
  auto ask = [&] {
    return run_shell(fmt::format("env -i PATH=/usr/bin:/bin HOME='{0}' XDG_CONFIG_HOME='{0}/config' "
                                 "XDG_DATA_HOME='{0}/data' DBUS_SYSTEM_BUS_ADDRESS='{1}' '{2}/kivoctl' call get_network_state",
                                 dir.path().string(), bus.address(), KIVO_BIN_DIR));
  };
  {
    StandInNetworkManager manager(bus.address(), true);
    auto metered = ask();
    EXPECT_EQ(metered.out, "{\"offline\":false,\"metered\":true,\"updatesWait\":true}\n");
  }
  auto plain = ask();
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.out, "{\"offline\":false,\"metered\":false,\"updatesWait\":false}\n");
}

}  // namespace
}  // namespace kivo::testing
