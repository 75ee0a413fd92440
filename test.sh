#!/usr/bin/env bash
# Builds and runs every test: the sanitizer build (AddressSanitizer and
# UndefinedBehaviorSanitizer) first, then the normal build with the API
# reference (the docs target), whose CTest summary closes the output. Exits
# non-zero when anything fails.
set -uo pipefail
cd "$(dirname "$0")"
scripts/setup.sh test || exit 1

jobs=$(nproc 2>/dev/null || echo 2)
# The compiler cache keys on paths relative to the checkout, so another clone
# of the tree (CI's, a second work tree) reuses what this one compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/lsan.supp:print_suppressions=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

build() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DBW_BUILD_BENCH=ON "$@" >/dev/null &&
    cmake --build "$dir" -j "$jobs"
}

status=0
echo "== sanitizer build (ASan + UBSan) =="
# clang builds this tree, so both compilers see every change.
# The libFuzzer programs themselves (-DBW_BUILD_FUZZERS=ON) are for fuzzing by
# hand; the test run replays their seeds through the replay programs.
# The benchmarks are built and run once, in the normal build; the sanitizer
# build links with lld, several times faster than the default linker on its
# instrumented programs.
linker=()
command -v ld.lld >/dev/null && linker=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld)
if build build-asan -DCMAKE_BUILD_TYPE=Debug -DBW_SANITIZE=ON -DCMAKE_CXX_COMPILER=clang++ -DBW_BUILD_FUZZERS=OFF \
  -DBW_BUILD_BENCH=OFF "${linker[@]}"; then
  ctest --test-dir build-asan --output-on-failure -j "$jobs" || status=1
else
  echo "sanitizer build failed"; status=1
fi

echo "== normal build =="
if build build -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  # The API reference (Doxygen over the public headers): any warning fails it.
  cmake --build build --target docs || { echo "API reference (docs target) failed"; status=1; }
  ctest --test-dir build --output-on-failure -j "$jobs" || status=1
else
  echo "build failed"; status=1
fi
[ $status = 0 ] || echo "test.sh: FAILED (see the sanitizer run above as well)"
exit $status
