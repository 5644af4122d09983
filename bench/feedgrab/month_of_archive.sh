#!/usr/bin/env bash
# A month of daily archive runs as a user sets them up, against the bench's stand-in for the service on
# loopback: three profiles in a --batch file, a config file with the cookie file, the folder, the archive and
# break-on-existing, and each day run as cron runs it (HOME, LOGNAME, SHELL and PATH only). Each day prints
# its command, what it printed, its exit status and the requests it cost. The days that matter:
#   1  the first run; one video of 3xann answers 403
#   2  each profile posted one video; the 403 is gone, and the video that failed is tried again
#   3  the did cookie in the cookie file has expired
#   4  a fresh cookie, which the service refuses (result 2)
#   5  an ordinary day: each profile posted two videos
#   6  nothing new
# No network: the service listens on 127.0.0.1 and the run is pointed at it.
# Usage: bench/feedgrab/month_of_archive.sh [BUILD_DIR]   (default build/release, built with its benches)
set -euo pipefail
# shellcheck source=bench/feedgrab/stand_in_service.sh
source "$(dirname "${BASH_SOURCE[0]}")/stand_in_service.sh" month_of_archive "${1:-}"

home=$work/home
mkdir -p "$home/.config/ombriva" "$home/archive"
printf '3xann\n3xbob\n3xcat\n' > "$home/.config/ombriva/creators.txt"
cat > "$home/.config/ombriva/config" <<CONFIG
[feedgrab]
cookies = $home/.config/ombriva/cookies.txt
dir = $home/archive
archive = $home/archive/archive.txt
break-on-existing
CONFIG

# The cookie file a browser's exporter writes, its did cookie expiring at the given time (seconds).
write_cookies() {
  printf '# Netscape HTTP Cookie File\n127.0.0.1\tFALSE\t/\tTRUE\t%s\tdid\tweb_3f9a0c\n' "$1" \
    > "$home/.config/ombriva/cookies.txt"
}

run_day() {
  echo "== day $day: $1"
  shift
  start_service "$@"
  local command=(ombriva feedgrab --batch "$home/.config/ombriva/creators.txt")
  echo "\$ ${command[*]}" | sed "s|$home|~|g"
  run_as_cron "${command[@]}"
  stop_service
  requests
  # The list's records in order, as a run reads them: what is pending now.
  local pending=0
  if [ -f "$home/archive/archive.txt.pending" ]; then
    pending=$(awk -F '\t' '$1 == "failed" || $1 == "reached" { held[$2 "\t" $3] = 1 }
                           $1 == "saved" || $1 == "gone" { delete held[$2 "\t" $3] }
                           END { n = 0; for (k in held) n++; print n }' "$home/archive/archive.txt.pending")
  fi
  echo "pending: $pending, archive: $(wc -l < "$home/archive/archive.txt") videos"
  echo
}

now=$(date +%s)
write_cookies $((now + 30 * 86400))
day=1; run_day "the first run; video 2 of 3xann answers 403" --forbid 3xann:2
day=2; run_day "each profile posted one; the 403 is gone" --new 1
write_cookies $((now - 86400))
day=3; run_day "the did cookie has expired" --new 1
write_cookies $((now + 30 * 86400))
day=4; run_day "the service refuses the cookie (result 2)" --new 1 --refuse
day=5; run_day "each profile posted two" --new 3
day=6; run_day "nothing new" --new 3
