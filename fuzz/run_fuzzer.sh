#!/usr/bin/env bash
# run_fuzzer.sh <fuzzer> <seed folder> <seconds>: fuzzes from the committed seeds for that long. New
# inputs go to a temporary folder, so the seeds stay as they are; a crash fails the run and leaves
# its input in the working folder.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 "$scratch" "$seeds"
