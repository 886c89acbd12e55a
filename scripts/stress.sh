#!/usr/bin/env bash
# Runs the end-to-end suite (X11, then the Wayland cases) several times in a row while a CPU-bound
# process competes for a core: a check that passes only on an idle machine fails here.
#   scripts/stress.sh [runs (5)] [build dir (build-test)]
# Stops at the first failed run.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
build=${2:-build-test}

/usr/bin/python3 -c 'while True: pass' &
competitor=$!
trap 'kill "$competitor"' EXIT
for i in $(seq "$runs"); do
  echo "=== run $i of $runs: X11, with a busy loop beside it"
  /usr/bin/python3 tests/e2e/run.py --build "$build"
  echo "=== run $i of $runs: Wayland, with a busy loop beside it"
  /usr/bin/python3 tests/e2e/run.py --build "$build" --wayland
done
echo "=== $runs runs passed"
