# shellcheck shell=bash disable=SC2034  # the lists are used by the scripts that source this file
# The Debian packages the project needs, and how the scripts install those that are missing.
# Sourced by setup.sh (the first and the last), start.sh (the first only) and package.sh (the first two).

# To build the programs and run them (scripts/start.sh).
BUILD_PACKAGES=(
  g++ cmake ninja-build pkg-config git ca-certificates
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsqlite3-dev
  fonts-dejavu-core librsvg2-bin
)
# To make the Debian packages from a build (scripts/package.sh): dpkg-shlibdeps finds their dependencies, and
# cpack asks file which of the files are programs.
PACKAGE_PACKAGES=(dpkg-dev file)
# For the tests and benches, the formatting and clang-tidy checks, the packages (dpkg-shlibdeps, file,
# lintian), the desktop entries and metadata, and the shells the completions are tried in.
TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev
  libcpp-httplib-dev openssl
  clang-format clang-tidy
  dpkg-dev file lintian desktop-file-utils appstream
  zsh fish
)

# install_missing PACKAGE...: asks dpkg once about all of them and installs those not installed.
install_missing() {
  local -A installed=()
  local name missing=()
  while read -r name; do
    installed[$name]=1
  done < <(dpkg-query -W -f='${db:Status-Abbrev}${Package}\n' "$@" 2>/dev/null | sed -n 's/^ii //p' || true)
  for name in "$@"; do
    [ -n "${installed[$name]:-}" ] || missing+=("$name")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    echo "Installing: ${missing[*]}" >&2
    $sudo apt-get update -q >&2
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
  fi
}
