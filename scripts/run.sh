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
status=0
/usr/bin/python3 tests/desktop shot --seconds "$seconds" --out "$shot" -- build/app/velmora "$@" || status=$?
echo "Velmora exited with status $status; screenshot: $shot"
exit "$status"
