#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: formatting, unit tests, the
# end-to-end suite under a private Xvfb, openbox and session bus, and the packaging checks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELMORA_TEST_BUILD:-$root/build-test}

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
bash scripts/deps.sh

step "formatting"
bash scripts/check-format.sh

step "build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
  -DVELMORA_HOME_URL=http://127.0.0.1:38517/ >/dev/null
cmake --build "$build"

step "unit tests"
ctest --test-dir "$build" --output-on-failure -j2

step "end-to-end tests"
/usr/bin/python3 tests/e2e/run.py --build "$build"

if [ -x tests/packaging/check.sh ]; then
  step "packaging"
  bash tests/packaging/check.sh "$build"
fi

step "all tests passed"
