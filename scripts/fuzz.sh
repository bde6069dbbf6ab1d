#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in their
# own build tree and runs each on its corpus for a while.
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (default 60 s, every target)
#   FUZZ_BUILD_DIR=DIR   the build tree (default build-fuzz)
#   FUZZ_JOBS=N          build jobs (default: the number of CPUs)
# Each target's findings go to DIR/findings/<target>/ (crash-*, leak-*,
# timeout-*), its log to DIR/<target>.log. Exit status 1 if any target failed.
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "fuzz: unknown option $1 (fuzz --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${FUZZ_JOBS:-$(nproc)}

targets=("$@")
if ((${#targets[@]} == 0)); then
  for dir in fuzz/*/; do
    [[ -d $dir/corpus ]] && targets+=("$(basename "$dir")")
  done
fi

CC=clang CXX=clang++ cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARM_BUILD_FUZZERS=ON -DARM_BUILD_TESTS=OFF -DARM_BUILD_BENCHMARKS=OFF \
  -DARM_SANITIZE=address,undefined >/dev/null
cmake --build "$build_dir" -j"$jobs" --target "${targets[@]/#/fuzz_}"

export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
failed=()
for target in "${targets[@]}"; do
  findings=$build_dir/findings/$target
  work=$build_dir/corpus/$target  # what the run learns; the seeds stay as they are
  mkdir -p "$findings" "$work"
  echo "fuzz: $target for ${seconds} s"
  if "$build_dir/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -artifact_prefix="$findings/" "$work" "fuzz/$target/corpus" >"$build_dir/$target.log" 2>&1; then
    grep -E "^#[0-9]+.*DONE" "$build_dir/$target.log" | tail -1 || true
  else
    echo "fuzz: $target FAILED (see $build_dir/$target.log and $findings/)" >&2
    grep -E "ERROR|SUMMARY" "$build_dir/$target.log" | head -5 >&2 || true
    failed+=("$target")
  fi
done
((${#failed[@]} == 0))
