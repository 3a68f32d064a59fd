#!/usr/bin/env bash
# kivoctl serve-page (release build) against nginx serving the same built page, in one run:
#   - the page's files: requests per second with wrk (HTTP/1.1, kept-alive connections), for index.html
#     and the page's script, ROUNDS rounds alternating between the servers, medians;
#   - the bridge's calls: the answer time of 300 get_running_games calls (one kept-alive connection, as
#     a page makes them) alone, then while another user's crowd (80 requests announcing a body they never
#     send, 40 slow 1 MiB uploads, each opened again as soon as it is ended) works on the same port.
# PEER_KIVOCTL=path adds another kivoctl (a build of an earlier commit) to both, measured the same way.
# Env: ROUNDS (default 5), SECONDS_PER_RUN (wrk's duration, default 3).
set -euo pipefail
source "$(dirname "$0")/lib.sh"
ROUNDS=${ROUNDS:-5}
SECONDS_PER_RUN=${SECONDS_PER_RUN:-3}
bench_install_peer wrk wrk

bench_release_build kivoctl kivo_page
page=$BENCH_ROOT/build-release/page
bench_served_work serve-page
results=$WORK/results
mkdir -p "$results" "$WORK/home/kivoctl" "$WORK/home/peer"
chmod 755 "$WORK"
servers=(kivoctl)
[ -n "${PEER_KIVOCTL:-}" ] && servers+=(peer)
PIDS=()
trap 'kill "${PIDS[@]}" 2>/dev/null; wait 2>/dev/null; bench_served_cleanup' EXIT

# start_serve_page NAME BINARY: its page address in URL_<NAME>.
start_serve_page() {
  local name=$1 binary=$2
  env -i PATH=/usr/bin:/bin HOME="$WORK/home/$name" XDG_RUNTIME_DIR= "$binary" serve-page --page-dir "$page" \
    >"$WORK/$name.out" 2>"$WORK/$name.err" &
  PIDS+=($!)
  for _ in $(seq 200); do [ -s "$WORK/$name.out" ] && break; sleep 0.05; done
  printf -v "URL_$name" '%s' "$(head -n 1 "$WORK/$name.out")"
}
start_serve_page kivoctl "$BENCH_ROOT/build-release/bin/kivoctl"
[ -n "${PEER_KIVOCTL:-}" ] && start_serve_page peer "$PEER_KIVOCTL"
bench_nginx "$WORK" "$PORT" "location / { root $page; }" /index.html
PIDS+=("$NGINX_PID")

origin() {
  case $1 in
    nginx) echo "http://127.0.0.1:$PORT" ;;
    *) local url="URL_$1"; echo "${!url%%/\?*}" ;;
  esac
}

echo "serve-page's files (wrk, 2 threads, 8 connections, ${SECONDS_PER_RUN} s, median of $ROUNDS rounds):"
for file in /index.html /assets/page.js; do
  for server in "${servers[@]}" nginx; do : >"$results/$server"; done
  for _ in $(seq "$ROUNDS"); do
    for server in "${servers[@]}" nginx; do
      wrk -t2 -c8 -d"${SECONDS_PER_RUN}s" "$(origin "$server")$file" | awk '/^Requests\/sec/ { print $2 }' >>"$results/$server"
    done
  done
  python3 - "$results" "$file" "${servers[@]}" nginx <<'PY'
import statistics, sys
results, file, servers = sys.argv[1], sys.argv[2], sys.argv[3:]
median = {s: statistics.median(float(l) for l in open(f"{results}/{s}")) for s in servers}
line = ", ".join(f"{s} {median[s]:.0f}/s" for s in servers)
ratios = ", ".join(f"{median['kivoctl'] / median[s]:.2f}x {s}" for s in servers if s != "kivoctl")
print(f"  {file}: {line}; kivoctl = {ratios}")
PY
done

# calls URL COUNT: the answer times of COUNT calls, in milliseconds, one a line (an answer that is not
# 200 is written as its status after "status ").
calls() {
  python3 - "$1" "$2" <<'PY'
import http.client, json, sys, time, urllib.parse
url, count = urllib.parse.urlsplit(sys.argv[1]), int(sys.argv[2])
token = urllib.parse.parse_qs(url.query)["token"][0]
body = json.dumps({"type": "invoke", "command": "get_running_games"})
connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
for _ in range(count):
    start = time.perf_counter()
    connection.request("POST", "/bridge/call", body, {"Authorization": f"Bearer {token}"})
    response = connection.getresponse()
    response.read()
    took = (time.perf_counter() - start) * 1000
    print(f"{took:.3f}" if response.status == 200 else f"status {response.status}")
    if response.getheader("Connection", "").lower() == "close":
        connection.close()
PY
}

summary() {
  python3 - "$1" "$2" <<'PY'
import statistics, sys
label, path = sys.argv[1], sys.argv[2]
lines = [l.strip() for l in open(path)]
times = sorted(float(l) for l in lines if not l.startswith("status"))
refused = len(lines) - len(times)
p = lambda q: times[min(len(times) - 1, int(q * len(times)))] if times else float("nan")
print(f"  {label}: {len(times)} answered 200, {refused} other; p50 {p(0.5):.2f} ms, p99 {p(0.99):.2f} ms, max {times[-1] if times else float('nan'):.2f} ms")
PY
}

echo "bridge calls, 300 get_running_games on one kept-alive connection (target under the crowd: every call 200, max < 1000 ms):"
crowd_script=$BENCH_ROOT/tests/integration/cli/serve_page_crowd.py
for server in "${servers[@]}"; do
  url="URL_$server"
  calls "${!url}" 300 >"$results/$server.alone"
  summary "$server alone" "$results/$server.alone"
  port=${!url#http://127.0.0.1:}
  port=${port%%/*}
  setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 "$crowd_script" "$port" 80 40 20 >"$WORK/crowd.$server" 2>&1 &
  crowd=$!
  for _ in $(seq 200); do grep -q ready "$WORK/crowd.$server" && break; sleep 0.05; done
  sleep 1
  calls "${!url}" 300 >"$results/$server.crowd"
  summary "$server under the crowd" "$results/$server.crowd"
  kill "$crowd" 2>/dev/null || true
  wait "$crowd" 2>/dev/null || true
done
