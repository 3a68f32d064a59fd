#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each for SECONDS (default 60) over a
# copy of its seeds in fuzz/corpus/<name>/. New inputs go to a scratch folder, never into the repository;
# a crash's input and log are kept in build-fuzz/findings/<name>/. Fails when any target finds a crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
root=$PWD

if [ ! -f build-fuzz/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DKIVO_FUZZ=ON >/dev/null
fi
(
  # Helpers working in one tree take turns.
  exec 9>"${TMPDIR:-/tmp}/kivo-build.lock"
  flock 9
  nice -n 10 ninja -C build-fuzz -j2 kivo_fuzz_targets
)

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=()
for source in fuzz/*_fuzz.cpp; do
  name=$(basename "$source" _fuzz.cpp)
  work=$scratch/$name
  mkdir -p "$work/corpus"
  cp fuzz/corpus/"$name"/* "$work/corpus/"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$work/")
  case $name in
    archive_plan | byte_range | crash_logs | ipc_frame | release_archive | resume_state | starter_report) ;;
    page_request) options+=(-dict="$root/fuzz/http.dict") ;;
    *) options+=(-dict="$root/fuzz/json.dict") ;;  # every other reader reads JSON
  esac
  if (cd "$work" && "$root/build-fuzz/bin/${name}_fuzz" "${options[@]}" corpus >log 2>&1); then
    stats=$(grep -E '^stat::(number_of_executed_units|peak_rss_mb)' "$work/log" | awk '{printf "%s ", $2}')
    echo "fuzz: $name passed (${seconds}s; executions, peak MB: ${stats% })"
  else
    failed+=("$name")
    mkdir -p build-fuzz/findings/"$name"
    cp "$work"/log "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-* build-fuzz/findings/"$name"/ 2>/dev/null || true
    echo "fuzz: $name FAILED; input and log in build-fuzz/findings/$name/" >&2
    grep -E 'ERROR|property broken|SUMMARY' "$work/log" | head -5 >&2 || true
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: findings in ${failed[*]}" >&2; exit 1; }
