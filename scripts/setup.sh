#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds one build tree.
# Usage: scripts/setup.sh [release|asan|tsan]   (default: release)
# The configure output stays visible: a list download or a bench left out shows there.
# JOBS limits the build's parallel jobs (default: Ninja's choice); ROSTERPICK_LIST_DIR names the folder of the
# Census 1990 lists (by default ../shared/census1990 beside the checkout, else they are downloaded).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:-release}

case "$flavour" in
  release|asan|tsan) preset=$flavour ;;
  *) echo "unknown build: $flavour (release, asan or tsan)" >&2; exit 2 ;;
esac

# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/census_lists.sh
source "$root/scripts/census_lists.sh"
install_missing "${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
cd "$root"
echo "== configure: $preset"
# The tests draw from the name lists: without them the configure step stops, and the last line says why.
if ! cmake --preset "$preset" ${ROSTERPICK_LIST_DIR:+-DROSTERPICK_LIST_DIR="$ROSTERPICK_LIST_DIR"}; then
  lists_advice "$root/build/$preset" "bash scripts/setup.sh $flavour" || true
  exit 1
fi
echo "== build: $preset"
cmake --build --preset "$preset" ${JOBS:+-j "$JOBS"}
