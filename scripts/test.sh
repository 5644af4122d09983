#!/usr/bin/env bash
# Sets everything up, runs each fuzz target for a few seconds, builds the normal, the AddressSanitizer and
# the ThreadSanitizer trees (each configured once) and runs their tests (ThreadSanitizer: the suites without
# widgets), then runs clang-tidy over the project's sources. Ends with the time each step took.
# JOBS limits the parallel jobs of builds, tests and clang-tidy (default: the number of cores).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export JOBS=${JOBS:-$(nproc 2>/dev/null || echo 2)}
cd "$root"
timings=()
step() {
  local name=$1 started=$SECONDS
  shift
  echo "== $name"
  "$@"
  timings+=("$(printf '%-28s %4d s' "$name" $((SECONDS - started)))")
}

step "build: release" "$root/scripts/setup.sh" release
step "tests: release" ctest --preset release -j "$JOBS"
step "fuzzing, 5 s a target" "$root/scripts/fuzz.sh" 5
step "build: asan" "$root/scripts/setup.sh" asan
step "tests: asan" ctest --preset asan -j "$JOBS"
step "build: tsan" "$root/scripts/setup.sh" tsan
step "tests: tsan (no widgets)" ctest --preset tsan -j "$JOBS"
step "clang-tidy" "$root/scripts/tidy.sh" --no-setup

echo "== times"
printf '%s\n' "${timings[@]}"
echo "total                        $SECONDS s"
