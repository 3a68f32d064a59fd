#!/usr/bin/env bash
# Builds the test executables (and the programs they start) with ThreadSanitizer into build-tsan/ and runs
# the tests that start threads. Any race report fails the run; reports from every process, the children
# the tests start included, are collected in build-tsan/tsan-logs/ and printed at the end.
# Extra arguments go to both test executables (a narrower --gtest_filter, say).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh
bash scripts/test-peers.sh

# -O1 keeps the instrumented tests a few times faster than -O0 and the stacks still readable.
if [ ! -f build-tsan/build.ninja ]; then
  cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DKIVO_TSAN=ON \
    >/dev/null
fi
# Only what the tests run: no window, no page. Helpers working in one tree take turns.
(
  exec 9>"${TMPDIR:-/tmp}/kivo-build.lock"
  flock 9
  nice -n 10 ninja -C build-tsan -j2 kivo_unit_tests kivo_integration_tests kivoctl kivo-devservice
)

# The suites whose code runs on more than one thread: the task pool behind asynchronous commands, the
# event sinks, jobs and progress throttles, the two-thread unpack and scan, the hasher that follows a
# download, the download engine, the unpacking beside it, the process supervisor, the presence manager
# and the sleep keeper.
unit_suites=(
  DispatcherTest OrderedSteps JobRegistry JobCommands ProgressThrottle BandwidthLimit
  UnpackFixture ScanFixture HashFixture PrefixHasherTest Sha256File DeltaFixture FinalizeFixture
  Supervision SupervisorEvents DiscordRpcManagerTest DiscordCommands
)
integration_suites=(
  ParallelDownload SequentialDownload DownloadDigest DevServiceDownload NginxDownload KivoctlDownload
  DevServiceFiles DownloadGame EarlyUnpack InstallKilledWhileDownloading PerFileUpdate VerifyGameFiles
  KivoctlTerminal
  Launch KivoctlLaunch Maintenance ArrpcPresence MeasureServerPingCommand SleepInhibitorTest
)
filter() { echo "--gtest_filter=$(printf '%s.*:' "$@")"; }

logs=$root/build-tsan/tsan-logs
rm -rf "$logs"
mkdir -p "$logs"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan.supp log_path=$logs/report"

status=0
cd build-tsan/tests  # where ctest runs them
../bin/kivo_unit_tests "$(filter "${unit_suites[@]}")" "$@" || status=$?
[ $status -ne 0 ] || ../bin/kivo_integration_tests "$(filter "${integration_suites[@]}")" "$@" || status=$?

if compgen -G "$logs/report*" >/dev/null; then
  cat "$logs"/report* >&2
  echo "tsan: ThreadSanitizer reported the problems above (kept in $logs)" >&2
  exit 1
fi
exit $status
