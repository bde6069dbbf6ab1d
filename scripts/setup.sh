#!/usr/bin/env bash
# Installs everything a fresh Debian 12 machine needs, then builds.
# Usage: scripts/setup.sh [BUILD_DIR]   (default: build)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "setup: unknown option $1 (setup --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
build_dir=${1:-build}

packages=(
  build-essential cmake pkg-config git
  libomniorb4-dev omniidl omniorb omniorb-nameserver liburing-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libmujoco-dev libqhull-dev libgl-dev libopengl-dev
  libegl-dev libegl-mesa0 libgl1-mesa-dri libglfw3-dev libpng-dev
  gnuplot-nox xvfb xauth xdotool
  clang libclang-rt-14-dev clang-format clang-tidy python3
  libcivetweb-dev nlohmann-json3-dev chromium
  # scripts/fleet: namespaces and nftables rules, delay through wirefilter
  # between two tap devices (Debian 12 ships wirefilter, vde_plug and dpipe
  # in packages of their own, not in vde2), ping for the links' round trip,
  # sysctl for a host's TCP settings (--rto-min)
  iproute2 nftables vde-wirefilter vdeplug iputils-ping util-linux procps
)
# rtm-web's page is built with npm: Debian's own unless a node is there.
command -v npm >/dev/null || packages+=(nodejs npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "setup: missing packages: ${missing[*]}" >&2
      echo "setup: no sudo here; as root, run:" >&2
      echo "  apt-get update && apt-get install -y --no-install-recommends ${missing[*]}" >&2
      echo "setup: then run scripts/setup.sh again" >&2
      exit 1
    fi
    sudo_cmd=(sudo)
  fi
  echo "setup: installing ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The page's packages, exactly as the lock file has them.
web=tools/rtm-web/web
if [[ ! -f $web/node_modules/.package-lock.json || $web/package-lock.json -nt $web/node_modules/.package-lock.json ]]; then
  (cd "$web" && npm ci --no-audit --no-fund --loglevel=error)
fi

cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_dir" -j"$(nproc)"
