#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's sources, using the release build's compile commands.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" release
cd "$root"
mapfile -t sources < <(git ls-files '*.cpp' | grep -v '^fuzz/')
run-clang-tidy -quiet -p build/release -j "$(nproc)" "${sources[@]/#/$root/}"
