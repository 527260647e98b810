#!/usr/bin/env bash
# Throughput of the web server beside nginx, in a network namespace of its own:
# wrk with 2 threads and 50, then 200 connections against a small logged-in API route
# (/api/user/roles), and against nginx serving a static file of the same size.
# Prints requests/s and p99 latency for both, and their ratio.
#
#   bench/web_wrk.sh [BUILD_DIR] [SECONDS]      (as root; installs wrk and nginx-light if missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=$(realpath "${1:-build}")
seconds=${2:-10}
binary=$build_dir/xelb
[ -x "$binary" ] || { echo "no xelb in $build_dir; build it first" >&2; exit 1; }

for tool in wrk nginx; do
  if ! command -v "$tool" >/dev/null; then
    apt-get update >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wrk nginx-light >/dev/null
    break
  fi
done

ns=xelb-bench-$$
work=$(mktemp -d)
xelb_pid=""
nginx_pid=""
cleanup() {
  [ -n "$xelb_pid" ] && kill "$xelb_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  ip netns delete "$ns" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$ns"
ip netns exec "$ns" ip link set lo up

# The server's home: a session key and a root password of this run only.
mkdir -p "$work/home/config" "$work/home/web"
cp config/alarm.conf "$work/home/config/"
password=$(head -c 12 /dev/urandom | base64 | tr -d '/+=\n')
printf '[security]\nWebSessionKey = %s\nRootInitialPasswd = %s\n' "$(head -c 32 /dev/urandom | base64)" "$password" \
  > "$work/home/config/conf.ini"
(cd "$work" && XELBHome="$work/home" HOME="$work" exec ip netns exec "$ns" "$binary" start) 2>"$work/xelb.log" &
xelb_pid=$!
for _ in $(seq 100); do
  ip netns exec "$ns" curl -s -o /dev/null http://127.0.0.1:8000/ && break
  sleep 0.1
done

cookie=$(ip netns exec "$ns" curl -s -D - -o /dev/null \
  "http://127.0.0.1:8000/api/user/login?name=root&passwd=$password" | sed -n 's/^Set-Cookie: \([^;]*\).*/\1/p')
[ -n "$cookie" ] || { echo "login failed" >&2; cat "$work/xelb.log" >&2; exit 1; }
reply=$(ip netns exec "$ns" curl -s -H "Cookie: $cookie" http://127.0.0.1:8000/api/user/roles)

# nginx with one file of the same size as the API reply.
mkdir -p "$work/nginx/html"
printf '%s' "$reply" > "$work/nginx/html/roles.json"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 2;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  server { listen 127.0.0.1:8080; root $work/nginx/html; }
}
CONF
ip netns exec "$ns" nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
sleep 0.5

# "Requests/sec" and the 99% latency of one wrk run.
measure() {
  local out
  out=$(ip netns exec "$ns" wrk -t2 -c"$1" -d"${seconds}s" --latency "${@:2}")
  echo "$(awk '/Requests\/sec/ {print $2}' <<<"$out") $(awk '$1 == "99%" {print $2}' <<<"$out")"
}

printf 'reply of %d bytes, %ss per run\n' "${#reply}" "$seconds"
printf '%-12s %-8s %12s %10s\n' server conns req/s p99
for conns in 50 200; do
  read -r xelb_rps xelb_p99 < <(measure "$conns" -H "Cookie: $cookie" http://127.0.0.1:8000/api/user/roles)
  read -r nginx_rps nginx_p99 < <(measure "$conns" http://127.0.0.1:8080/roles.json)
  printf '%-12s %-8s %12s %10s\n' xelb "$conns" "$xelb_rps" "$xelb_p99" nginx "$conns" "$nginx_rps" "$nginx_p99"
  awk -v a="$xelb_rps" -v b="$nginx_rps" 'BEGIN { printf "xelb/nginx at %s connections: %.2f\n", "'"$conns"'", a / b }'
done
