#!/usr/bin/env bash
# Runs each script benchmark with our engine, Lua 5.4 and Python 3 and prints the times and
# the ratios (ours / theirs; below 1 means we are faster).
#   bench/script/compare.sh [BUILD_DIR]      (default: build)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
bench="$build/bench/script/ks_bench"
[ -x "$bench" ] || { echo "no $bench: build with benchmarks first" >&2; exit 2; }
lua="$(command -v lua5.4 || true)"
py="$(command -v python3 || true)"

best() { # best of 3 runs of a command that prints seconds
    local b=""
    for _ in 1 2 3; do
        local t; t="$("$@" 2>/dev/null | tail -1)"
        if [ -z "$b" ] || awk "BEGIN{exit !($t < $b)}"; then b="$t"; fi
    done
    echo "$b"
}

printf "%-8s %10s %10s %10s %9s %9s\n" bench ours lua5.4 python3 ours/lua ours/py
for name in fib loop append case; do
    ours="$("$bench" "$here/scripts/$name.ksc" 3)"
    l="n/a"; p="n/a"
    [ -n "$lua" ] && l="$(best "$lua" "$here/scripts/$name.lua")"
    [ -n "$py" ] && p="$(best "$py" "$here/scripts/$name.py")"
    rl="$(awk -v a="$ours" -v b="$l" 'BEGIN{ if (b+0 > 0) printf "%.2f", a/b; else print "n/a" }')"
    rp="$(awk -v a="$ours" -v b="$p" 'BEGIN{ if (b+0 > 0) printf "%.2f", a/b; else print "n/a" }')"
    printf "%-8s %10.4f %10.4f %10.4f %9s %9s\n" "$name" "$ours" "$l" "$p" "$rl" "$rp"
done
