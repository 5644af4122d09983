#!/usr/bin/env bash
# Draws each window headless from the real widgets into docs/*.png (the pictures in the README).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
"$root/scripts/setup.sh" release
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$root/build/release/tests/snapshots/ombriva_window_snapshots" "$root/docs"
