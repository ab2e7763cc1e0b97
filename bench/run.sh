#!/bin/bash
# Benchmarks of tarnwell-cli against a bare Qt 5 client and a plain C client,
# all talking to bench-agent, a minimal agent that answers at once. Reports
# figures beside their targets; it is not a pass/fail test.
#
#   bench/run.sh            (needs hyperfine, valgrind, strace, time, python3)
#
# Environment: TARNWELL_BENCH_BUILD (build directory, default build-bench),
# TARNWELL_BENCH_RUNS (hyperfine runs for the small exchanges, default 200),
# TARNWELL_BENCH_LISTING_RUNS (runs of the listing against the read-once
# client, default 21).
# Runs itself in a private /tmp (tests/isolated.sh): the agent listens on
# /tmp/cfipc0 there, and the machine's real agent is never touched.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
build=${TARNWELL_BENCH_BUILD:-$root/build-bench}
runs=${TARNWELL_BENCH_RUNS:-200}
listing_rounds=${TARNWELL_BENCH_LISTING_RUNS:-21}
bin=$build/bench
out=$build/bench-results

if [ -z "${TARNWELL_BENCH_INSIDE:-}" ]; then
  for tool in hyperfine valgrind strace /usr/bin/time python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool (apt-get install -y hyperfine valgrind strace time)" >&2; exit 1; }
  done
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWELL_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" -j"$(nproc)" --target tarnwell-cli >/dev/null
  mkdir -p "$bin" "$out"
  cc -O2 -Wall -Wextra -o "$bin/bench-agent" "$here/agent.c"
  cc -O2 -Wall -Wextra -o "$bin/bench-client" "$here/client.c"
  # shellcheck disable=SC2046
  g++ -std=c++17 -O2 -fPIC -Wall -Wextra $(pkg-config --cflags Qt5Core Qt5Network) \
    -o "$bin/bench-qtclient" "$here/qtclient.cpp" $(pkg-config --libs Qt5Core Qt5Network)
  TARNWELL_BENCH_INSIDE=1 exec "$root/tests/isolated.sh" bash "$0" "$@"
fi

cli=$build/cli/tarnwell-cli
qt=$bin/bench-qtclient
c=$bin/bench-client
field="asset tag"

"$bin/bench-agent" >"$out/agent.log" 2>&1 &
agent=$!
trap 'kill "$agent" 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q '^listening on' "$out/agent.log" && break; sleep 0.02; done

mean() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.6f" % x["mean"] for x in r))' "$1"; }
median() { python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["results"]; print(" ".join("%.6f" % x["median"] for x in r))' "$1"; }
ratio() { python3 -c 'import sys; print("%.3f" % (float(sys.argv[1]) / float(sys.argv[2])))' "$1" "$2"; }
ms() { python3 -c 'import sys; print("%.2f ms" % (float(sys.argv[1]) * 1000))' "$1"; }
# interleaved ROUNDS COMMAND...: runs the commands in turn, ROUNDS times, the
# order reversed every other round; prints the median wall time of each.
interleaved() {
  python3 - "$@" <<'PY'
import shlex, statistics, subprocess, sys, time
rounds, commands = int(sys.argv[1]), [shlex.split(c) for c in sys.argv[2:]]
times = [[] for _ in commands]
for r in range(rounds + 1):
    order = list(range(len(commands)))
    for i in (order if r % 2 == 0 else order[::-1]):
        start = time.perf_counter()
        subprocess.run(commands[i], stdout=subprocess.DEVNULL, check=True)
        if r > 0:  # the first round warms up
            times[i].append(time.perf_counter() - start)
print(" ".join("%.6f" % statistics.median(t) for t in times))
PY
}

echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg); socket buffers: wmem_default $(cat /proc/sys/net/core/wmem_default), rmem_default $(cat /proc/sys/net/core/rmem_default)"

echo "== 1. one 'get', side by side (hyperfine, $runs runs each)"
hyperfine -N --warmup 20 --runs "$runs" --export-json "$out/get.json" \
  -n tarnwell-cli "$cli get '$field'" -n bare-qt "$qt get '$field'" -n plain-c "$c get '$field'" >"$out/get.txt"
read -r t_cli t_qt t_c < <(mean "$out/get.json")
echo "mean: tarnwell-cli $(ms "$t_cli"), bare Qt $(ms "$t_qt"), plain C $(ms "$t_c")"
read -r m_cli m_qt m_c < <(median "$out/get.json")
echo "median: tarnwell-cli $(ms "$m_cli"), bare Qt $(ms "$m_qt"), plain C $(ms "$m_c")"
echo "tarnwell-cli / bare Qt = $(ratio "$t_cli" "$t_qt") (means), $(ratio "$m_cli" "$m_qt") (medians)   (target <= 1.10)"

echo "== 2. instructions of one 'get' (callgrind)"
for who in cli qt; do
  program=${!who}
  valgrind --tool=callgrind --callgrind-out-file="$out/$who-get.callgrind" "$program" get "$field" >/dev/null 2>"$out/$who-get.valgrind"
  grep -o 'Collected : [0-9]*' "$out/$who-get.valgrind" | sed "s/Collected :/$who instructions:/"
done
echo "(target for tarnwell-cli <= 5,600,000; details: callgrind_annotate $out/cli-get.callgrind)"

echo "== 3. peak memory of one 'get' (/usr/bin/time -v)"
for who in cli qt c; do
  program=${!who}
  /usr/bin/time -v "$program" get "$field" 2>&1 >/dev/null | sed -n "s/.*Maximum resident set size (kbytes): /$who max RSS kB: /p"
done
echo "(target for tarnwell-cli <= 12 MB = 12288 kB)"

echo "== 4. no idle wait where the agent answers at once"
longest_wait() {
  strace -f -T -e trace=poll,ppoll,select,pselect6,epoll_wait -o "$out/strace.txt" "$@" >/dev/null 2>&1 || true
  python3 -c '
import re,sys
w=[float(m.group(1)) for l in open(sys.argv[1]) for m in [re.search(r"<([0-9.]+)>\s*$", l)] if m]
print("%d waits, longest %.1f ms" % (len(w), 1000*max(w) if w else 0))' "$out/strace.txt"
}
for args in "get|$field" "set|$field|__other field__" "documents|3"; do
  IFS='|' read -r -a argv <<<"$args"
  hyperfine -N --warmup 5 --runs 50 --export-json "$out/wait.json" "$(printf "%q " "$cli" "${argv[@]}")" >/dev/null 2>&1
  status=0; "$cli" "${argv[@]}" >/dev/null 2>&1 || status=$?
  echo "tarnwell-cli ${argv[*]}: exit $status, mean $(ms "$(mean "$out/wait.json")"), $(longest_wait "$cli" "${argv[@]}")"
done
echo "(target: no wait near 500 ms; a 'set' with a compute-field reference makes three exchanges)"

echo "== 5. a listing of 100,000 documents"
echo "reply size: $("$c" bytes 100000) bytes"
lines=$("$cli" documents 100000 | wc -l)
echo "tarnwell-cli printed $lines lines"
hyperfine -N --warmup 1 --runs 10 --export-json "$out/listing.json" \
  -n tarnwell-cli "$cli documents 100000" -n plain-c "$c documents 100000" -n bare-qt "$qt documents 100000" >"$out/listing.txt"
read -r l_cli l_c l_qt < <(median "$out/listing.json")
echo "median: tarnwell-cli $(ms "$l_cli"), plain C $(ms "$l_c"), bare Qt with the read loop $(ms "$l_qt")"
echo "tarnwell-cli / plain C = $(ratio "$l_cli" "$l_c")   (target <= 8)"
# Against the floor the two programs take turns, so that a change in the
# machine's load falls on both alike.
read -r l_cli l_once < <(interleaved "$listing_rounds" "$cli documents 100000" "$qt --once documents 100000")
echo "interleaved, $listing_rounds runs each, median: tarnwell-cli $(ms "$l_cli"), bare Qt read once $(ms "$l_once")"
echo "tarnwell-cli / bare Qt read once = $(ratio "$l_cli" "$l_once") (medians)   (target <= 1.25)"
/usr/bin/time -v "$cli" documents 100000 2>&1 >/dev/null | sed -n 's/.*Maximum resident set size (kbytes): /tarnwell-cli max RSS kB: /p'

echo "== 6. the largest listing that 50 reads of 500 ms carry (bisection, 3 runs per size)"
carries() {
  local n=$1
  for _ in 1 2 3; do
    [ "$("$cli" documents "$n" 2>/dev/null | wc -l)" = "$n" ] || return 1
  done
}
low=100000
carries "$low" || { echo "even $low documents fail"; exit 0; }
high=$((low * 2))
while carries "$high"; do low=$high; high=$((high * 2)); done
while [ $((high - low)) -gt $((low / 100)) ]; do
  mid=$(((low + high) / 2))
  if carries "$mid"; then low=$mid; else high=$mid; fi
done
echo "carried: $low documents ($("$c" bytes "$low") bytes); failed: $high documents ($("$c" bytes "$high") bytes)"
