#!/usr/bin/env bash
# The whole embedded chain (three components, runtime, physics, the
# joystick script fed at simulated time) against bare mj_step doing the
# same physics: paired runs, interleaved (chain, baseline, chain, ...).
#
# A recorded run of the chain first gives the trajectory; the baseline
# (bench_chain_replay) replays its torques through bare mj_step and checks
# that every step starts at the recorded angles. The chain's timed runs do
# not record, and must end in the recorded pose. The chain is timed from
# its first progress line (0.5 s of wall time into the run, well after
# start-up and the components' activation) to its end; the baseline times
# the same steps. The script is conf/demo.joy played over and over, the
# stick's directions reversed every other time so that the arm goes back
# and forth.
#
# Both sides of every pair run on the same CPU: on a virtual machine two
# CPUs can differ in speed by more than the figure being measured.
#
# Usage: bench/chain/chain_vs_physics.sh [--check] [BUILD_DIR]
#   PAIRS (default 7), DURATION (simulated seconds per run, default 120)
#   CPU (default: the last this script may use; empty: do not pin)
#   --check: only the recorded run and its replay, untimed (the tests run it)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
check=0
if [[ ${1:-} == --check ]]; then
  check=1
  shift
fi
build=${1:-$root/build}
pairs=${PAIRS:-7}
duration=${DURATION:-120}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

sim=$build/bin/arm-sim
replay=$build/bin/bench_chain_replay
model=$root/models/arm.xml
if [[ -z ${CPU+set} ]]; then
  cpus=$(taskset -cp $$ | sed 's/.*: *//')
  CPU=${cpus##*[,-]}
fi
pin=()
[[ -n $CPU ]] && pin=(taskset -c "$CPU")
for program in "$sim" "$replay"; do
  [[ -x $program ]] || { echo "chain_vs_physics: $program is missing (build first)" >&2; exit 1; }
done

# demo.joy repeated to cover the run: times shifted by its length, axes
# negated in every other copy.
awk -v total="$duration" '
  /^(axes|buttons|initial)/ { head = head $0 "\n"; next }
  /^end/ { length_ = $2; next }
  /^[0-9.]/ { events[++n] = $0 }
  END {
    printf "%s", head
    for (k = 0; k * length_ < total; ++k)
      for (i = 1; i <= n; ++i) {
        split(events[i], f, " ")
        value = f[4]
        if (f[2] == "axis" && k % 2 == 1) value = -value
        printf "%.3f %s %s %s\n", f[1] + k * length_, f[2], f[3], value
      }
    printf "end %s\n", k * length_
  }' "$root/conf/demo.joy" > "$work/script.joy"

chain() {  # chain STDERR_FILE [arm-sim options...]
  local err=$1
  shift
  "${pin[@]}" "$sim" -f "$root/conf/arm-sim.conf" --fast --duration "$duration" \
    --joystick-script "$work/script.joy" --joystick-device "$work/js" \
    -o "Category.Quandrel.conf.default.device:$work/js" "$@" 2>"$err"
}
# The joint table of a run's summary: how it ended.
pose() { grep -E '^[0-9A-Za-z_]+ +-?[0-9.]+ +-?[0-9.]+ +[-+][0-9.]+$' || true; }

chain "$work/record.err" --quiet --record "$work/run.csv" | pose > "$work/pose.ref"
[[ -s $work/pose.ref ]] || { echo "chain_vs_physics: the recorded run failed" >&2; cat "$work/record.err" >&2; exit 1; }
if ((check)); then
  "$replay" "$model" "$work/run.csv" >/dev/null
  echo "chain_vs_physics: the replay follows the recorded run"
  exit 0
fi

printf '%4s %14s %14s %8s %12s\n' pair chain_steps/s bare_steps/s ratio timed_steps
ratios=()
for ((pair = 1; pair <= pairs; ++pair)); do
  chain "$work/chain.err" | pose > "$work/pose.run"
  if ! cmp -s "$work/pose.ref" "$work/pose.run"; then
    echo "chain_vs_physics: run $pair did not end in the recorded pose" >&2
    exit 1
  fi
  # Progress lines: "simulated T s   real-time factor Fx"; wall time = T / F.
  read -r from to rate < <(tr '\r' '\n' < "$work/chain.err" | awk '
    /^simulated/ { t = $2; f = $6; sub(/x$/, "", f); if (!n++) { t0 = t; w0 = t / f } t1 = t; w1 = t / f }
    END { if (n < 2 || t1 <= t0) exit 1; printf "%d %d %.1f\n", t0 * 1000 + 0.5, t1 * 1000 + 0.5, (t1 - t0) * 1000 / (w1 - w0) }') ||
    { echo "chain_vs_physics: run $pair was too short to time (raise DURATION)" >&2; exit 1; }
  read -r bare timed < <("${pin[@]}" "$replay" --from-step "$from" "$model" "$work/run.csv")
  ratio=$(awk -v c="$rate" -v b="$bare" 'BEGIN { printf "%.4f", c / b }')
  ratios+=("$ratio")
  printf '%4d %14.0f %14.0f %8s %12d\n' "$pair" "$rate" "$bare" "$ratio" "$((to - from))"
done
printf '%s\n' "${ratios[@]}" | sort -g | awk '
  { r[NR] = $1 }
  END { m = NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        printf "ratio chain/bare: median %.3f, range %.3f-%.3f, %d pairs\n", m, r[1], r[NR], NR }'
