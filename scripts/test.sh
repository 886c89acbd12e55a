#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: formatting, unit tests, the
# end-to-end suite under a private Xvfb, openbox and session bus and its Wayland cases under a
# headless weston, the sanitized build, the packaging checks, short fuzz runs and a benchmark smoke
# run.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${VELMORA_TEST_BUILD:-$root/build-test}

step() { printf '\n=== %s\n' "$*"; }

step "dependencies"
bash scripts/deps.sh

step "locales the tests start the program in"
for locale in de_DE fr_FR en_US; do
  locale -a 2>/dev/null | grep -qx "$locale.utf8" || localedef -i "$locale" -f UTF-8 "$locale.UTF-8"
done

step "formatting"
bash scripts/check-format.sh

step "build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
  -DVELMORA_BENCH=ON -DVELMORA_TEST_HOOKS=ON -DVELMORA_HOME_URL=http://127.0.0.1:38517/ >/dev/null
cmake --build "$build"

step "unit tests"
ctest --test-dir "$build" --output-on-failure -j2 -LE glue

step "glue tests: web views in process on the test desktop"
/usr/bin/python3 tests/desktop run -- ctest --test-dir "$build" --output-on-failure -L glue

step "end-to-end tests"
/usr/bin/python3 tests/e2e/run.py --build "$build"

step "end-to-end tests in a Wayland session (headless weston, no X display)"
/usr/bin/python3 tests/e2e/run.py --build "$build" --wayland

step "sanitizers: unit tests and the end-to-end suite against the sanitized program"
asan=${VELMORA_ASAN_BUILD:-$root/build-asan}
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON \
  -DVELMORA_SANITIZE=ON -DVELMORA_TEST_HOOKS=ON -DVELMORA_HOME_URL=http://127.0.0.1:38517/ >/dev/null
cmake --build "$asan"
# Full unwinding of every allocation: the libraries are built without frame pointers, and a stack
# cut at g_malloc cannot match a suppression that names the library function that leaked.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:halt_on_error=1:fast_unwind_on_malloc=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0
ctest --test-dir "$asan" --output-on-failure -j2 -LE glue
/usr/bin/python3 tests/e2e/run.py --build "$asan"
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

if [ -x tests/packaging/check.sh ]; then
  step "packaging"
  bash tests/packaging/check.sh "$build"
fi

step "fuzz targets (short run)"
fuzz=${VELMORA_FUZZ_BUILD:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF >/dev/null
cmake --build "$fuzz" --target velmora_fuzzers
bash tests/fuzz/run.sh "$fuzz" "${VELMORA_FUZZ_SECONDS:-10}"

step "benchmarks (smoke run)"
/usr/bin/python3 bench/run.py --build "$build" --smoke
/usr/bin/python3 bench/run.py --build "$build" --smoke --wayland

step "all tests passed"
