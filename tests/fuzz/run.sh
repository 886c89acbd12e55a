#!/usr/bin/env bash
# Runs every fuzz target of a build for a while, each on a copy of its seed corpus.
#   tests/fuzz/run.sh <build dir> [seconds per target, default 10] [-- libFuzzer flags...]
# Builds nothing. Fails when any target finds something; its input is kept and named.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: run.sh <build dir> [seconds per target] [-- libFuzzer flags...]}"
shift
seconds=10
if [[ $# -gt 0 && "$1" != "--" ]]; then
  seconds="$1"
  shift
fi
[[ $# -gt 0 && "$1" == "--" ]] && shift
extra=("$@")

# A smaller quarantine and shorter allocation stacks than the defaults nearly double the rate of
# the allocation-heavy targets; overflows and recent use-after-free are still caught.
: "${ASAN_OPTIONS:=quarantine_size_mb=8:malloc_context_size=5:max_malloc_fill_size=0}"
export ASAN_OPTIONS

# VELMORA_FUZZ_TARGETS="fuzz_a fuzz_b" runs only those; every target with a corpus otherwise.
targets=()
for corpus in "$here"/corpus/*/; do
  target="$(basename "$corpus")"
  if [[ -z "${VELMORA_FUZZ_TARGETS:-}" || " $VELMORA_FUZZ_TARGETS " == *" $target "* ]]; then
    targets+=("$target")
  fi
done

work="$(mktemp -d "${TMPDIR:-/tmp}/velmora-fuzz.XXXXXX")"
failed=()
for target in "${targets[@]}"; do
  binary="$build/tests/fuzz/$target"
  if [[ ! -x "$binary" ]]; then
    echo "$target: no binary at $binary" >&2
    failed+=("$target")
    continue
  fi
  mkdir -p "$work/$target/corpus" "$work/$target/artifacts"
  cp "$here/corpus/$target/"* "$work/$target/corpus/"
  flags=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1
         -artifact_prefix="$work/$target/artifacts/")
  [[ -f "$here/$target.dict" ]] && flags+=(-dict="$here/$target.dict")
  log="$work/$target/log"
  status=0
  started=$SECONDS
  "$binary" "${flags[@]}" "${extra[@]}" "$work/$target/corpus" >"$log" 2>&1 || status=$?
  took=$((SECONDS - started))
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [[ $status -ne 0 ]]; then
    echo "$target: FAILED (exit $status) after ${runs:-?} executions; log $log" >&2
    ls "$work/$target/artifacts/" >&2 || true
    failed+=("$target")
  else
    echo "$target: ${runs:-?} executions in ${took}s, no finding"
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz targets with findings: ${failed[*]} (inputs and logs under $work)" >&2
  exit 1
fi
rm -rf "$work"
