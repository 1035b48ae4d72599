#!/bin/bash
# Builds the fuzzers with clang (once; later calls find them up to date) and runs one of them
# for a bounded time from its checked-in seed corpus.
#   fuzz.sh SOURCE_DIR BUILD_DIR NAME SECONDS
# Exit 0: no finding. 77: skipped (no clang or no libFuzzer runtime here). Else: a finding (the
# input that shows it is kept as BUILD_DIR/artifacts/NAME-*) or a build failure.
set -u
src=$1 build=$2 name=$3 seconds=$4
cxx=$(command -v clang++ || command -v clang++-14 || true)
if [ -z "$cxx" ]; then
  echo "fuzz_$name skipped: clang++ is not installed (make test-deps installs it)"
  exit 77
fi
if ! echo 'extern "C" int LLVMFuzzerTestOneInput(const char*, unsigned long) { return 0; }' \
    | "$cxx" -x c++ -fsanitize=fuzzer,address -o /dev/null - 2>/dev/null; then
  echo "fuzz_$name skipped: $cxx has no libFuzzer runtime (install libclang-rt-14-dev)"
  exit 77
fi
mkdir -p "$build"
# One build at a time: the fuzz tests start together.
exec 9>"$build/.lock"
flock 9
if [ ! -f "$build/build.ninja" ]; then
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake -S "$src/tests/fuzz/project" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" "${launcher[@]}" \
    > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }
fi
cmake --build "$build" -j "${KES_FUZZ_JOBS:-4}" > "$build/build-$name.log" 2>&1 \
  || { tail -50 "$build/build-$name.log"; exit 1; }
flock -u 9

# New inputs go to a scratch folder; the seed corpus stays as checked in.
work="$build/work/$name"
rm -rf "$work" && mkdir -p "$work" "$build/artifacts"
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=512:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
export QT_QPA_PLATFORM=offscreen
# The file readers write each input to a scratch file: memory is faster than a disk.
[ -d /dev/shm ] && [ -w /dev/shm ] && export TMPDIR=/dev/shm
cd "$build"
"./fuzz_$name" -max_total_time="$seconds" -seed=1 -timeout=20 -rss_limit_mb=3072 -malloc_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$build/artifacts/$name-" "$work" "$src/tests/fuzz/corpus/$name"
