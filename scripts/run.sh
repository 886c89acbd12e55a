#!/usr/bin/env bash
# Installs what is missing, builds Velmora and starts it. Without a display it runs the program
# under a private Xvfb with a window manager for a few seconds and saves a screenshot.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_TESTS=OFF >/dev/null
cmake --build build --target velmora

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec build/app/velmora "$@"
fi

shot="$PWD/velmora-screenshot.png"
seconds=${VELMORA_DEMO_SECONDS:-8}
echo "No display found (neither DISPLAY nor WAYLAND_DISPLAY is set)."
echo "Running Velmora under Xvfb with openbox for ${seconds} seconds; the screenshot goes to ${shot}."

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; }
trap cleanup EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
read -r -t 10 number <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
eval "$(dbus-launch --sh-syntax)"
pids+=("$DBUS_SESSION_BUS_PID")
openbox >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break; sleep 0.1; done

build/app/velmora "$@" &
app=$!
pids+=("$app")
window=""
for _ in $(seq 100); do
  window=$(xdotool search --onlyvisible --pid "$app" 2>/dev/null | head -n 1) && [ -n "$window" ] && break
  sleep 0.1
done
[ -n "$window" ] || { echo "the window did not appear" >&2; exit 1; }
sleep "$seconds"
import -window "$window" "$shot"
wmctrl -i -c "$window"
status=0
wait "$app" || status=$?
echo "Velmora exited with status $status; screenshot: $shot"
