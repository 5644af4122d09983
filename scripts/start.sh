#!/usr/bin/env bash
# Builds what one tool needs and starts it: installs the missing Debian packages, configures a build tree of
# its own (build/start: optimised, without debug information, tests or benches) only when it is new
# (afterwards the build configures again by itself when a CMake file changed), and builds that tool's program
# alone.
# Usage: scripts/start.sh [feedgrab|rollcall|addrlens]   (default: feedgrab)
#        scripts/start.sh ombriva [ARGUMENTS...]         (the command line; it needs no display)
# Everything but the program's own output goes to stderr. JOBS limits the build's parallel jobs;
# ROSTERPICK_LIST_DIR names the folder of the Census 1990 lists (by default ../shared/census1990 beside the
# checkout, else they are downloaded).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-feedgrab}
[ $# -eq 0 ] || shift
case "$tool" in
  feedgrab|rollcall|addrlens)
    if [ $# -gt 0 ]; then
      echo "$tool takes no arguments; for the command line: scripts/start.sh ombriva $tool --help" >&2
      exit 2
    fi
    ;;
  ombriva) ;;
  *) echo "unknown tool: $tool (feedgrab, rollcall, addrlens or ombriva)" >&2; exit 2 ;;
esac
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/census_lists.sh
source "$root/scripts/census_lists.sh"
install_missing "${BUILD_PACKAGES[@]}"
build="$root/build/start"
# A tree without the name lists (none were to be had when it was configured) looks for them again when the
# tool draws from them.
lists_wanted=false
if [ "$tool" = rollcall ] || { [ "$tool" = ombriva ] && [ "${1:-}" = rollcall ]; }; then
  lists_wanted=true
fi
again="bash scripts/start.sh $tool${*:+ $(printf '%q ' "$@")}"
if [ ! -f "$build/build.ninja" ] || { $lists_wanted && [ ! -f "$build/bin/rosterpick/dist.all.last" ]; }; then
  if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIVA_BUILD_TESTS=OFF \
    -DOMBRIVA_BUILD_BENCH=OFF ${ROSTERPICK_LIST_DIR:+-DROSTERPICK_LIST_DIR="$ROSTERPICK_LIST_DIR"} >&2; then
    lists_advice "$build" "${again% }" || true
    exit 1
  fi
fi
cmake --build "$build" --target "$tool" ${JOBS:+-j "$JOBS"} >&2
# Built without the lists, a tool that draws from them says so last before it runs (ombriva rollcall then
# says it once more as it fails).
if $lists_wanted; then
  lists_advice "$build" "${again% }" || true
fi
exec "$build/bin/$tool" "$@"
