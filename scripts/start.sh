#!/usr/bin/env bash
# Sets everything up, builds, and starts one tool.
# Usage: scripts/start.sh [feedgrab|rollcall|addrlens]   (default: feedgrab)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tool=${1:-feedgrab}
case "$tool" in
  feedgrab|rollcall|addrlens) ;;
  *) echo "unknown tool: $tool (feedgrab, rollcall or addrlens)" >&2; exit 2 ;;
esac
"$root/scripts/setup.sh" release
exec "$root/build/release/bin/$tool"
