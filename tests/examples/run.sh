#!/usr/bin/env bash
# The examples as a user builds them: the build installed into a fresh
# prefix, each example copied out of the tree and built twice against that
# install, by its Makefile (rtm-config) and by CMake (find_package). The
# Makefile's modules then run pairwise in rtm-host: data, calls and
# configuration values must arrive.
# Usage: run.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "run.sh: unknown option $1 (run.sh --help lists the options)" >&2; exit 2 ;;
esac
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/examples.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "examples: $*" >&2
  for f in "$work"/*/make/*.out "$work"/*/make/*.err "$work"/*.log; do
    [[ -s $f ]] && { echo "--- $f" >&2; tail -20 "$f" >&2; }
  done
  exit 1
}
cmake --install "$build_dir" --prefix "$work/prefix" >"$work/install.log" || fail "install failed"
export PATH=$work/prefix/bin:$PATH

for example in console seqio service config exttrig; do
  mkdir -p "$work/$example"
  cp -r "$source_dir/examples/$example" "$work/$example/make"
  make -C "$work/$example/make" >"$work/$example.make.log" 2>&1 || fail "$example: make failed: $(tail -5 "$work/$example.make.log")"
  cmake -S "$source_dir/examples/$example" -B "$work/$example/cmake" \
    -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/$example.cmake.log" 2>&1 &&
    cmake --build "$work/$example/cmake" >>"$work/$example.cmake.log" 2>&1 ||
    fail "$example: cmake build failed: $(tail -5 "$work/$example.cmake.log")"
  echo "examples: $example built by make and by cmake"
done

# Waits until FILE has a line matching PATTERN, for at most 120 s (a
# bound for a loaded machine, not a measure).
wait_for() {
  local file=$1 pattern=$2
  for _ in $(seq 1200); do
    grep -q -- "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# Runs the example's rtc.conf in its make directory, input from $2, with
# -o overrides after it.
start() {
  local dir=$work/$1/make input=$2
  shift 2
  (cd "$dir" && exec rtm-host -f rtc.conf "$@" <"$input" >"$dir/host.out" 2>"$dir/host.err") &
  pids+=($!)
}

printf '3\n14\n15\n' >"$work/numbers"
start console "$work/numbers"
wait_for "$work/console/make/host.out" 'Received: 15$' || fail "console: 15 did not arrive"
grep -q 'Received: 3$' "$work/console/make/host.out" || fail "console: 3 did not arrive"
echo "examples: console: 3, 14, 15 arrived"
# The listeners, in the order the middleware fires them on a flush
# connection in one process: the writer's send, the reader's receipt and
# buffer write, the writer's word of delivery; the reader's connect first.
# (Substrings: a prompt of ConsoleIn's may start the line another thread ends.)
line_of() { grep -n -m1 -- "$1" "$work/console/make/host.out" | cut -d: -f1; }
previous=0
for line in 'ConsoleOut ON_CONNECT' 'ConsoleIn ON_CONNECT' 'ConsoleIn ON_SEND 14' \
  'ConsoleOut ON_RECEIVED 14' 'ConsoleOut ON_BUFFER_WRITE 14' 'ConsoleIn ON_RECEIVED 14' \
  'ConsoleIn ON_SEND 15'; do
  at=$(line_of "$line")
  [ -n "$at" ] && [ "$at" -gt "$previous" ] || fail "console: '$line' missing or out of order"
  previous=$at
done
# A sample's receipt is heard before it enters the buffer, so before it is read.
[ "$(line_of 'ConsoleOut ON_RECEIVED 15')" -lt "$(line_of 'Received: 15')" ] ||
  fail "console: the reader heard of 15 only after it read it"
echo "examples: console: the listeners fired in order"

start seqio /dev/null
for port in State Short Long UShort ULong Float Double Char WChar Boolean Octet String WString \
  ShortSeq LongSeq UShortSeq ULongSeq FloatSeq DoubleSeq CharSeq WCharSeq BooleanSeq OctetSeq \
  StringSeq WStringSeq; do
  wait_for "$work/seqio/make/host.out" "^$port: " || fail "seqio: nothing on $port"
done
# Sample 2 of a few types, values as SeqOut makes them.
for line in 'Long: 2' 'Double: 2.25' 'Char: c' 'WChar: 99' 'Boolean: 0' 'String: 2' 'WString: 1' \
  'LongSeq: 3 2' 'FloatSeq: 3 2.5' 'StringSeq: 3 2' 'WStringSeq: 3 1'; do
  wait_for "$work/seqio/make/host.out" "^$line\$" || fail "seqio: no line '$line'"
done
echo "examples: seqio: all 25 types arrived"

start service /dev/null
wait_for "$work/service/make/host.out" '^echo() returned: hello 2$' || fail "service: no echo reply"
wait_for "$work/service/make/host.out" '^get_value() returned: 2$' || fail "service: no value"
grep -q '^Message: hello 2$' "$work/service/make/host.out" || fail "service: the provider saw no call"
echo "examples: service: echo and set_value/get_value calls went through"

start config /dev/null
wait_for "$work/config/make/host.out" '^set mode1: int_param0 -999, int_param1 999, double_param0 2.71828, str_param0 mode1$' ||
  fail "config: mode1 was not applied"
echo "examples: config: mode1 applied at start"

# exttrig: a naming service of the test's own on a free port, TickCounter
# in rtm-host, and TickTrigger ticking its context from another process.
names_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$work/names"
omniNames -start "$names_port" -datadir "$work/names" -logdir "$work/names" \
  -ORBendPoint "giop:tcp:127.0.0.1:$names_port" >"$work/names.log" 2>&1 &
pids+=($!)
start exttrig /dev/null -o "corba.nameservers:127.0.0.1:$names_port"
counter="$(hostname).host_cxt/TickCounter0.rtc"
triggered=no
for _ in $(seq 1200); do
  if "$work/exttrig/make/TickTrigger" "127.0.0.1:$names_port" "$counter" 5 \
    >"$work/exttrig/make/trigger.out" 2>"$work/exttrig/make/trigger.err"; then
    triggered=yes
    break
  fi
  sleep 0.1  # until the name is bound
done
[ "$triggered" = yes ] || fail "exttrig: TickTrigger failed: $(cat "$work/exttrig/make/trigger.err")"
# The first period activates the component, the other four run it.
wait_for "$work/exttrig/make/host.out" '^period 4$' || fail "exttrig: five ticks did not run five periods"
[ "$(head -1 "$work/exttrig/make/host.out")" = activated ] || fail "exttrig: not activated first"
grep -q '^period 5$' "$work/exttrig/make/host.out" && fail "exttrig: a period ran with no tick"
echo "examples: exttrig: five ticks from another process ran five periods"
echo "examples: ok"
