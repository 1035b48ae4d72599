#!/usr/bin/env bash
# Runs each script benchmark with our engine, Lua 5.4 and Python 3 and prints the times and
# the ratios (ours / theirs; below 1 means we are faster).
#   bench/script/compare.sh [BUILD_DIR] [NAME...]      (default: build, every benchmark)
# Our engine is measured twice: in process by ks_bench (the bare engine, best of N runs), and
# as a whole process by `kestrane --run` (the script window's host with its per-statement
# check; best of N, minus the best start-up time of an empty script). Lua and Python time
# their own work and check their own result, as the scripts do with Check. N is 5, or
# KES_BENCH_REPEATS: the shortest workloads take a few milliseconds, and a loaded machine needs
# more runs for the best of them to mean much.
set -euo pipefail
repeats="${KES_BENCH_REPEATS:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
shift || true
bench="$build/bench/script/ks_bench"
app="$build/kestrane"
[ -x "$bench" ] || { echo "no $bench: build with benchmarks first" >&2; exit 2; }
[ -x "$app" ] || app=""
lua="$(command -v lua5.4 || true)"
if [ -x /usr/bin/python3 ]; then py=/usr/bin/python3; else py="$(command -v python3 || true)"; fi
names=("$@")
[ ${#names[@]} -gt 0 ] || names=(fib loop append case fib27 ifloop case8 crc16 methods arrays parse)

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

best() { # best of N runs of a command that prints seconds
    local b=""
    for _ in $(seq "$repeats"); do
        local t; t="$("$@" 2>/dev/null | tail -1)"
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b="$t"; fi
    done
    echo "$b"
}

wall() { # seconds the whole process takes; fails when it fails
    local t0 t1
    t0="$(date +%s.%N)"
    QT_QPA_PLATFORM=offscreen "$@" >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; return 1; }
    t1="$(date +%s.%N)"
    awk -v a="$t0" -v b="$t1" 'BEGIN{ printf "%.6f\n", b - a }'
}

runBest() { # best of N whole-process runs of a script under --run
    local b=""
    for _ in $(seq "$repeats"); do
        local t; t="$(wall "$app" --run "$1")" || { echo "n/a"; return; }
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b="$t"; fi
    done
    echo "$b"
}

# Under --run there is no host Check: the script gets its own, which fails the run.
check='procedure Check(ok: boolean); begin if not ok then RaiseError(32770, '"'"'check failed'"'"'); end;'
startup="n/a"
if [ -n "$app" ]; then
    printf 'begin end.\n' >"$tmp/empty.ksc"
    startup="$(runBest "$tmp/empty.ksc")"
fi

fmt() { awk -v a="$1" 'BEGIN{ if (a+0 > 0) printf "%.4f", a; else print "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a+0 > 0 && b+0 > 0) printf "%.2f", a/b; else print "n/a" }'; }

printf "%-8s %9s %9s %9s %9s %8s %8s %8s %8s\n" \
    bench engine run lua5.4 python3 eng/lua eng/py run/lua run/py
for name in "${names[@]}"; do
    ours="$("$bench" "$here/scripts/$name.ksc" "$repeats")" || ours="n/a"
    run="n/a"
    if [ -n "$app" ]; then
        { echo "$check"; cat "$here/scripts/$name.ksc"; } >"$tmp/$name.ksc"
        total="$(runBest "$tmp/$name.ksc")"
        run="$(awk -v a="$total" -v b="$startup" 'BEGIN{ if (a+0 > 0) printf "%.4f", a - b; else print "n/a" }')"
    fi
    l="n/a"; p="n/a"
    [ -n "$lua" ] && l="$(best "$lua" "$here/scripts/$name.lua")"
    [ -n "$py" ] && p="$(best "$py" "$here/scripts/$name.py")"
    printf "%-8s %9s %9s %9s %9s %8s %8s %8s %8s\n" "$name" "$(fmt "$ours")" "$(fmt "$run")" "$(fmt "$l")" "$(fmt "$p")" \
        "$(ratio "$ours" "$l")" "$(ratio "$ours" "$p")" "$(ratio "$run" "$l")" "$(ratio "$run" "$p")"
done
[ "$startup" = "n/a" ] || echo "(run: kestrane --run minus its start-up of ${startup}s)"
