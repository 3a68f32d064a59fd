/*
 * Starts a dbus-daemon through the shell, keeps the address and process id it prints, and ends
 * that process on destruction.
 */
#include "support/private_bus.hpp"

#include <signal.h>

#include <sstream>

#include "support/shell_command.hpp"
#include "support/test_app.hpp"

namespace kivo::testing {
namespace {

// A session bus's own rules, without the folders of activatable services.
constexpr const char* kNoActivation = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>  <!-- replaced by the address given on the command line -->
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateBus::PrivateBus(const std::string& folder, bool activation) {
  std::string config = "--session";
  if (!activation) {
    write_text(folder + "/bus.conf", kNoActivation);
    config = "--config-file=" + folder + "/bus.conf";
  }
  // With --fork the shell command returns while the daemon runs on. Both prints go to descriptor
  // 1, the pipe run_shell reads: the address line first, then the pid.
  auto run = run_shell("dbus-daemon " + config + " --fork --print-address=1 --print-pid=1 --address=unix:path=" +
                       folder + "/bus");
  std::istringstream lines(run.out);
  std::getline(lines, address_);
  lines >> pid_;
}

PrivateBus::~PrivateBus() {
  // A start that printed no pid leaves pid_ at 0, and kill(0, ...) would signal the test's own
  // process group.
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

}  // namespace kivo::testing
