#!/usr/bin/env bash
# A network of two namespaces made for one test or benchmark: a client and a package host joined by a
# link with a rate cap and, when asked, delay and loss. The kernel here has no netem, so the link is a
# tap in each namespace on a VDE hub of its own, the two hubs joined by a wirefilter. Faults are nftables
# rules in the host's namespace. Nothing leaves the two namespaces: they have no route but the link.
#
#   netlab.sh up DIR [RATE_BYTES_PER_S [DELAY_MS_EACH_WAY [LOSS_PERCENT]]]
#   netlab.sh down DIR                 ends everything `up` started and removes the namespaces
#   netlab.sh link DIR RATE DELAY LOSS changes the link's rate, delay and loss
#   netlab.sh partition DIR on|off     drops every packet between the two (both ways), or stops dropping
#   netlab.sh reset DIR                answers the client's packets on open connections to the host with
#                                      TCP resets for a moment, so every open connection ends
#   netlab.sh arrived DIR              prints the TCP payload bytes that arrived at the client from the host
#                                      (what the client paid for; a sender's own count also holds what sat
#                                      in its socket buffers and never left)
#   netlab.sh client DIR CMD...        runs CMD in the client's namespace (host address: 10.77.0.2)
#   netlab.sh host DIR CMD...          runs CMD in the host's namespace
# DIR (made by the caller, an absolute path) keeps the sockets, pids and names; one lab per DIR.
set -euo pipefail

command=${1:?command}
dir=${2:?lab folder}
shift 2
readonly CLIENT_ADDRESS=10.77.0.1 HOST_ADDRESS=10.77.0.2

names() {
  local tag
  tag=$(printf '%s' "$dir" | sha1sum | cut -c1-8)
  client_ns="kvlab-$tag-c"
  host_ns="kvlab-$tag-h"
}

start_wirefilter() {
  local rate=$1 delay=$2 loss=$3
  local args=(-v "$dir/hub-c:$dir/hub-h" -b "$rate" --daemon --pidfile "$dir/wirefilter.pid" -M "$dir/wirefilter.mgmt")
  [ "$delay" != 0 ] && args+=(-d "$delay")
  [ "$loss" != 0 ] && args+=(-l "$loss")
  wirefilter "${args[@]}"
}

# A namespace with a tap on a hub of its own, addressed on the link.
make_side() {
  local ns=$1 hub=$2 tap=$3 address=$4
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  ip netns exec "$ns" vde_switch --hub -s "$dir/$hub" -t "$tap" -d -p "$dir/$hub.pid" -M "$dir/$hub.mgmt"
  for _ in $(seq 50); do ip -n "$ns" link show "$tap" >/dev/null 2>&1 && break; sleep 0.1; done
  ip -n "$ns" addr add "$address/24" dev "$tap"
  ip -n "$ns" link set "$tap" up
}

up() {
  local rate=${1:-8000000} delay=${2:-0} loss=${3:-0}
  names
  down >/dev/null 2>&1 || true
  make_side "$client_ns" hub-c tapc "$CLIENT_ADDRESS"
  make_side "$host_ns" hub-h taph "$HOST_ADDRESS"
  start_wirefilter "$rate" "$delay" "$loss"
  ip netns exec "$client_ns" nft -f - <<NFT
table inet netlab {
  chain input { type filter hook input priority 0; policy accept; ip saddr $HOST_ADDRESS meta l4proto tcp counter; }
}
NFT
  ip netns exec "$host_ns" nft -f - <<NFT
table inet netlab {
  chain input { type filter hook input priority 0; policy accept; }
  chain output { type filter hook output priority 0; policy accept; }
}
NFT
  # The link passes frames once a connection to a closed port is refused rather than left unanswered.
  for _ in $(seq 20); do
    local status=0
    ip netns exec "$client_ns" timeout 0.5 bash -c "echo >/dev/tcp/$HOST_ADDRESS/9" 2>/dev/null || status=$?
    [ "$status" != 124 ] && return 0
  done
  echo "netlab.sh: the link does not pass frames" >&2
  return 1
}

stop_pidfile() {
  [ -f "$1" ] || return 0
  local pid
  pid=$(cat "$1")
  kill "$pid" 2>/dev/null || true
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.05; done
  rm -f "$1"
}

down() {
  names
  stop_pidfile "$dir/wirefilter.pid"
  stop_pidfile "$dir/hub-c.pid"
  stop_pidfile "$dir/hub-h.pid"
  ip netns del "$client_ns" 2>/dev/null || true
  ip netns del "$host_ns" 2>/dev/null || true
  rm -rf "$dir/hub-c" "$dir/hub-h" "$dir/"*.mgmt
}

link() {
  stop_pidfile "$dir/wirefilter.pid"
  start_wirefilter "${1:?rate}" "${2:?delay}" "${3:?loss}"
}

partition() {
  names
  case ${1:?on or off} in
    on)
      ip netns exec "$host_ns" nft add rule inet netlab input iifname taph drop comment partition
      ip netns exec "$host_ns" nft add rule inet netlab output oifname taph drop comment partition ;;
    off)
      ip netns exec "$host_ns" nft flush chain inet netlab input
      ip netns exec "$host_ns" nft flush chain inet netlab output ;;
  esac
}

reset() {
  names
  ip netns exec "$host_ns" nft add rule inet netlab input iifname taph ct state established reject with tcp reset
  sleep 0.5
  ip netns exec "$host_ns" nft flush chain inet netlab input
}

# Packets and bytes the client's counter saw, less their IP and TCP headers (20 + 32 with timestamps).
arrived() {
  names
  # printf: mawk prints a number past 2^31 in exponent form, which shell arithmetic cannot read.
  ip netns exec "$client_ns" nft list chain inet netlab input |
    awk '/counter packets/ { for (i = 1; i <= NF; i++) { if ($i == "packets") p = $(i + 1); if ($i == "bytes") b = $(i + 1) } }
         END { printf "%.0f\n", b - 52 * p }'
}

case $command in
  up) up "$@" ;;
  down) down ;;
  link) link "$@" ;;
  partition) partition "$@" ;;
  reset) reset ;;
  arrived) arrived ;;
  client) names; exec ip netns exec "$client_ns" "$@" ;;
  host) names; exec ip netns exec "$host_ns" "$@" ;;
  *) echo "netlab.sh: unknown command $command" >&2; exit 2 ;;
esac
