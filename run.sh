#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it on the game that TVL_WWW names, else on
# the sample game. Arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install_packages.sh

build_dir=build/release
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTVL_BUILD_TESTS=OFF
cmake --build "$build_dir" --parallel "$(nproc)" --target Tarvello

program="$build_dir/src/app/Tarvello"
# Without a game of the user's own, the sample game shows what the program does.
export TVL_WWW="${TVL_WWW:-$PWD/examples/lantern-square}"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display found: running under a virtual X server (xvfb-run)."
  exec xvfb-run -a "$program" "$@"
fi
exec "$program" "$@"
