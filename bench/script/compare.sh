#!/usr/bin/env bash
# Runs each script benchmark with our engine, Lua 5.4 and Python 3 and prints the times and
# the ratios (ours / theirs; below 1 means we are faster).
#   bench/script/compare.sh [BUILD_DIR] [NAME...]      (default: build, every benchmark)
# Our engine is measured twice: in process by ks_bench (the bare engine, one run from loading
# the text), and as a whole process by `kestrane --run` (the script window's host with its
# per-statement check, minus the start-up time of an empty script). Lua and Python time their
# own work and check their own result, as the scripts do with Check.
# Each benchmark is measured in N rounds, each round running all five (ours, --run, the empty
# script, Lua, Python) one after the other, and the best of each is kept: a machine whose speed
# drifts over minutes then slows all of them alike instead of one. N is 5, or KES_BENCH_REPEATS:
# the shortest workloads take a few milliseconds, and a loaded machine needs more rounds for
# the best of them to mean much.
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
[ ${#names[@]} -gt 0 ] || names=(fib loop append case fib27 ifloop case8 crc16 methods arrays parse join)

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

wall() { # seconds the whole process takes; fails when it fails
    local t0 t1
    t0="$(date +%s.%N)"
    QT_QPA_PLATFORM=offscreen "$@" >"$tmp/out" 2>&1 || { cat "$tmp/out" >&2; return 1; }
    t1="$(date +%s.%N)"
    awk -v a="$t0" -v b="$t1" 'BEGIN{ printf "%.6f\n", b - a }'
}

own() { # seconds a program prints as its last line; fails when it fails
    local t
    t="$("$@" 2>/dev/null | tail -1)" || return 1
    echo "$t"
}

lower() { # the lower of a kept best ("" or n/a: none yet) and a new time (n/a: failed)
    if [ "$2" = "n/a" ] || [ "$1" = "n/a" ]; then echo "n/a"
    elif [ -z "$1" ] || awk "BEGIN{exit !($2 < $1)}"; then echo "$2"
    else echo "$1"; fi
}

fmt() { awk -v a="$1" 'BEGIN{ if (a+0 > 0) printf "%.4f", a; else print "n/a" }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{ if (a+0 > 0 && b+0 > 0) printf "%.2f", a/b; else print "n/a" }'; }

# Under --run there is no host Check: the script gets its own, which fails the run.
check='procedure Check(ok: boolean); begin if not ok then RaiseError(32770, '"'"'check failed'"'"'); end;'
printf 'begin end.\n' >"$tmp/empty.ksc"

printf "%-8s %9s %9s %9s %9s %8s %8s %8s %8s\n" \
    bench engine run lua5.4 python3 eng/lua eng/py run/lua run/py
for name in "${names[@]}"; do
    { echo "$check"; cat "$here/scripts/$name.ksc"; } >"$tmp/$name.ksc"
    ours="" total="" startup="" l="" p=""
    for _ in $(seq "$repeats"); do
        ours="$(lower "$ours" "$(own "$bench" "$here/scripts/$name.ksc" 1 || echo n/a)")"
        if [ -n "$app" ]; then
            total="$(lower "$total" "$(wall "$app" --run "$tmp/$name.ksc" || echo n/a)")"
            startup="$(lower "$startup" "$(wall "$app" --run "$tmp/empty.ksc" || echo n/a)")"
        fi
        [ -n "$lua" ] && l="$(lower "$l" "$(own "$lua" "$here/scripts/$name.lua" || echo n/a)")"
        [ -n "$py" ] && p="$(lower "$p" "$(own "$py" "$here/scripts/$name.py" || echo n/a)")"
    done
    run="$(awk -v a="${total:-n/a}" -v b="${startup:-n/a}" \
        'BEGIN{ if (a+0 > 0 && b+0 > 0) printf "%.6f", a - b; else print "n/a" }')"
    printf "%-8s %9s %9s %9s %9s %8s %8s %8s %8s\n" "$name" "$(fmt "$ours")" "$(fmt "$run")" "$(fmt "$l")" \
        "$(fmt "$p")" "$(ratio "$ours" "$l")" "$(ratio "$ours" "$p")" "$(ratio "$run" "$l")" "$(ratio "$run" "$p")"
done
echo "(run: kestrane --run minus the start-up of an empty script, each the best of $repeats rounds)"
