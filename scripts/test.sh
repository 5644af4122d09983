#!/usr/bin/env bash
# Sets everything up, runs each fuzz target for a few seconds, then builds the normal and the
# sanitizer trees and runs every test in both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
"$root/scripts/setup.sh" release
echo "== fuzzing, a few seconds a target"
"$root/scripts/fuzz.sh" 5
for flavour in release asan; do
  "$root/scripts/setup.sh" "$flavour"
  echo "== tests: $flavour"
  ctest --preset "$flavour" -j "$jobs"
done
