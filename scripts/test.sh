#!/usr/bin/env bash
# Sets everything up, builds the normal and the sanitizer trees, and runs every test in both.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
cd "$root"
for flavour in release asan; do
  "$root/scripts/setup.sh" "$flavour"
  echo "== tests: $flavour"
  ctest --preset "$flavour" -j "$jobs"
done
