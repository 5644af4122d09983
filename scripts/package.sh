#!/usr/bin/env bash
# Builds both Debian packages (ombriva, ombriva-desktop) and the .tar.gz of the install from a checkout:
# installs the Debian packages that the build and cpack need when some are missing (as setup.sh does), then
# configures a build tree of its own (build/package: optimised, without tests or benches, so that no test
# library is needed), builds it and runs cpack there.
# Usage: scripts/package.sh   (the packages land in build/package/; the last lines name them)
# JOBS limits the build's parallel jobs; ROSTERPICK_LIST_DIR names the folder of the Census 1990 lists, which
# the ombriva package carries (by default ../shared/census1990 beside the checkout, else they are downloaded).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# shellcheck source=scripts/packages.sh
source "$root/scripts/packages.sh"
# shellcheck source=scripts/census_lists.sh
source "$root/scripts/census_lists.sh"
install_missing "${BUILD_PACKAGES[@]}" "${PACKAGE_PACKAGES[@]}"
build="$root/build/package"
echo "== configure: $build"
if ! cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOMBRIVA_BUILD_TESTS=OFF \
  -DOMBRIVA_BUILD_BENCH=OFF ${ROSTERPICK_LIST_DIR:+-DROSTERPICK_LIST_DIR="$ROSTERPICK_LIST_DIR"}; then
  lists_advice "$build" "bash scripts/package.sh" || true
  exit 1
fi
# The ombriva package carries the lists: without them there is no package to make.
lists_advice "$build" "bash scripts/package.sh" || exit 1
echo "== build: $build"
cmake --build "$build" ${JOBS:+-j "$JOBS"}
echo "== packages: $build"
(cd "$build" && cpack)
ls -1 "$build"/ombriva_*.deb "$build"/ombriva-desktop_*.deb "$build"/ombriva-*.tar.gz
