#!/usr/bin/env bash
# Builds the fuzz targets with clang and runs each for a bounded time.
# Usage: scripts/fuzz.sh [seconds per target]   (default: 60)
# JOBS limits the build's parallel jobs. DEEP_SEEDS="fuzz_x fuzz_y" also gives those JSON targets the deeply
# nested seed, generated into build/fuzz/deep-seeds (default: none; a reader that does not refuse deep nesting
# overflows the stack on it).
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
  -DOMBRIVA_FUZZ=ON -DOMBRIVA_BUILD_TESTS=OFF -DOMBRIVA_BUILD_BENCH=OFF
cmake --build "$build" --target fuzzers ${JOBS:+-j "$JOBS"}

# Readers of outside JSON take inputs long enough to nest 100,000 levels deep.
json_targets=" fuzz_feed_reply fuzz_geolocation_reply "
json_max_len=300000
deep_seeded=" ${DEEP_SEEDS-} "
deep="$build/deep-seeds"
mkdir -p "$deep/fuzz_feed_reply" "$deep/fuzz_geolocation_reply"
nest() { # nest <levels> <innermost>: that many arrays around the innermost value
  local open close
  open=$(printf '%*s' "$1" '' | tr ' ' '[')
  close=$(printf '%*s' "$1" '' | tr ' ' ']')
  printf '%s%s%s' "$open" "$2" "$close"
}
{
  printf '%s' '{"data":{"visionProfilePhotoList":{"pcursor":"no_more","feeds":[{"author":{"id":"a","name":"A"},'
  printf '%s' '"photo":{"id":"v","caption":"c","photoUrl":"https://127.0.0.1/v.mp4","viewCount":1,"likeCount":'
  nest 100000 1
  printf '%s' '}}]}}}'
} >"$deep/fuzz_feed_reply/like_count_100000_deep.json"
{
  printf '%s' '{"status":"success","city":'
  nest 100000 '"Oslo"'
  printf '%s' '}'
} >"$deep/fuzz_geolocation_reply/city_100000_deep.json"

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
  if [[ $json_targets == *" $name "* ]]; then
    args=(-max_len="$json_max_len" "${args[@]}")
    [[ $deep_seeded == *" $name "* ]] && args+=("$deep/$name")
  fi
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
