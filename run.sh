#!/usr/bin/env bash
# Builds the test window and starts it. Settings come from $BRACKWATER_CONFIG,
# else the user's ~/.config/brackwater/brackwater.conf, else the bundled
# brackwater.conf beside this script.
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
exec build/app/brackwater "$@"
