#!/usr/bin/env bash
# Throughput and latency of the local API next to nginx on the same files, one run:
# a 1 MiB static file and a small JSON answer (a built route answering 200, against
# nginx serving the same bytes), 64 keep-alive connections each. nginx gets as many
# workers as our io threads (4) unless NGINX_WORKERS says otherwise. Any answer other
# than 2xx, or a socket error, fails the benchmark: a server that answers errors is
# fast for nothing.
set -euo pipefail
build=${1:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build}
duration=${DURATION:-10s}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

mkdir -p "$work/static" "$work/data" "$work/nginx"
head -c 1048576 /dev/urandom > "$work/static/file.bin"
small_route=/api/auth/google/config
# nginx's workers drop root and run as nobody: they must be able to read the files.
chmod 755 "$work" "$work/static"
chmod 644 "$work/static/"*

port_ours=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
port_nginx=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

"$build/bench/http/bench_http_server" "$work/data" "$work/static" "$port_ours" > "$work/ours.log" 2>&1 &
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes ${NGINX_WORKERS:-4};
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  types { application/json json; application/octet-stream bin; }
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:$port_nginx; root $work/static; }
}
CONF
nginx -c "$work/nginx/nginx.conf" -g 'daemon off;' &
for _ in $(seq 100); do
  curl -sf -o /dev/null "http://127.0.0.1:$port_nginx/file.bin" && grep -q listening "$work/ours.log" && break
  sleep 0.1
done
# nginx serves the very bytes our route answers.
curl -sf -o "$work/static/small.json" "http://127.0.0.1:$port_ours$small_route" ||
  { echo "FAIL  $small_route does not answer 200" >&2; exit 1; }
chmod 644 "$work/static/small.json"
failures=0

run() { # name url
  local out
  out=$(wrk -t4 -c64 -d"$duration" --latency "$2")
  if grep -E "Non-2xx|Socket errors" <<<"$out" | sed "s/^/FAIL  $1: /" >&2; then
    failures=$((failures + 1))
  fi
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' <<<"$out")
  p99=$(awk '$1=="99%" {print $2}' <<<"$out")
  printf '%-34s %12s req/s   p99 %s\n' "$1" "$rps" "$p99"
}

run "nginx: 1 MiB static file" "http://127.0.0.1:$port_nginx/file.bin"
run "corvila: 1 MiB static file" "http://127.0.0.1:$port_ours/file.bin"
run "nginx: small file" "http://127.0.0.1:$port_nginx/small.json"
run "corvila: small JSON route" "http://127.0.0.1:$port_ours$small_route"
exit $((failures > 0))
