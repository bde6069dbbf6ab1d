#!/usr/bin/env bash
# The README's by-hand block (the one after "By hand, the"), run as it
# stands: in a scratch folder, with the naming service on a free port
# instead of 2819, the programs of BUILD_DIR, the source tree's conf/ and a
# device path of its own. A person waits between commands; this waits for
# each rtm-ctl command to succeed (at most a minute; ls until it lists the
# three components), and fails on the first that does not.
# Usage: by-hand.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "by-hand.sh: unknown option $1 (by-hand.sh --help lists the options)" >&2; exit 2 ;;
esac
[[ $# -eq 2 ]] || { usage >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/by-hand.XXXXXX")
cleanup() {
  local pids
  pids=$(jobs -p)
  [[ -n $pids ]] && kill $pids 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "by-hand: FAILED: $*" >&2
  for log in "$work"/*.log; do [[ -s $log ]] && { echo "--- $log"; tail -20 "$log"; } >&2; done
  exit 1
}

block=$(awk '/^process ports still connect directly.*By hand, the/ {found = 1}
             found && /^```sh/ {inside = 1; next}
             inside && /^```/ {exit}
             inside {print}' "$source_dir/README.md")
[[ -n $block ]] || fail "no by-hand block in README.md"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# rtm-ctl waits for what it names; every other program's output goes to a log.
script=$(printf '%s\n' "$block" |
  sed -e "s|2819|$port|g" \
      -e "s|/tmp/js-by-hand|$work/js|g" \
      -e "s|conf/|$source_dir/conf/|g" \
      -e "s|^build/bin/rtm-ctl |ctl |" \
      -e "s|^build/bin/\([a-z-]*\)\(.*\) &\$|\"$build_dir/bin/\1\"\2 >>\"$work/\1.log\" 2>\&1 \&|" \
      -e "s|^omniNames\(.*\) &\$|omniNames\1 >>\"$work/omniNames.log\" 2>\&1 \&|")
ctl() {
  local deadline=$((SECONDS + 60)) status
  while :; do
    status=0
    "$build_dir/bin/rtm-ctl" "$@" >"$work/ctl.out" 2>"$work/ctl.err" || status=$?
    # A listing is done once the three processes have registered.
    if [[ $1 == ls && $status -eq 0 ]]; then
      for name in Quandrel0 Pelorine0 Tessavar0; do grep -q "/$name.rtc" "$work/ctl.out" || status=1; done
    fi
    [[ $status -eq 0 ]] && break
    ((SECONDS < deadline)) || fail "rtm-ctl $* (status $status): $(cat "$work/ctl.err")"
    sleep 0.2
  done
  echo "\$ rtm-ctl $*"
  cat "$work/ctl.out"
  cp "$work/ctl.out" "$work/ctl-$1.out"
}
cd "$work"
export TMPDIR=$work  # the naming service's data folder (mktemp -d) too
eval "$script"

# What the block shows: the three components, the controller's commands
# going out by joint, and the controller's process gone after exit.
grep -q "Quandrel0.rtc" ctl-ls.out && grep -q "Pelorine0.rtc" ctl-ls.out &&
  grep -q "Tessavar0.rtc" ctl-ls.out || fail "ls listed: $(cat ctl-ls.out)"
[[ $(grep -c '^tm=0.000000000 data\[1M1\]=.* data\[Pivot_Arm_R\]=' ctl-print.out) -eq 3 ]] ||
  fail "print showed: $(cat ctl-print.out)"
grep -q "^u  *out .*connections=1" ctl-ports.out || fail "ports showed: $(cat ctl-ports.out)"
for _ in $(seq 100); do
  "$build_dir/bin/rtm-ctl" state Pelorine0 >/dev/null 2>&1 || break
  sleep 0.1
done
"$build_dir/bin/rtm-ctl" state Pelorine0 >/dev/null 2>&1 && fail "Pelorine0 is still there after exit"
# Connections taken down on purpose (print's, and Pelorine0's at its exit)
# are not reported as lost.
! grep -h "connection lost" "$work"/*.log || fail "a planned disconnection was logged as lost"
echo "by-hand: the README's block ran"
