#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target]   (default: 60)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}

missing=()
for p in clang libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DOMBRIVA_FUZZ=ON -DOMBRIVA_BUILD_TESTS=OFF -DOMBRIVA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target fuzzers

status=0
for fuzzer in "$build"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  corpus="$build/corpus/$name"
  seeds="$root/fuzz/seeds/${name#fuzz_}"
  mkdir -p "$corpus"
  args=()
  # A target's own flags, one a line, in fuzz/<target>.options (a longer -max_len for deep JSON).
  if [ -f "$root/fuzz/$name.options" ]; then
    while read -r flag || [ -n "$flag" ]; do
      if [ -n "$flag" ]; then args+=("$flag"); fi
    done <"$root/fuzz/$name.options"
  fi
  args+=("$corpus")
  [ -d "$seeds" ] && args+=("$seeds")
  echo "== $name: ${seconds}s"
  if ! (cd "$build" && "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
          -print_final_stats=1 "${args[@]}" 2>"$build/$name.log"); then
    status=1
    tail -n 40 "$build/$name.log"
  fi
  grep -E "stat::(number_of_executed_units|average_exec_per_sec|peak_rss_mb)" "$build/$name.log" | tr -s " \n" " " || true
  echo
done
exit $status
