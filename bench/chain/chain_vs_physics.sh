#!/usr/bin/env bash
# The whole embedded chain (three components, runtime, physics, the
# joystick script fed at simulated time) in steps per second, beside bare
# mj_step of the same model, measured back to back in one run.
#
# Usage: bench/chain/chain_vs_physics.sh [BUILD_DIR]   (needs -DARM_BUILD_BENCHMARKS=ON)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best=0
for run in 1 2 3; do
  line=$("$build/bin/arm-sim" -f "$root/conf/arm-sim.conf" --fast --quiet --duration 20 \
    --joystick-script "$root/conf/demo.joy" --joystick-device "$work/js" \
    -o "Category.Quandrel.conf.default.device:$work/js" | tail -1)
  rate=$(awk '{ printf "%.0f", $1 / $7 }' <<<"$line")   # steps / wall seconds
  (( rate > best )) && best=$rate
done
bare=$("$(find "$build" -name bench_physics -type f | head -1)" \
  --benchmark_filter=BM_BareMjStep --benchmark_format=csv 2>/dev/null |
  awk -F, '/BM_BareMjStep/ { for (i = 1; i <= NF; ++i) if ($i ~ /^[0-9.e+]+$/) last = $i; print last }')
echo "chain:        $best steps/s (best of 3, 20 s simulated each)"
echo "bare mj_step: ${bare%.*} steps/s"
awk -v c="$best" -v b="$bare" 'BEGIN { printf "ratio:        %.2f\n", c / b }'
