#!/usr/bin/env bash
# Soak of the hub, run by hand (it is not part of the test command): a hosted room with 16 remote players
# coming and going, host commands to single players and multicasts, 1,000 stalled handshakes part-way
# through, and lan_host_stop at the end. Needs root for `ip netns`.
#
#   bench/soak/hub_soak.sh [--duration=600] [--rate=20] [--mcast=20] [--ping=5] [--stalls=1000]
#                          [--stall-at=S] [--lan-peer=PATH] [--out=DIR]
#
# The hosting copy (lan_peer hub) runs in a namespace of its own with the host page on its loopback; the
# players and the stalled connections (from an address of their own) run in a second namespace joined
# to it by a veth pair. Beacons and
# connections never leave these namespaces, which are deleted on every way out.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"

duration=600
rate=20     # messages per second each way per player
mcast=20    # multicasts per second from the host page
ping=5      # round-trip probes per second per player
stalls=1000
stall_at=""
lan_peer=""
out=""
for arg in "$@"; do
    case "$arg" in
        --duration=*) duration="${arg#*=}" ;;
        --rate=*) rate="${arg#*=}" ;;
        --mcast=*) mcast="${arg#*=}" ;;
        --ping=*) ping="${arg#*=}" ;;
        --stalls=*) stalls="${arg#*=}" ;;
        --stall-at=*) stall_at="${arg#*=}" ;;
        --lan-peer=*) lan_peer="${arg#*=}" ;;
        --out=*) out="${arg#*=}" ;;
        *) echo "unknown argument: $arg" >&2; exit 2 ;;
    esac
done
if (( duration < 40 )); then
    echo "--duration must be at least 40 s (the stalls need 25 s of play around them)" >&2
    exit 2
fi
# Early enough that 20 s of play precede it and the drops (at 10 s) end well before the middle sample.
[[ -n "$stall_at" ]] || stall_at=$(( duration / 4 < 120 ? duration / 4 : 120 ))
(( stall_at >= 15 )) || stall_at=15
if [[ -z "$lan_peer" ]]; then
    lan_peer="$repo/build/soak/tests/integration/lan_peer"
fi
build_hint="cmake -S $repo -B $repo/build/soak -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build $repo/build/soak --target lan_peer"
[[ -x "$lan_peer" ]] || { echo "no $lan_peer; build one: $build_hint" >&2; exit 2; }
# An older lan_peer has no hub role and would only print its usage.
usage="$("$lan_peer" 2>&1 || true)"
[[ "$usage" == *"|hub"* ]] || { echo "$lan_peer has no hub role; rebuild it: $build_hint" >&2; exit 2; }
[[ -n "$out" ]] || out="$(mktemp -d /tmp/tvl-soak.XXXXXX)"
mkdir -p "$out"
export NODE_PATH=/usr/share/nodejs
export XDG_DATA_HOME="$out/data"
mkdir -p "$XDG_DATA_HOME"

ns_host="tvl-soak-$$-host"
ns_play="tvl-soak-$$-play"
pids=()

cleanup() {
    local status=$?
    trap - EXIT INT TERM
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
    done
    for pid in "${pids[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    ip netns del "$ns_host" 2>/dev/null || true
    ip netns del "$ns_play" 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns_host"
ip netns add "$ns_play"
ip -n "$ns_host" link set lo up
ip -n "$ns_play" link set lo up
ip -n "$ns_host" link add soak0 type veth peer name soak1 netns "$ns_play"
ip -n "$ns_host" addr add 10.213.0.1/24 dev soak0
ip -n "$ns_play" addr add 10.213.0.2/24 dev soak1
# The stalled handshakes come from a machine of their own: the hub bounds handshakes per address.
ip -n "$ns_play" addr add 10.213.0.3/24 dev soak1
ip -n "$ns_host" link set soak0 up
ip -n "$ns_play" link set soak1 up

# Waits for a file, at most the given seconds, and no longer than the process that should write it lives.
wait_for() {
    local file="$1" limit="$2" writer="${3:-}"
    local deadline=$(( SECONDS + limit ))
    while [[ ! -e "$file" ]]; do
        (( SECONDS < deadline )) || return 1
        [[ -z "$writer" || -d "/proc/$writer" ]] || return 1
        sleep 0.1
    done
}

stop_file="$out/stop"
rm -f "$stop_file" "$out"/*.json "$out"/*.part "$out"/host.connected "$out"/players.ended "$out/samples.tsv"
# lan_peer's own limit is a backstop; the script stops it with the stop file.
ip netns exec "$ns_host" "$lan_peer" hub "$out/started.json" "$stop_file" $(( duration + 90 )) \
    > "$out/lan_peer.json" 2> "$out/lan_peer.err" &
hub_pid=$!
pids+=("$hub_pid")
wait_for "$out/started.json" 20 "$hub_pid" || { echo "the hub did not start" >&2; exit 1; }
port="$(node -e 'const s = require(process.argv[1]); if (!s.ok) process.exit(1); console.log(s.value.port)' "$out/started.json")" \
    || { echo "lan_host_start failed: $(cat "$out/started.json")" >&2; exit 1; }
token="$(node -e 'console.log(require(process.argv[1]).value.token)' "$out/started.json")"
# `ip netns exec` runs the program in its own process, so this is the hub's pid.
[[ "$(readlink "/proc/$hub_pid/exe")" == "$(readlink -f "$lan_peer")" ]] \
    || { echo "pid $hub_pid is not lan_peer" >&2; exit 1; }

t0=$(( $(date +%s%3N) + 1000 ))
common=(--t0="$t0" --duration="$duration" --rate="$rate" --ping="$ping" --stallAt="$stall_at" --stopWait=30 --out="$out")
echo "hub pid $hub_pid port $port; output in $out; play for ${duration}s, stalls at ${stall_at}s"

ip netns exec "$ns_host" node "$here/hub_soak.js" host --base="ws://127.0.0.1:$port" --token="$token" \
    --mcast="$mcast" "${common[@]}" > /dev/null 2> "$out/host.err" &
host_page_pid=$!
pids+=("$host_page_pid")
wait_for "$out/host.connected" 15 "$host_page_pid" || { echo "the host page did not connect" >&2; exit 1; }
ip netns exec "$ns_play" node "$here/hub_soak.js" players --base="ws://10.213.0.1:$port" --players=16 \
    "${common[@]}" > /dev/null 2> "$out/players.err" &
players_pid=$!
pids+=("$players_pid")

# fd count and resident memory of the hub process, once a second, until play ends plus a little.
sample_until=$(( t0 + (duration + 8) * 1000 ))
(
    while (( $(date +%s%3N) < sample_until )) && [[ -d "/proc/$hub_pid" ]]; do
        fds=$(ls "/proc/$hub_pid/fd" 2>/dev/null | wc -l)
        rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$hub_pid/status" 2>/dev/null || echo 0)
        printf '%s\t%s\t%s\n' "$(date +%s%3N)" "$fds" "$rss" >> "$out/samples.tsv"
        sleep 1
    done
) &
pids+=($!)

# The stalled handshakes, from the players' side of the link, at stall_at seconds of play.
# Short sleeps, so that an interrupt is acted on at once.
while (( $(date +%s%3N) < t0 + stall_at * 1000 )); do
    sleep 0.05
done
ip netns exec "$ns_play" node "$here/hub_soak.js" stall --address=10.213.0.1 --from=10.213.0.3 --port="$port" --count="$stalls" \
    --limit=30 --out="$out" > /dev/null 2> "$out/stall.err" &
pids+=($!)

# End of play: the host page and the players exchange their last sequence numbers, then hosting stops.
wait_for "$out/players.ended" $(( duration + 40 - stall_at )) || echo "the players did not finish play" >&2
wait_for "$out/host.pre.json" 10 || echo "the host page did not finish play" >&2
sleep 1
echo "stopping hosting"
: > "$stop_file"
status=0
for pid in "$hub_pid" "$host_page_pid" "$players_pid"; do
    wait "$pid" || status=1
done
for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
done
pids=()

check=(node "$here/hub_soak.js" check --out="$out" --t0="$t0" --duration="$duration" --stallAt="$stall_at")
# Kept so that the check can be read again over the same output.
printf 'NODE_PATH=/usr/share/nodejs %q ' "${check[@]}" > "$out/check.sh"
"${check[@]}" > "$out/report.json" || status=1
cat "$out/report.json"
echo "output in $out"
exit "$status"
