#!/usr/bin/env bash
# What the live view costs the simulation, on an X server of its own
# (Xvfb, Mesa's software renderer). Paired runs, with and without --view:
#   realtime: a run of DURATION s (default 10), the wall time of the whole
#             process and of the run itself (arm-sim's summary);
#   fast:     20 s simulated as fast as possible, steps per second.
#
# Usage: bench/chain/view_pace.sh [BUILD_DIR]   (needs Xvfb)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$root/build}
duration=${DURATION:-10}
work=$(mktemp -d)
Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$work"' EXIT
until grep -q . "$work/display" 2>/dev/null; do sleep 0.05; done
export DISPLAY=":$(cat "$work/display")"

run() {  # pacing, duration, extra options; prints "process-wall run-wall steps"
  local start end line
  start=$(date +%s.%N)
  line=$("$build/bin/arm-sim" -f "$root/conf/arm-sim.conf" "--$1" --quiet --duration "$2" \
    --joystick-script "$root/conf/demo.joy" --joystick-device "$work/js" \
    -o "Category.Quandrel.conf.default.device:$work/js" "${@:3}" | grep " steps, ")
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '{ print e - s, $7, $1 }' <<<"$line"
}

for pair in 1 2 3; do
  for view in "" --view; do
    read -r process wall _ < <(run realtime "$duration" $view)
    printf "realtime %s s %-7s process %6.3f s  run %6.3f s  (%+.1f %% of %s s)\n" \
      "$duration" "${view:-no view}" "$process" "$wall" \
      "$(awk -v p="$process" -v d="$duration" 'BEGIN { print (p / d - 1) * 100 }')" "$duration"
  done
done
for pair in 1 2 3; do
  for view in "" --view; do
    read -r _ wall steps < <(run fast 20 $view)
    printf "fast 20 s %-7s %8.0f steps/s\n" "${view:-no view}" \
      "$(awk -v s="$steps" -v w="$wall" 'BEGIN { print s / w }')"
  done
done
