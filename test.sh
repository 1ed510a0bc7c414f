#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test through ctest.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/install_packages.sh
# The game libraries whose loaders the end-to-end tests run, as pinned in their lock file.
npm ci --prefix tests/e2e/loaders --no-audit --no-fund

build_dir=build/test
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTVL_SANITIZE=ON
cmake --build "$build_dir" --parallel "$(nproc)"
ctest --test-dir "$build_dir" --output-on-failure --parallel "$(nproc)" --timeout 600 "$@"

# The fuzzers, a few seconds each from their committed seeds; libFuzzer needs clang, so they have a
# build of their own.
fuzz_dir=build/fuzz
cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTVL_BUILD_TESTS=OFF -DTVL_FUZZ=ON -DTVL_FUZZ_SECONDS=5
cmake --build "$fuzz_dir" --parallel "$(nproc)" --target tvl_fuzzers
ctest --test-dir "$fuzz_dir" --output-on-failure --parallel "$(nproc)" "$@"
