#!/usr/bin/env bash
# A component pair with a data type of its own, built out of tree against
# an installed kit: the IDL compiled with omniidl and `rtm-config
# --idlflags`, the stubs in a library of their own, the two modules with
# `rtm-config --cflags` / `--libs`. Then the pair runs connected in one
# process and across two (through a naming service of its own), rtm-ctl
# print shows the type's samples, and a connection to a port of another
# type is refused naming both types.
# Usage: run.sh PREFIX
set -euo pipefail
prefix=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/user-type.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "user-type: $*" >&2
  for f in "$work"/*.out "$work"/*.err; do [[ -s $f ]] && { echo "--- $f" >&2; tail -20 "$f" >&2; }; done
  exit 1
}
export PATH=$prefix/bin:$PATH
cd "$work"

# Build, as a user's Makefile would.
read -r -a idlflags <<<"$(rtm-config --idlflags)"
read -r -a cflags <<<"$(rtm-config --cflags)"
read -r -a libs <<<"$(rtm-config --libs)"
"$(rtm-config --idlc)" "${idlflags[@]}" "$here/Pose.idl"
c++ "${cflags[@]}" -fPIC -shared -I. -o libPose.so PoseSK.cc PoseDynSK.cc "${libs[@]}"
for module in PoseWriter PoseReader; do
  c++ "${cflags[@]}" -fPIC -shared -I. -o "$module.so" "$here/$module.cpp" \
    -L. -lPose "${libs[@]}" -Wl,-rpath,"$work"
done

# Waits until FILE has a line matching PATTERN, for at most 30 s.
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 300); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# In one process.
cat >inproc.conf <<CONF
manager.modules.load_path: $work
manager.modules.preload: PoseWriter.so, PoseReader.so
manager.components.precreate: PoseWriter, PoseReader
manager.components.preconnect: PoseWriter0.pose:PoseReader0.pose
manager.components.preactivation: PoseWriter0, PoseReader0
exec_cxt.periodic.rate: 200
naming.enable: NO
CONF
rtm-host -f inproc.conf >inproc.out 2>inproc.err &
pids+=($!)
wait_for inproc.out '^pose 3 3.5 base$' || fail "no pose in one process"
kill "${pids[-1]}"
echo "user-type: in one process: $(grep -m1 '^pose 3 ' inproc.out)"

# Across processes, through a naming service of this run's own.
mkdir names
port=
for candidate in $(shuf -i 20000-60000 -n 20); do
  omniNames -start "$candidate" -always -logdir "$work/names" -errlog "$work/names.err" \
    -ORBendPoint "giop:tcp:127.0.0.1:$candidate" >/dev/null 2>&1 &
  pids+=($!)
  sleep 0.3
  if kill -0 "${pids[-1]}" 2>/dev/null; then port=$candidate; break; fi
  rm -rf names && mkdir names
done
[[ -n $port ]] || fail "no naming service started"
for side in writer reader; do
  type=PoseWriter
  [[ $side == reader ]] && type=PoseReader
  cat >"$side.conf" <<CONF
manager.modules.load_path: $work
manager.modules.preload: $type.so
manager.components.precreate: $type
manager.components.preactivation: ${type}0
exec_cxt.periodic.rate: 200
naming.enable: YES
corba.nameservers: 127.0.0.1:$port
corba.endpoints: 127.0.0.1:
CONF
done
echo "manager.components.preconnect: PoseReader0.pose:$(hostname).host_cxt/PoseWriter0.rtc:pose" >>reader.conf
rtm-host -f writer.conf >writer.out 2>writer.err &
pids+=($!)
rtm-host -f reader.conf >reader.out 2>reader.err &
pids+=($!)
wait_for reader.out '^pose [0-9]* [0-9.]* base$' || fail "no pose across processes"
echo "user-type: across processes: $(grep -m1 '^pose ' reader.out)"

# rtm-ctl print shows the type's members in order.
export RTM_NAMESERVER=127.0.0.1:$port
rtm-ctl print PoseWriter0.pose -n 1 >print.out 2>print.err || fail "rtm-ctl print failed"
grep -Eq '^[0-9]+\.000000000 [0-9]+ -1 0.25 [0-9.]+ [0-9.]+ "base"$' print.out ||
  fail "rtm-ctl print showed: $(cat print.out)"
echo "user-type: rtm-ctl print: $(head -1 print.out)"

# Between processes, a port of another type is refused, naming both.
sed -e '/preconnect/d' -e 's/preactivation: PoseReader0/preactivation: PoseReader1/' reader.conf >mismatch.conf
echo "manager.components.preconnect: PoseReader1.count:$(hostname).host_cxt/PoseWriter0.rtc:pose" >>mismatch.conf
sed -i 's/precreate: PoseReader$/precreate: PoseReader?instance_name=PoseReader1/' mismatch.conf
status=0
timeout 30 rtm-host -f mismatch.conf >mismatch.out 2>mismatch.err || status=$?
[[ $status == 1 ]] || fail "a mismatched connection: rtm-host exited $status, not 1"
grep -q 'IDL:Demo/TimedPose:1.0' mismatch.err && grep -q 'IDL:RTC/TimedULong:1.0' mismatch.err ||
  fail "the refusal does not name both types: $(cat mismatch.err)"
echo "user-type: refused: $(grep -m1 'TimedPose' mismatch.err)"
echo "user-type: ok"
