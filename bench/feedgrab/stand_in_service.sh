# shellcheck shell=bash
# The bench's stand-in for the service on loopback, for the scripts that run ombriva as a user does. The
# sourcing script sets work (a temporary folder), service (the stand-in's program) and day (names the log),
# and reads port and ca.
# shellcheck disable=SC2154,SC2034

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

cleanup() {
  if [ -n "$service_pid" ]; then
    stop_service
  fi
  rm -rf "$work"
}
