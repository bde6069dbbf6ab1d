#!/usr/bin/env bash
# The runtime's and the remote tests under ThreadSanitizer, in a build tree
# of its own. Not part of .ci/run: the build and the slowed tests would take
# CI past its 20-minute budget on two cores.
# Usage: scripts/tsan.sh [BUILD_DIR]   (default: build-tsan)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "tsan: unknown option $1 (tsan --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
build_dir=${1:-build-tsan}
jobs=${TSAN_JOBS:-$(( $(nproc) < 8 ? $(nproc) : 8 ))}
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DARM_SANITIZE=thread -DARM_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build_dir" -j"$jobs"
TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1} \
  ctest --test-dir "$build_dir" --output-on-failure -j"$jobs" --timeout 900 \
  -R '^(runtime|remote)\.'
