#!/usr/bin/env bash
# Builds the test window and starts it. Settings come from $BRACKWATER_CONFIG,
# else the user's ~/.config/brackwater/brackwater.conf, else the bundled
# brackwater.conf beside this script.
#
# When the login host setting is "localhost" (the bundled default), the
# bundled login service (scripts/login-service.sh: nginx on loopback over
# HTTPS with a test CA made once under ~/.cache/brackwater) is started first,
# the window is pointed at it, and it is stopped when the window closes. Any
# other login host is used as it is, with the system's trust roots.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target brackwater_app

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<'MSG'
run.sh: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set), so the
window has nowhere to appear. Start it under a virtual X display instead:

    xvfb-run ./run.sh

(xvfb is installed by this script), or from a desktop session.
MSG
  exit 2
fi

user_conf="${XDG_CONFIG_HOME:-$HOME/.config}/brackwater/brackwater.conf"
if [ -z "${BRACKWATER_CONFIG:-}" ] && [ ! -f "$user_conf" ]; then
  export BRACKWATER_CONFIG="$PWD/brackwater.conf"
fi
conf="${BRACKWATER_CONFIG:-$user_conf}"
login_host="${BRACKWATER_LOGIN_HOST:-}"
if [ -z "$login_host" ] && [ -f "$conf" ]; then
  login_host="$(sed -n 's/^[[:space:]]*login_host[[:space:]]*=[[:space:]]*\([^[:space:]#]*\).*/\1/p' "$conf" | tail -n 1)"
fi
if [ "${login_host:-localhost}" = localhost ]; then
  read -r port ca_file < <(scripts/login-service.sh start) || true
  [ -n "${port:-}" ] || { echo "run.sh: the bundled login service did not start" >&2; exit 1; }
  trap 'scripts/login-service.sh stop' EXIT
  export BRACKWATER_LOGIN_HOST="localhost:$port" BRACKWATER_CA_FILE="$ca_file"
  echo "run.sh: bundled login service on https://localhost:$port/v1/user/login" >&2
fi
build/app/brackwater "$@"
