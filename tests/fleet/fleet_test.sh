#!/usr/bin/env bash
# scripts/fleet at K = 2 and its failure paths: refused input leaves
# nothing, a running fleet is complete (every component in the naming
# service, each arm at its rate, a partition and the loss counters work),
# and whichever way it ends (the script killed with SIGKILL, Ctrl-C,
# --down) it leaves no namespace, link, process or file.
# Usage: tests/fleet/fleet_test.sh BUILD_DIR        (exit 77: skipped)
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fleet=$root/scripts/fleet
export BUILD_DIR=$1

skip() {
  echo "SKIP: $*"
  exit 77
}
[[ $(id -u) -eq 0 ]] || skip "scripts/fleet needs root (CAP_NET_ADMIN)"
probe=fp$$
ip netns add "$probe" 2>/dev/null || skip "ip netns does not work here"
ip netns del "$probe"
for p in nft dpipe vde_plug wirefilter omniNames; do
  command -v "$p" >/dev/null || skip "$p is missing (scripts/setup.sh installs it)"
done

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Names of this test's runs start with this; the fleet's subnet is derived
# from its own PID, so concurrent runs do not meet.
pfx=t$(printf %x $$)

# Nothing of a run with prefix $1 and directory $2 is left.
nothing_left() {
  local what
  what=$(ip netns list | grep -- "^$1" | head -3)
  [[ -z $what ]] || { echo "namespaces left: $what"; return 1; }
  what=$(ip -o link show | grep -o -- " $1[a-z0-9]*" | head -3)
  [[ -z $what ]] || { echo "links left: $what"; return 1; }
  [[ ! -e $2 ]] || { echo "$2 is left"; return 1; }
  what=$(pgrep -af -- "$2" | head -3)
  [[ -z $what ]] || { echo "processes left: $what"; return 1; }
}
wait_for() { # SECONDS COMMAND...
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}

# Refused input: status, the line that says why, nothing made.
n=0
while IFS='|' read -r want_status want_text args env; do
  n=$((n + 1))
  dir=$work/bad$n
  out=$(eval "env $env $fleet --run-dir $dir --name ${pfx}b$n $args" 2>&1)
  status=$?
  [[ $status == "$want_status" ]] || fail "fleet $args: status $status, not $want_status ($out)"
  grep -q -- "$want_text" <<<"$out" || fail "fleet $args: no '$want_text' in: $out"
  [[ $(grep -c . <<<"$out") -le 2 ]] || fail "fleet $args: more than the line and the hint: $out"
  why=$(nothing_left "${pfx}b$n" "$dir") || fail "fleet $args: $why"
done <<'CASES'
2|--arms 0: a whole number from 1 to 32|--arms 0
2|--arms 33: a whole number from 1 to 32|--arms 33
2|--arms x: a whole number|--arms x
2|--arms K is needed|--loss 5
2|--loss 101: a percentage|--arms 1 --loss 101
2|--loss 0: a percentage above 0|--arms 1 --loss 0
2|--delay 5+9: from above 0 to 10000 ms, the jitter no larger|--arms 1 --delay 5+9
2|--delay 1ms: milliseconds|--arms 1 --delay 1ms
2|--rto-min 0: milliseconds, from 1 to 200|--arms 1 --rto-min 0
2|--rto-min 250: milliseconds, from 1 to 200|--arms 1 --rto-min 250
2|unknown argument --arm|--arm 1
1|is missing (scripts/setup.sh|--arms 1|BUILD_DIR=/nonexistent
CASES

echo "fleet test: refused input done (${SECONDS} s)"
# A name already taken: the bridge's, then a namespace's.
ip link add "${pfx}tbr" type bridge
out=$("$fleet" --arms 1 --name "${pfx}t" --run-dir "$work/taken1" 2>&1)
[[ $? == 1 && $out == *"link ${pfx}tbr is there already"* ]] || fail "a taken bridge name: $out"
ip link del "${pfx}tbr"
ip netns add "${pfx}t-arm1"
out=$("$fleet" --arms 1 --name "${pfx}t" --run-dir "$work/taken2" 2>&1)
[[ $? == 1 && $out == *"namespace ${pfx}t-arm1 is there already"* ]] || fail "a taken namespace name: $out"
ip netns del "${pfx}t-arm1"
why=$(nothing_left "${pfx}t" "$work/taken2") || fail "after a taken name: $why"

# Not root: one line, status 1.
if command -v setpriv >/dev/null; then
  out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$fleet" --arms 1 --run-dir "$work/user" 2>&1)
  [[ $? == 1 && $out == "fleet: needs root"* && $(grep -c . <<<"$out") == 1 ]] || fail "not root: $out"
fi

echo "fleet test: taken names and not root done (${SECONDS} s)"
# A whole fleet, with a delay on the operators' links (a loss from the
# start would make its set-up wait for TCP's retries).
run=$work/run
# --rto-min where the kernel has the sysctl.
rto_opt=() host_rto=
[[ -e /proc/sys/net/ipv4/tcp_rto_min_us ]] && rto_opt=(--rto-min 10) host_rto=$(sysctl -n net.ipv4.tcp_rto_min_us)
"$fleet" --arms 2 --delay 1 "${rto_opt[@]}" --rate-seconds 1 --name "${pfx}r" --run-dir "$run" \
  >"$work/run.out" 2>&1 &
fleet_pid=$!
if wait_for 60 test -e "$run/ready"; then
  listing=$("$fleet" ctl "$run" ls)
  for path in arm1.host_cxt/Tessavar0 arm2.host_cxt/Tessavar0 op1.host_cxt/Pelorine0 \
    op1.host_cxt/Quandrel0 op2.host_cxt/Pelorine0 op2.host_cxt/Quandrel0; do
    grep -q "$path.rtc" <<<"$listing" || fail "$path is not in the naming service: $listing"
  done
  # Each arm reported, running (how fast is the benchmark's business).
  for i in 1 2; do
    grep -Eq "^arm$i [1-9][0-9]*\.[0-9] Hz" "$run/rates" || fail "arm$i's rate: $(cat "$run/rates")"
  done
  "$fleet" ctl "$run" ports op1.host_cxt/Pelorine0.rtc | grep -q -- "-> Tessavar0.u" ||
    fail "op1's u is not wired to its arm"
  # --rto-min: in every host's namespace, the machine's own left alone.
  if [[ -n $host_rto ]]; then
    for h in names arm1 op2; do
      rto=$(ip netns exec "${pfx}r-$h" sysctl -n net.ipv4.tcp_rto_min_us)
      [[ $rto == 10000 ]] || fail "$h's tcp_rto_min_us is $rto, not 10000"
    done
    [[ $(sysctl -n net.ipv4.tcp_rto_min_us) == "$host_rto" ]] || fail "the machine's tcp_rto_min_us changed"
  fi
  # While op1 is cut off from arm1, no packet from arm1 comes in.
  "$fleet" partition "$run" 1 on || fail "partition on"
  "$fleet" ctl "$run" ls >/dev/null || fail "the naming service is cut off too"
  before=$(ip netns exec "${pfx}r-op1" nft list table inet fleet_part | grep -o 'packets [0-9]*' | head -1)
  sleep 0.3
  after=$(ip netns exec "${pfx}r-op1" nft list table inet fleet_part | grep -o 'packets [0-9]*' | head -1)
  [[ $before != "$after" ]] || fail "the partition's counter did not move ($before)"
  "$fleet" partition "$run" 1 off || fail "partition off"
  "$fleet" loss "$run" 1 5 || fail "loss 5 %"
  sleep 0.3
  "$fleet" counters "$run" 1 | grep -q "seen_in [1-9]" || fail "no loss counters: $("$fleet" counters "$run" 1)"
  out=$("$fleet" loss "$run" 1 100.5 2>&1)
  [[ $? == 2 && $out == *"a percentage from 0 to 100"* ]] || fail "loss 100.5: $out"
else
  fail "the fleet did not come up: $(cat "$work/run.out")"
fi
# Killed without a chance to clean up: the watchdog removes it.
kill -KILL "$fleet_pid"
wait "$fleet_pid" 2>/dev/null
wait_for 30 test ! -e "$run" || fail "the watchdog did not remove the killed fleet's run"
why=$(nothing_left "${pfx}r" "$run") || fail "after SIGKILL: $why"

echo "fleet test: K = 2 and SIGKILL done (${SECONDS} s)"
# Ended by Ctrl-C (SIGINT), and by --down from outside.
for how in int down; do
  run=$work/run-$how
  # A background job of a script starts with SIGINT ignored: put it back, as
  # for a fleet in the foreground of a terminal.
  python3 -c 'import os, signal, sys; signal.signal(signal.SIGINT, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])' \
    "$fleet" --arms 1 --rate-seconds 0 --name "${pfx}${how:0:1}" --run-dir "$run" >"$work/$how.out" 2>&1 &
  fleet_pid=$!
  wait_for 60 test -e "$run/ready" || fail "$how: the fleet did not come up: $(cat "$work/$how.out")"
  if [[ $how == int ]]; then kill -INT "$fleet_pid"; else "$fleet" --down "$run" >/dev/null; fi
  wait "$fleet_pid"
  status=$?
  [[ $how == int && $status == 130 || $how == down && $status == 0 ]] || fail "$how: the fleet's status $status"
  why=$(nothing_left "${pfx}${how:0:1}" "$run") || fail "after $how: $why"
done

((failures == 0)) && echo "fleet test: all passed (${SECONDS} s)"
exit $((failures > 0))
