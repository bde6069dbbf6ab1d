#!/usr/bin/env bash
# Builds the Debian packages and checks them on a system that has nothing
# else: a fresh Debian root (debootstrap) builds them from a copy of the
# tree (so Build-Depends must be complete), a second fresh root installs
# them with their Depends alone, and there, as an ordinary user:
#   - arm-demo runs the arm end to end (recording, picture, plot),
#   - the kit's example (from the package's examples) builds the three ways
#     the README shows (find_package, pkg-config, rtm-config) and counts in
#     the installed rtm-host,
#   - the pair with a data type of its own (tests/kit/user_type) builds and
#     runs in one process and across two,
#   - the kit refuses to be installed beside another package that provides
#     openrtm-aist.pc.
# Usage: scripts/check-deb.sh [OUTPUT_DIR]   (default: out/deb; the .deb files land there)
#   DEB_MIRROR=URL   the Debian mirror (default: the one this machine's apt uses)
#   DEB_SUITE=NAME   the release (default: this machine's, from /etc/os-release)
#   DEB_JOBS=N       build jobs (default 8)
#   KEEP=1           keep the work folder with both roots (its path is printed)
# Needs root (debootstrap, chroot) and the network to a Debian mirror; installs
# debootstrap here if it is missing. About 3 minutes on 2 cores.
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "check-deb: unknown option $1 (check-deb --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
source_dir=$PWD
out=${1:-$source_dir/out/deb}
jobs=${DEB_JOBS:-8}
start=$SECONDS
stage() { echo "check-deb: $1 (at $((SECONDS - start)) s)"; }
fail() {
  echo "check-deb: FAILED: $*" >&2
  exit 1
}

[[ $(id -u) -eq 0 ]] || fail "needs root (debootstrap and chroot); run it with sudo"

# This machine's release and mirror, unless told.
suite=${DEB_SUITE:-$(. /etc/os-release && echo "${VERSION_CODENAME:-}")}
[[ -n $suite ]] || fail "no release name in /etc/os-release; set DEB_SUITE"
mirror=${DEB_MIRROR:-}
if [[ -z $mirror ]]; then
  mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/*$/\1/p' \
    /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
fi
if [[ -z $mirror ]]; then
  mirror=$(awk '$1 == "deb" && $2 !~ /^\[/ && $2 ~ /\/debian\/?$/ { print $2; exit }' \
    /etc/apt/sources.list 2>/dev/null || true)
fi
[[ -n $mirror ]] || fail "no Debian mirror found in apt's sources; set DEB_MIRROR"

if ! command -v debootstrap >/dev/null; then
  stage "installing debootstrap"
  apt-get update -q >/dev/null
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap >/dev/null
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/check-deb.XXXXXX")
mounts=()
cleanup() {
  local status=$? root pid
  for root in "${mounts[@]}"; do
    # Whatever a check left running in a root ends with it.
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]] && kill -9 "$pid" 2>/dev/null || true
    done
    umount "$root/proc" 2>/dev/null || umount -l "$root/proc" 2>/dev/null || true
  done
  if [[ ${KEEP:-} == 1 ]]; then
    echo "check-deb: kept $work"
  elif ! grep -q " $work/" /proc/mounts; then
    rm -rf "$work"
  else
    echo "check-deb: $work still has a mount; not removed" >&2
  fi
  exit "$status"
}
trap cleanup EXIT

# A root made by debootstrap, with services kept from starting and /proc.
in_root() {
  local root=$1
  shift
  chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
    DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() {
  local root=$1
  shift
  chroot --userspec=65534:65534 "$root" env -i PATH=/usr/bin:/bin HOME=/tmp/user LANG=C.UTF-8 \
    "$@"
}
make_root() {
  local root=$1
  cp -a "$work/base" "$root"
  printf '#!/bin/sh\n# Nothing starts a service in this root.\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  mount -t proc proc "$root/proc"
  mounts+=("$root")
}

stage "a fresh $suite root from apt's mirror"
debootstrap --variant=minbase "$suite" "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
  { tail -20 "$work/debootstrap.log" >&2; fail "debootstrap"; }

stage "building the packages in a fresh root"
make_root "$work/build-root"
mkdir -p "$work/build-root/build/arm-teleop"
if git -C "$source_dir" rev-parse --git-dir >/dev/null 2>&1; then
  # What the repository holds (committed or not), nothing built or ignored.
  git -C "$source_dir" ls-files -co --exclude-standard -z |
    (cd "$source_dir" && xargs -0 cp --parents -t "$work/build-root/build/arm-teleop")
else
  cp -a "$source_dir/." "$work/build-root/build/arm-teleop"
  rm -rf "$work/build-root/build/arm-teleop"/{build*,out}
fi
{
  in_root "$work/build-root" apt-get update -q &&
    in_root "$work/build-root" apt-get install -y -q --no-install-recommends build-essential dpkg-dev &&
    in_root "$work/build-root" apt-get build-dep -y -q /build/arm-teleop
} >"$work/build-deps.log" 2>&1 || { tail -20 "$work/build-deps.log" >&2; fail "the build dependencies"; }
in_root "$work/build-root" sh -c "cd /build/arm-teleop &&
  DEB_BUILD_OPTIONS='parallel=$jobs nocheck' dpkg-buildpackage -b -us -uc" \
  >"$work/dpkg-buildpackage.log" 2>&1 ||
  { tail -30 "$work/dpkg-buildpackage.log" >&2; fail "dpkg-buildpackage"; }
# The packages themselves (the debug symbols' packages stay in out too).
debs=()
for deb in "$work/build-root/build"/*.deb; do
  [[ $deb == *-dbgsym_* ]] || debs+=("$deb")
done
mkdir -p "$out"
rm -f "$out"/arm-teleop*_*.deb "$out"/libarm-teleop-rtc1*_*.deb
cp "$work/build-root/build"/*.deb "$out/"
for deb in "${debs[@]}"; do
  echo "  $(basename "$deb"): $(dpkg-deb -f "$deb" Installed-Size) KiB installed"
  dpkg-deb -f "$deb" Depends Recommends Provides Conflicts | sed 's/^/    /'
done

stage "installing them into a second fresh root"
root=$work/test-root
make_root "$root"
mkdir -p "$root/tmp/debs" "$root/tmp/user"
chown 65534:65534 "$root/tmp/user"
cp "${debs[@]}" "$root/tmp/debs/"
# Their Depends alone, and the plot's Recommends by name.
{
  in_root "$root" apt-get update -q &&
    in_root "$root" sh -c 'apt-get install -y -q --no-install-recommends /tmp/debs/*.deb gnuplot-nox'
} >"$work/install.log" 2>&1 || { tail -20 "$work/install.log" >&2; fail "installing the packages"; }
echo "  $(grep -c '^Setting up' "$work/install.log") packages set up"

stage "arm-demo, as a user"
as_user "$root" sh -c 'cd /tmp/user && arm-demo demo' >"$work/demo.log" 2>&1 ||
  { tail -20 "$work/demo.log" >&2; fail "arm-demo"; }
for file in run.csv arm.png joints.png; do
  [[ -s $root/tmp/user/demo/$file ]] || fail "arm-demo wrote no $file"
done
steps=$(($(wc -l <"$root/tmp/user/demo/run.csv") - 1))
[[ $steps == 20000 ]] || fail "arm-demo recorded $steps steps, not 20000"
grep -E '^(20000 steps|recording|picture|plot)' "$work/demo.log" | sed 's/^/  /'

stage "the kit's example, built three ways by a user"
in_root "$root" apt-get install -y -q --no-install-recommends g++ make cmake omniorb-nameserver \
  >"$work/tools.log" 2>&1 || { tail -20 "$work/tools.log" >&2; fail "installing the build tools"; }
cat >"$root/tmp/user/example.sh" <<'SCRIPT'
set -eu
example=/usr/share/doc/arm-teleop-dev/examples/minimal
for way in cmake pkg-config rtm-config; do
  rm -rf "/tmp/user/$way" && cp -r "$example" "/tmp/user/$way" && cd "/tmp/user/$way"
  mkdir -p build
  case $way in
    cmake) cmake -S . -B build >/dev/null && cmake --build build >/dev/null ;;
    pkg-config) (cd build && c++ -shared -o Counter.so ../Counter.cpp $(pkg-config --cflags --libs openrtm-aist)) ;;
    rtm-config) (cd build && c++ -shared -o Counter.so ../Counter.cpp $(rtm-config --cflags --libs)) ;;
  esac
  cd build
  rtm-host -f ../rtc.conf -o exec_cxt.periodic.rate:100 >host.out 2>host.err &
  host=$!
  for _ in $(seq 300); do
    grep -q '^Counter0 received 3$' host.out && break
    kill -0 "$host" 2>/dev/null || break
    sleep 0.1
  done
  kill "$host" 2>/dev/null || true
  wait "$host" 2>/dev/null || true
  grep -q '^Counter0 received 3$' host.out || { echo "$way: no count"; cat host.err; exit 1; }
  echo "$way: Counter.so built, in rtm-host: $(grep -c received host.out) counts"
done
SCRIPT
as_user "$root" sh /tmp/user/example.sh >"$work/example.log" 2>&1 ||
  { cat "$work/example.log" >&2; fail "the example"; }
sed 's/^/  /' "$work/example.log"

stage "a data type of the user's own"
cp -r "$source_dir/tests/kit/user_type" "$root/tmp/user/user_type"
as_user "$root" bash /tmp/user/user_type/run.sh /usr >"$work/user_type.log" 2>&1 ||
  { tail -30 "$work/user_type.log" >&2; fail "the user-type pair"; }
grep '^user-type:' "$work/user_type.log" | sed 's/^/  /'

stage "another package with openrtm-aist.pc is refused"
fake=$root/tmp/fake
mkdir -p "$fake/DEBIAN" "$fake/usr/lib/pkgconfig"
cat >"$fake/DEBIAN/control" <<CONTROL
Package: openrtm-aist-dev
Version: 1.1.2-0
Architecture: all
Maintainer: check-deb <check-deb@invalid>
Description: a stand-in for another kit that provides openrtm-aist.pc
CONTROL
echo "Name: openrtm-aist" >"$fake/usr/lib/pkgconfig/openrtm-aist.pc"
dpkg-deb --root-owner-group -b "$fake" "$root/tmp/fake.deb" >/dev/null
if in_root "$root" dpkg -i /tmp/fake.deb >"$work/conflict.log" 2>&1; then
  fail "dpkg installed another openrtm-aist.pc beside the kit"
fi
grep -q 'conflicting packages' "$work/conflict.log" || { cat "$work/conflict.log" >&2; fail "the refusal"; }
grep -m1 'conflicts with' "$work/conflict.log" | sed 's/^ */  dpkg: /'

stage "passed; packages in $out"
