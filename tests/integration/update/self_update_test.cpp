/*
 * Publishes launcher releases on the substitute service, runs the self-update against them and
 * looks at which version the installed entry starts afterwards. The install begins at 0.1.7 and
 * the release on offer is mostly 0.1.8. Most tests run kivoctl as its own process and judge it by
 * exit status, output and a snapshot of the install, taken after publishing and before the run.
 * The endpoint test calls the update check in process instead, with endpoints of its own for each
 * case.
 */
#include "integration/update/update_fixture.hpp"
#include "update/self_update.hpp"

namespace kivo::testing {
namespace {

namespace fs = std::filesystem;

using SelfUpdate = UpdateSuite;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(SelfUpdate, InstallsTheNewerReleaseAndTheEntryStartsIt) {
  publish("0.1.8");
  // Two leftovers are planted before the update: a version older than the running one and a
  // staging folder from an install that did not finish. The update has to clear both away while
  // keeping 0.1.7, the version it replaces.
  write_text(layout_.version_dir("0.1.5") / "bin/kivo-client", "an old version");
  write_text(layout_.root / ".staging-0.1.6-99/bin/kivo-client", "a killed install");
  ASSERT_EQ(entry_output(), "kivo-client 0.1.7\n");

  auto run = kivoctl("self-update");
  ASSERT_EQ(run.status, 0) << run.out;
  EXPECT_TRUE(contains(run.out, "Kivo Client update available: v0.1.8\n")) << run.out;
  EXPECT_EQ(entry_output(), "kivo-client 0.1.8\n");
  // The second program in the bin folder has to move to the new version along with the entry.
  EXPECT_EQ(run_shell("'" + (layout_.bin_dir / "kivoctl").string() + "'").out, "kivoctl 0.1.8\n");
  EXPECT_EQ(current_version(layout_), "0.1.8");
  EXPECT_TRUE(fs::exists(layout_.version_dir("0.1.7") / "bin/kivoctl")) << "the previous version is kept";
  EXPECT_FALSE(fs::exists(layout_.version_dir("0.1.5")));
  EXPECT_FALSE(fs::exists(layout_.root / ".staging-0.1.6-99"));
}

// The last version is a pre-release, which sorts before its release: 0.1.7-rc.1 is older than
// 0.1.7. Having nothing to install is a success, so both forms of the command exit with 0.
TEST_F(SelfUpdate, TheSameVersionOrAnOlderOneIsNoUpdate) {
  for (const char* version : {"0.1.7", "0.1.6", "0.1.7-rc.1"}) {
    publish(version);
    auto before = snapshot();
    for (const char* args : {"self-update --check", "self-update"}) {
      auto run = kivoctl(args);
      EXPECT_EQ(run.status, 0) << version << ": " << run.out;
      EXPECT_TRUE(contains(run.out, fmt::format("No update: Kivo Client 0.1.7 is current (the newest release is {})", version))) << run.out;
      EXPECT_FALSE(contains(run.out, "update available")) << run.out;
    }
    EXPECT_EQ(snapshot(), before) << version;
  }
}

TEST_F(SelfUpdate, ACopyOutsideThePerUserRootNamesTheNewVersionButDoesNotReplaceItself) {
  publish("0.1.8");
  // Runs the kivoctl of the build folder, with HOME set to the test's home. The snapshots then
  // show that the install is left alone even though a newer release is on offer.
  auto build_tree = fmt::format("env HOME='{}' KIVO_DEPLOY_CONFIG='{}' '{}/kivoctl' ", home_.path().string(),
                                service().deploy_file().string(), KIVO_BIN_DIR);
  auto before = snapshot();
  auto check = run_shell(build_tree + "self-update --check 2>&1");
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_TRUE(contains(check.out, "Kivo Client update available: v0.1.8\n")) << check.out;
  EXPECT_TRUE(contains(check.out, "This copy does not replace itself: Kivo Client runs from")) << check.out;
  // Asked only to check, such a copy succeeds and names the version; asked to install, it exits
  // with 1 because it cannot do so.
  auto install = run_shell(build_tree + "self-update 2>&1");
  EXPECT_EQ(install.status, 1) << install.out;
  EXPECT_TRUE(contains(install.out, "Update check completed/skipped: Kivo Client runs from")) << install.out;
  EXPECT_EQ(snapshot(), before);
}

TEST_F(SelfUpdate, RefusalsNameTheirReasonAndLeaveTheInstallAsItWas) {
  struct Case {
    const char* why;
    // Called in the loop just before its own case runs, because each one publishes a different
    // 0.1.8.
    std::function<std::string()> prepare;  // returns the deployment file to use ("" for the service's)
    const char* reason;
  };
  const Case cases[] = {
      {"archive changed by one byte after signing",
       [&] {
         auto release = publish("0.1.8");
         auto bytes = read_text(release.archive_file);
         // Flips one bit of the middle byte. The length stays the same, so only the content gives
         // the change away.
         bytes[bytes.size() / 2] ^= 0x01;
         write_text(release.archive_file, bytes);
         return std::string();
       },
       "update signature refused: the archive does not match its signature"},
      {"signed by another key",
       [&] {
         publish("0.1.8");
         devservice::DevService other;
         EXPECT_TRUE(other.start({.data_dir = scratch_.path() / "other", .demo_game = false, .demo_account = false}));
         // The second service is started just for its key. The deployment then expects that key,
         // while the release is signed by the suite's own service.
         auto key = other.update_public_key();
         return deploy_variant([&](Json& d) { d["update_public_key"] = key; });
       },
       "update signature refused: signed by key"},
      {"another version's folder inside",
       [&] {
         // The archive is built for 0.1.9 but published as 0.1.8, so its signature holds and the
         // folder name inside is what gets it refused.
         auto archive = make_archive("0.1.9");
         EXPECT_TRUE(service().publish_launcher({.version = "0.1.8", .archive = archive}));
         return std::string();
       },
       "update archive refused: entry kivo-client-0.1.9 is outside kivo-client-0.1.8"},
      {"a link out of the versioned folder",
       [&] {
         // From share/kivo-client two steps up reach the versioned folder; the four steps here end
         // two folders above it.
         publish("0.1.8", "ln -s ../../../../.bashrc share/kivo-client/profile");
         return std::string();
       },
       "update archive refused: link kivo-client-0.1.8/share/kivo-client/profile points outside its folder"},
      {"no kivo-client program",
       [&] {
         publish("0.1.8", "rm bin/kivo-client");
         return std::string();
       },
       "update archive refused: it has no executable bin/kivo-client"},
      // Each link alone stays inside; followed, d/s is d itself, so d/t is the folder's parent.
      {"a chain of links out of the versioned folder",
       [&] {
         // Read as plain text, s/../.. from d comes to the versioned folder, which would be
         // allowed. Followed on disk, s is d, the first .. gives the versioned folder and the
         // second its parent.
         publish("0.1.8", "mkdir d && ln -s . d/s && ln -s s/../.. d/t");
         return std::string();
       },
       "update archive refused: link kivo-client-0.1.8/d/t points outside its folder"},
      {"a kivo-client that is a script",
       [&] {
         // The script prints exactly the expected version line, so asking it for its version would
         // not tell it from the real program.
         publish("0.1.8", "printf '#!/bin/sh\\necho kivo-client 0.1.8\\n' > bin/kivo-client");
         return std::string();
       },
       "update archive refused: bin/kivo-client is not a program for this machine"},
      {"a kivoctl of another version",
       [&] {
         // Here kivo-client is the right one and only kivoctl is old, so both programs have to be
         // asked for their version.
         publish("0.1.8", fmt::format("cp '{}' bin/kivoctl", program("kivoctl", "0.1.6").string()));
         return std::string();
       },
       "update archive refused: bin/kivoctl answers --version with \"kivoctl 0.1.6\", not 0.1.8"},
  };
  for (const auto& c : cases) {
    auto deploy = c.prepare();
    // Taken after `prepare`, so that a difference can come only from the update run. A refused
    // update must leave nothing behind, not even a partial download.
    auto before = snapshot();
    auto run = kivoctl("self-update", deploy);
    EXPECT_EQ(run.status, 1) << c.why << ": " << run.out;
    EXPECT_TRUE(contains(run.out, "Update check completed/skipped: ") && contains(run.out, c.reason)) << c.why << ": " << run.out;
    EXPECT_EQ(snapshot(), before) << c.why;
    EXPECT_EQ(entry_output(), "kivo-client 0.1.7\n") << c.why;
  }
}

// The check in process: which endpoint answered, from the service's request log.
TEST_F(SelfUpdate, FallsThroughTheEndpointsInTheirOrder) {
  publish("0.1.8");
  auto deploy = Json::parse(read_text(service().deploy_file()));
  // Nothing is expected to listen on port 1, so the connection fails and no request shows up in
  // the service's log.
  const std::string down = "https://127.0.0.1:1/launcher/latest.json";
  auto endpoint = [&](int i) { return deploy["update_endpoints"][i].get<std::string>(); };
  struct Case {
    const char* why;
    std::array<std::string, 3> endpoints;
    std::optional<devservice::Fault> fault;
    std::vector<std::string> hosts_asked;  // Host headers of the requests that reached the service
    bool succeeds;
  };
  auto host_of = [](const std::string& url) { return url.substr(8, url.find('/', 8) - 8); };
  // A fault on /launcher/latest.json spoils the first two endpoints and leaves the third working.
  // An answer of 200 whose version is a number counts as a failure just like a 503, so the next
  // endpoint is asked.
  const Case cases[] = {
      {"first down", {down, endpoint(1), endpoint(2)}, std::nullopt, {host_of(endpoint(1))}, true},
      {"first two down", {down, down, endpoint(2)}, std::nullopt, {host_of(endpoint(2))}, true},
      {"download hosts answer 503",
       {endpoint(0), endpoint(1), endpoint(2)},
       devservice::Fault{.path_pattern = "/launcher/latest.json", .status = 503},
       {host_of(endpoint(0)), host_of(endpoint(1)), host_of(endpoint(2))},
       true},
      {"download hosts answer something unusable",
       {endpoint(0), endpoint(1), endpoint(2)},
       devservice::Fault{.path_pattern = "/launcher/latest.json", .status = 200, .body = "{\"version\": 1}"},
       {host_of(endpoint(0)), host_of(endpoint(1)), host_of(endpoint(2))},
       true},
      {"all down", {down, down, down}, std::nullopt, {}, false},
  };
  for (const auto& c : cases) {
    // The fixture clears these once per test, not per case. Without this, a fault from one case
    // would spoil the next and the host list would keep growing.
    service().clear_faults();
    service().clear_requests();
    if (c.fault) service().add_fault(*c.fault);
    TestApp app;
    app.start([&](CoreOptions& o) {
      point_at_service(o);
      o.deploy->update_endpoints = c.endpoints;
      o.deploy->update_public_key = service().update_public_key();
    });
    auto offer = check_for_update(*app.app);
    ASSERT_EQ(offer.has_value(), c.succeeds) << c.why;
    if (offer) {
      EXPECT_TRUE(offer->available);
      EXPECT_EQ(offer->version, "0.1.8");
      EXPECT_EQ(update_info_json(*offer).dump(), R"({"available":true,"version":"0.1.8","notes":"notes 0.1.8"})");
    } else {
      // With no endpoint left, the caller gets a network error rather than an answer that there is
      // no update.
      EXPECT_TRUE(offer.error().is(ErrorKind::Network)) << offer.error().message();
    }
    std::vector<std::string> hosts;
    for (const auto& r : service().requests()) hosts.push_back(r.host);
    // Comparing whole lists checks the order and also that nothing more is asked once an endpoint
    // has given a usable answer.
    EXPECT_EQ(hosts, c.hosts_asked) << c.why;
  }
}

// Killed at each step of the download and the install: the entry always starts the old or the new version.
TEST_F(SelfUpdate, AKillAtAnyStepLeavesARunnableLauncherAndTheNextRunFinishes) {
  // Random bytes hardly compress, so the download stays large, and the 40 small files add entries
  // to unpack. That way the kill points with a count, such as update.unpack.entry:30, are reached.
  publish("0.1.8", "head -c 1000000 /dev/urandom > share/kivo-client/data.bin && mkdir -p share/many && "
                   "for i in $(seq 1 40); do echo $i > share/many/$i.txt; done");
  struct Kill {
    const char* at;
    const char* runs;  // what the entry starts afterwards
  };
  // Every row expects 0.1.7: even at update.link/current, the last point listed, the entry still
  // starts the old version.
  const Kill kills[] = {
      {"update.download", "0.1.7"},     {"update.download:5", "0.1.7"}, {"update.unpack.entry", "0.1.7"},
      {"update.unpack.entry:30", "0.1.7"}, {"update.checked", "0.1.7"},  {"update.place", "0.1.7"},
      {"update.placed", "0.1.7"},       {"update.link/current", "0.1.7"},
  };
  for (const auto& kill : kills) {
    // Each round starts from 0.1.7 again but keeps what the earlier kills left on disk, so later
    // runs also have to cope with those remains.
    ASSERT_TRUE(switch_current(layout_, "0.1.7"));
    auto run = run_shell(fmt::format("KIVO_TEST_KILL_AT='{}' {} 2>&1", kill.at, kivoctl_command("self-update")));
    // Without this, a kill point that is not reached would let the update run to its end and the
    // case would say nothing about being killed.
    ASSERT_TRUE(was_killed(run)) << kill.at << " never reached: " << run.status << " " << run.out;
    EXPECT_EQ(entry_output(), fmt::format("kivo-client {}\n", kill.runs)) << kill.at;
  }

  // This run has no kill point and works on top of the leftovers of all the kills above. It must
  // finish the update and clear them away.
  ASSERT_TRUE(switch_current(layout_, "0.1.7"));
  auto run = kivoctl("self-update");
  EXPECT_EQ(run.status, 0) << run.out;
  EXPECT_EQ(entry_output(), "kivo-client 0.1.8\n");
  EXPECT_EQ(run_shell("'" + (layout_.bin_dir / "kivoctl").string() + "'").out, "kivoctl 0.1.8\n");
  // Temporary names may be left in either folder, so the top level of both is searched for staging
  // folders, downloads and half-made links.
  for (const auto& folder : {layout_.root, layout_.bin_dir})
    for (const auto& e : fs::directory_iterator(folder)) {
      auto name = e.path().filename().string();
      EXPECT_FALSE(name.starts_with(".staging-") || name.starts_with(".download-") || name.starts_with(".link-")) << name;
    }
}

}  // namespace
}  // namespace kivo::testing
