#!/usr/bin/env bash
# An archivist's session against the bench's stand-in for the service on loopback: one profile whose eight
# videos were posted a day apart from 2026-11-20 on. A dry run shows what a month limited by --date-after
# would save and where; the real run files each video by the day it was posted, with a hook of the user's
# own that checks each file; a later run with the archive fetches only what came since. Each step prints its
# command, what it printed, its exit status, the requests it cost, and at the end the files with their dates.
# No network: the service listens on 127.0.0.1 and the run is pointed at it.
# Usage: bench/feedgrab/archivist_session.sh [BUILD_DIR]   (default build/release, built with its benches)
set -euo pipefail
# shellcheck source=bench/feedgrab/stand_in_service.sh
source "$(dirname "${BASH_SOURCE[0]}")/stand_in_service.sh" archivist_session "${1:-}"

home=$work/home
mkdir -p "$home/bin" "$home/archive"
printf '%s\n' "web_3f9a0c" > "$home/did.txt"
# The hook: a video is whole when it has the size the stand-in serves.
cat > "$home/bin/check-video" <<'HOOK'
#!/bin/sh
size=$(stat -c %s "$1")
if [ "$size" -ne 20000 ]; then
  echo "check-video: $1 has $size bytes" >&2
  exit 1
fi
echo "check-video: ok ${1##*/}" >&2
HOOK
chmod +x "$home/bin/check-video"

# The words as one would type them: those that the shell would read otherwise in double quotes.
shown() {
  local line='$' word
  for word in "$@"; do
    if [[ $word =~ ^[A-Za-z0-9_./:=-]+$ ]]; then
      line+=" $word"
    else
      line+=" \"$word\""
    fi
  done
  echo "$line"
}

step=0
# run_step TITLE [SERVICE SETTINGS...] -- OMBRIVA WORDS...
run_step() {
  step=$((step + 1))
  day=$step
  echo "== $1"
  shift
  local settings=()
  while [ "$1" != "--" ]; do
    settings+=("$1")
    shift
  done
  shift
  start_service "${settings[@]}"
  local command=(ombriva feedgrab 3xann --did-file "$home/did.txt" --dir "$home/archive" "$@")
  shown "${command[@]}" | sed "s|$home|\$HOME|g"
  run_as_cron "${command[@]}"
  stop_service
  requests
  echo
}

template='{author}/{date}/{num}_{id}.mp4'
run_step "a dry run: what the days from 2026-11-24 on would save" -- \
  --simulate --date-after 2026-11-24 -o "$template"
run_step "the same for real, each file checked by a hook" -- \
  --date-after 2026-11-24 -o "$template" --archive "$home/archive/archive.txt" \
  --exec "$home/bin/check-video {}" --exec-timeout 30
run_step "two days later: two new videos, the archive ends the walk" --new 2 -- \
  --date-after 2026-11-24 -o "$template" --archive "$home/archive/archive.txt" --break-on-existing \
  --exec "$home/bin/check-video {}" --exec-timeout 30
echo "== the files, with their modification dates (UTC)"
(cd "$home/archive" && TZ=UTC find . -type f -name '*.mp4' -printf '%TY-%Tm-%Td %TH:%TM  %P\n' | sort -k3)
