#!/usr/bin/env bash
# A fuzz campaign: builds the libFuzzer programs (clang, in build-fuzz/), runs
# every target (or the ones named) for SECONDS each in turn, then merges the
# inputs that add coverage into the checked-in seed corpus of each target, so
# the corpora grow only by what reaches new branches. Findings (crashes, leaks,
# time-outs) are left in build-fuzz/findings/<target>/ and the script says so.
#
# Usage: scripts/fuzz.sh [SECONDS] [TARGET ...]     (default 600 s, every target)
# Example: scripts/fuzz.sh 60 HTTPResponse SetCookie
#          scripts/fuzz.sh 0                  (only shrink the corpora again)
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test || exit 1

seconds=${1:-600}
shift || true
jobs=$(nproc 2>/dev/null || echo 2)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=1
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DBW_BUILD_FUZZERS=ON -DBW_BUILD_BENCH=OFF >/dev/null || exit 1

targets=("$@")
if [ ${#targets[@]} = 0 ]; then
  for source in fuzz/*.cpp; do
    grep -q 'LLVMFuzzerTestOneInput(' "$source" || continue
    name=$(basename "$source" .cpp)
    [ "$name" = ReplayMain ] || targets+=("$name")
  done
fi
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/bw_fuzz_}" || exit 1

# The checked-in corpus stays small: the hand-written seeds (named, not
# hashes) stay, and of the rest only a smallest set of inputs that reaches
# every branch the whole lot reaches (not every hit count of it).
minimize() { # target, directories with more inputs...
  local name=$1; shift
  local corpus=fuzz/corpus/$name fresh=build-fuzz/minimized/$name
  rm -rf "$fresh"; mkdir -p "$fresh"
  find "$corpus" -maxdepth 1 -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$fresh" \;
  build-fuzz/fuzz/bw_fuzz_"$name" -set_cover_merge=1 -use_counters=0 "$fresh" "$corpus" "$@" \
    >/dev/null 2>&1 || return 1
  rm -rf "$corpus"; cp -r "$fresh" "$corpus"
}

status=0
if [ "$seconds" = 0 ]; then # minimize only
  for name in "${targets[@]}"; do
    minimize "$name" && echo "== $name: $(ls fuzz/corpus/$name | wc -l) files, $(du -sk fuzz/corpus/$name | cut -f1) KiB"
  done
  exit 0
fi
for name in "${targets[@]}"; do
  corpus=fuzz/corpus/$name
  work=build-fuzz/corpus/$name
  findings=build-fuzz/findings/$name
  # What an earlier run found is not this run's finding.
  rm -rf "$findings"
  mkdir -p "$corpus" "$work" "$findings"
  echo "== $name: $seconds s"
  # Fixed seed per target and run length, so a run can be repeated.
  seed=$(( $(printf '%s' "$name" | cksum | cut -d' ' -f1) % 100000 + 1 ))
  build-fuzz/fuzz/bw_fuzz_"$name" "$work" "$corpus" -max_total_time="$seconds" -seed="$seed" \
    -timeout=10 -rss_limit_mb=2048 -max_len=65536 -artifact_prefix="$findings/" -print_final_stats=1 \
    2>build-fuzz/"$name".log | tail -n 0
  grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+ *DONE)' build-fuzz/"$name".log || true
  if ls "$findings"/* >/dev/null 2>&1; then
    echo "   findings in $findings:"; ls "$findings"; status=1
  fi
  minimize "$name" "$work"
  echo "   corpus: $(ls "$corpus" | wc -l) files, $(du -sk "$corpus" | cut -f1) KiB"
done
exit $status
