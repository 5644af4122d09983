# shellcheck shell=bash
# What the build scripts say last when a build tree was configured without the Census 1990 name lists, which
# the configure step's message says in the middle of a long output. Sourced by setup.sh, start.sh and
# package.sh.

# lists_advice TREE COMMAND...: when the configure step of TREE had no lists (it leaves
# census-lists-missing.txt there, with why), says on stderr why, where to put them and that COMMAND is
# what to run next, and returns 1; returns 0 when the tree has its lists.
lists_advice() {
  local tree=$1
  shift
  local marker="$tree/census-lists-missing.txt"
  [ -f "$marker" ] || return 0
  local folder why
  folder=${ROSTERPICK_LIST_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/shared/census1990}
  why=$(head -n 1 "$marker")
  echo "The Census 1990 name lists are not here ($why): put dist.male.first, dist.female.first and" \
    "dist.all.last into $folder (or name their folder in ROSTERPICK_LIST_DIR), then run: $*" >&2
  return 1
}
