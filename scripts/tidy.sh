#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) over the project's own sources, using the release build's compile
# commands, and fails on any finding. Usage: scripts/tidy.sh [--no-setup]   (--no-setup: the release
# tree is built already). JOBS limits the parallel clang-tidy runs (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
[ "${1:-}" = "--no-setup" ] || "$root/scripts/setup.sh" release
cd "$root"
runner=$(command -v run-clang-tidy || command -v run-clang-tidy-14 || true)
if [ -z "$runner" ]; then
  echo "run-clang-tidy not found (Debian package clang-tidy)" >&2
  exit 1
fi
# The fuzz targets are built with clang only and are not in the release tree's compile commands.
mapfile -t sources < <(git ls-files '*.cpp' | grep -v '^fuzz/')
# run-clang-tidy exits non-zero when clang-tidy does, and .clang-tidy makes every finding an error.
"$runner" -quiet -p build/release -j "${JOBS:-$(nproc)}" "${sources[@]/#/$root/}"
