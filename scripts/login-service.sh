#!/usr/bin/env bash
# The bundled login service: nginx on loopback over HTTPS, answering
# GET /v1/user/login with a small UTF-8 JSON document and a session cookie.
#
#   scripts/login-service.sh start   prints "PORT CA_FILE" once it listens
#   scripts/login-service.sh stop    stops the one this user started
#
# A test CA and a server certificate for localhost, 127.0.0.1 and ::1 are made
# once with the openssl command and kept under the cache folder
# (${XDG_CACHE_HOME:-~/.cache}/brackwater/login-service), outside the source
# tree; the config, pid file and logs of a running service live there too.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
state="${XDG_CACHE_HOME:-$HOME/.cache}/brackwater/login-service"
mkdir -p "$state/tmp"

make_pki() {
  [ -s "$state/ca.pem" ] && [ -s "$state/server.pem" ] && [ -s "$state/server.key" ] && return
  (
    cd "$state"
    umask 077
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 3650 \
      -subj "/O=Brackwater Demo/CN=Brackwater Demo Login CA" -keyout ca.key -out ca.pem \
      -addext "basicConstraints=critical,CA:true" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes \
      -subj "/O=Brackwater Demo/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\nbasicConstraints=CA:false\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 3650 -sha256 \
      -extfile server.ext -out server.pem 2>/dev/null
    chmod 644 ca.pem server.pem
  )
}

port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

start() {
  command -v nginx >/dev/null || { echo "login-service: nginx is not installed" >&2; exit 1; }
  make_pki
  stop >/dev/null 2>&1 || true
  local port=18443
  while ! port_free "$port"; do port=$((port + 1)); [ "$port" -lt 18543 ] || { echo "login-service: no free port" >&2; exit 1; }; done
  cat >"$state/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $state/nginx.pid;
error_log $state/error.log warn;
events { worker_connections 64; }
http {
  access_log $state/access.log;
  client_body_temp_path $state/tmp/body;
  proxy_temp_path $state/tmp/proxy;
  fastcgi_temp_path $state/tmp/fastcgi;
  uwsgi_temp_path $state/tmp/uwsgi;
  scgi_temp_path $state/tmp/scgi;
  include $here/login-service/http.conf;
  server {
    listen 127.0.0.1:$port ssl;
    listen [::1]:$port ssl;
    server_name localhost;
    ssl_certificate $state/server.pem;
    ssl_certificate_key $state/server.key;
    include $here/login-service/server.conf;
  }
}
CONF
  nginx -p "$state/" -c "$state/nginx.conf" -e "$state/error.log" >"$state/nginx.out" 2>&1 &
  echo $! >"$state/service.pid"
  for _ in $(seq 1 100); do
    if ! port_free "$port"; then
      echo "$port $state/ca.pem"
      return
    fi
    kill -0 "$(cat "$state/service.pid")" 2>/dev/null || break
    sleep 0.05
  done
  echo "login-service: nginx did not start; see $state/error.log" >&2
  cat "$state/nginx.out" "$state/error.log" >&2 2>/dev/null || true
  exit 1
}

stop() {
  [ -f "$state/service.pid" ] || return 0
  local pid
  pid="$(cat "$state/service.pid")"
  rm -f "$state/service.pid"
  kill "$pid" 2>/dev/null || return 0
  for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || return 0; sleep 0.05; done
  kill -9 "$pid" 2>/dev/null || true
}

case "${1:-}" in
start) start ;;
stop) stop ;;
*) echo "usage: $0 start|stop" >&2; exit 2 ;;
esac
