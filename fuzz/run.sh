#!/bin/bash
# Builds the fuzz targets with clang and runs each for SECONDS, both at once.
# Fails on any crash, leak, time-out or sanitizer report.
#
#   fuzz/run.sh SECONDS
#
# Environment: TARNWELL_FUZZ_BUILD (build directory, default build-fuzz),
# TARNWELL_FUZZ_FORK (parallel workers per target, libFuzzer -fork; default 0,
# one process), TARNWELL_FUZZ_TARGETS (default "fuzz_reply fuzz_setvalue").
# New corpus entries go to the build directory, never into fuzz/corpus/.
set -euo pipefail
seconds=${1:?usage: fuzz/run.sh SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
build=${TARNWELL_FUZZ_BUILD:-$here/../build-fuzz}
fork=${TARNWELL_FUZZ_FORK:-0}
targets=${TARNWELL_FUZZ_TARGETS:-fuzz_reply fuzz_setvalue}

clang=$(command -v clang++-14 || command -v clang++)
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$clang" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export LSAN_OPTIONS=suppressions=$here/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

dict_of() {
  case $1 in
    fuzz_reply) echo "$here/reply.dict" ;;
    fuzz_setvalue) echo "$here/setvalue.dict" ;;
  esac
}

pids=()
for target in $targets; do
  work=$build/run-$target
  rm -rf "$work"
  mkdir -p "$work/corpus" "$work/artifacts"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1
        -dict="$(dict_of "$target")" -artifact_prefix="$work/artifacts/")
  [ "$fork" -gt 0 ] && args+=(-fork="$fork")
  echo "== $target: ${seconds}s, log $work/log"
  "$build/$target" "${args[@]}" "$work/corpus" "$here/corpus/$target" >"$work/log" 2>&1 &
  pids+=("$!")
done

status=0
set -- $targets
for pid in "${pids[@]}"; do
  target=$1; shift
  work=$build/run-$target
  rc=0
  wait "$pid" || rc=$?
  # the last status line (single process or -fork), then the final figures
  grep -E '^#[0-9]+(:|\s)' "$work/log" | tail -1 || true
  grep -E '^(stat::|INFO: fuzzed for|INFO: exiting)' "$work/log" || true
  if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
    echo "FAIL $target (exit $rc); artifacts:" "$work"/artifacts/*
    grep -E -A40 'ERROR: |runtime error|deadly signal|disagree|changed|without|accepted|stored' "$work/log" | head -80 || true
    status=1
  else
    echo "ok   $target"
  fi
done
exit $status
