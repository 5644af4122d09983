# shellcheck shell=bash
# The bench's stand-in for the service on loopback, for the scripts that run ombriva as a user does, sourced
# with the script's name and its first word (the build tree; default build/release). It sets ombriva, service
# and a temporary folder work, removed at the end; the script sets home and day (names the log of the day).
# shellcheck disable=SC2154,SC2034

stand_in_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=$(cd "${2:-$stand_in_root/build/release}" && pwd)
ombriva=$build/bin/ombriva
service=$build/bin/feedgrab_bench_service
for program in "$ombriva" "$service"; do
  [ -x "$program" ] || { echo "$1: $program is missing (build the release tree first)" >&2; exit 2; }
done
work=$(mktemp -d)
service_pid=

# Starts the stand-in with its settings; sets port, ca and log. It answers until its stdin closes.
start_service() {
  log=$work/requests.$day.log
  rm -f "$work/service.in" "$work/service.out"
  mkfifo "$work/service.in" "$work/service.out"
  "$service" --profiles --pages 2 --per-page 4 --video-bytes 20000 --request-log "$log" "$@" \
    < "$work/service.in" > "$work/service.out" &
  service_pid=$!
  exec {service_in}> "$work/service.in"
  exec {service_out}< "$work/service.out"
  read -r port ca <&"$service_out"
}

stop_service() {
  exec {service_in}>&- {service_out}<&-
  wait "$service_pid" || true
  service_pid=
}

# The requests of the stand-in's log, by kind.
requests() {
  awk '$2 == "request" {
         n++
         if ($5 == "/graphql") pages++
         else if ($5 ~ /^\/video\//) videos++
         else warmups++
       }
       END { printf "requests: %d (%d warm-up, %d feed pages, %d videos)\n", n, warmups, pages, videos }' "$log"
}

# Runs the command as cron runs it (HOME, LOGNAME, SHELL and PATH only), pointed at the stand-in; prints what
# it printed, without the times of its lines and with ~ for home, then its exit status.
run_as_cron() {
  local status=0
  env -i HOME="$home" LOGNAME=archivist SHELL=/bin/sh PATH="$(dirname "$ombriva"):/usr/bin:/bin" \
    OMBRIVA_FEEDGRAB_ORIGIN="https://127.0.0.1:$port" OMBRIVA_CA_FILE="$ca" \
    "$@" > "$work/out" 2>&1 || status=$?
  sed -e "s|$home|~|g" -e 's/^[0-9][0-9]:[0-9][0-9]:[0-9][0-9] //' "$work/out"
  echo "exit status: $status"
}

cleanup() {
  if [ -n "$service_pid" ]; then
    stop_service
  fi
  rm -rf "$work"
}
trap cleanup EXIT
