#!/usr/bin/env bash
# Installs the Debian packages that are missing, then configures and builds one build tree.
# Usage: scripts/setup.sh [release|asan|tsan]   (default: release)
# The configure output stays visible: a list download or a bench left out shows there.
# JOBS limits the build's parallel jobs (default: Ninja's choice).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
flavour=${1:-release}

packages=(
  g++ cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev libssl-dev openssl
  fonts-dejavu-core clang-format clang-tidy
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

case "$flavour" in
  release|asan|tsan) preset=$flavour ;;
  *) echo "unknown build: $flavour (release, asan or tsan)" >&2; exit 2 ;;
esac
cd "$root"
echo "== configure: $preset"
cmake --preset "$preset"
echo "== build: $preset"
cmake --build --preset "$preset" ${JOBS:+-j "$JOBS"}
