#!/usr/bin/env bash
# The hub under one player's flood, run by hand (it is not part of the test command): one raw player
# sends 64 KiB messages as fast as the hub takes them while the host page reads 4 MB a second, and an
# honest player measures its round trips through the host page for 8 s. Prints the hub's RSS growth and
# the honest player's round trips (p50, p99, max) as JSON. Needs root for `ip netns`; the hosting copy
# (lan_peer hub) and both peers (tests/integration/hub_raw_peers.js, scenario "flood") run on the
# loopback of a namespace of its own, deleted on every way out.
#
#   bench/hub_flood.sh [--lan-peer=PATH]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/.." && pwd)"
lan_peer="$repo/build/release/tests/integration/lan_peer"
for arg in "$@"; do
    case "$arg" in
        --lan-peer=*) lan_peer="${arg#*=}" ;;
        *) echo "unknown argument $arg" >&2; exit 2 ;;
    esac
done
[[ -x "$lan_peer" ]] || {
    echo "no $lan_peer; build one: cmake -S $repo -B $repo/build/release -G Ninja -DCMAKE_BUILD_TYPE=Release" \
         "&& cmake --build $repo/build/release --target lan_peer" >&2
    exit 2
}

ns="tvl-flood-$$"
scratch="$(mktemp -d)"
cleanup() {
    trap - EXIT INT TERM
    touch "$scratch/stop"
    [[ -n "${hub_pid:-}" ]] && wait "$hub_pid" 2>/dev/null || true
    ip netns del "$ns" 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

ip netns add "$ns"
ip -n "$ns" link set lo up
ip netns exec "$ns" "$lan_peer" hub "$scratch/started" "$scratch/stop" 60 > "$scratch/hub.json" &
hub_pid=$!
for _ in $(seq 200); do [[ -e "$scratch/started" ]] && break; sleep 0.1; done
[[ -e "$scratch/started" ]] || { echo "hosting did not start" >&2; exit 1; }
read -r port token pid < <(node -e '
    const s = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (!s.ok) { console.error(JSON.stringify(s)); process.exit(1); }
    console.log(s.value.port, s.value.token, s.pid);' "$scratch/started")
NODE_PATH=/usr/share/nodejs ip netns exec "$ns" \
    node "$repo/tests/integration/hub_raw_peers.js" flood 127.0.0.1 "$port" "$token" "$pid"
