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

# Across processes, through a naming service of this run's own, on the
# first free loopback port found.
port=
for attempt in 1 2 3 4 5 6 7 8; do
  candidate=$(shuf -i 20000-60000 -n 1)
  # Taken already: what answers there is someone else's.
  (exec 3<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null && continue
  mkdir "names$attempt"
  omniNames -start "$candidate" -always -logdir "$work/names$attempt" \
    -errlog "$work/names$attempt.err" -ORBendPoint "giop:tcp:127.0.0.1:$candidate" \
    >/dev/null 2>&1 &
  names_pid=$!
  # Serving once it answers a listing and is still running (one that could
  # not bind the port has gone).
  for _ in $(seq 300); do
    kill -0 "$names_pid" 2>/dev/null || break
    if rtm-ctl -n "127.0.0.1:$candidate" ls >/dev/null 2>&1 && kill -0 "$names_pid" 2>/dev/null; then
      port=$candidate
      break 2
    fi
    sleep 0.05
  done
  kill "$names_pid" 2>/dev/null || true
  wait "$names_pid" 2>/dev/null || true
done
[[ -n $port ]] || fail "no naming service started"
pids+=("$names_pid")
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
rtm-ctl print PoseWriter0.pose --count 1 >print.out 2>print.err || fail "rtm-ctl print failed"
grep -Eq '^tm=[0-9]+\.000000000 pose\.x=[0-9]+ pose\.y=-1 pose\.theta=0.25 joints\[0\]=[0-9.]+ joints\[1\]=[0-9.]+ frame="base"$' print.out ||
  fail "rtm-ctl print showed: $(cat print.out)"
echo "user-type: rtm-ctl print: $(head -1 print.out)"

# Between processes, a port of another type is refused, naming both: by
# rtm-ctl, which compares the two ports' types itself, and as a preconnect,
# which ends its process while the writer's side says why.
status=0
rtm-ctl connect PoseWriter0.pose PoseReader0.count >connect.out 2>connect.err || status=$?
[[ $status == 1 ]] || fail "rtm-ctl connect of mismatched ports exited $status, not 1"
grep -q 'data types differ: .*IDL:Demo/TimedPose:1.0.*IDL:RTC/TimedULong:1.0' connect.err ||
  fail "rtm-ctl's refusal does not name both types: $(cat connect.err)"
echo "user-type: rtm-ctl refused: $(cat connect.err)"

sed -e '/preconnect/d' -e 's/preactivation: PoseReader0/preactivation: PoseReader1/' \
  -e 's/precreate: PoseReader$/precreate: PoseReader?instance_name=PoseReader1/' reader.conf >mismatch.conf
echo "manager.components.preconnect: PoseReader1.count:$(hostname).host_cxt/PoseWriter0.rtc:pose" >>mismatch.conf
status=0
timeout 30 rtm-host -f mismatch.conf >mismatch.out 2>mismatch.err || status=$?
[[ $status == 1 ]] || fail "a mismatched preconnect: rtm-host exited $status, not 1"
grep -q "preconnect 'PoseReader1.count:.*BAD_PARAMETER" mismatch.err ||
  fail "the preconnect's refusal: $(cat mismatch.err)"
wait_for writer.err 'data types differ: PoseWriter0.pose carries IDL:Demo/TimedPose:1.0, the connection carries IDL:RTC/TimedULong:1.0' ||
  fail "the writer's side does not name both types"
echo "user-type: preconnect refused: $(cat mismatch.err)"
echo "user-type: $(grep -m1 'data types differ' writer.err)"
echo "user-type: ok"
