#!/usr/bin/env bash
# Runs clang-tidy with the root .clang-tidy over every source of a build's
# compilation database except the ones generated under the build tree
# (omniidl's stubs); fails on any warning. The build is brought up to date
# first: the sources include the generated IDL headers.
# Usage: scripts/tidy.sh [BUILD_DIR] [PATH_REGEX]   (default: build, every source)
#   TIDY_JOBS=N   parallel clang-tidy processes (default: the number of CPUs)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "tidy: unknown option $1 (tidy --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
build_dir=${1:-build}
filter=${2:-.}
jobs=${TIDY_JOBS:-$(nproc)}

if [[ ! -f $build_dir/compile_commands.json ]]; then
  cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build_dir" -j"$jobs" >/dev/null

build_abs=$(cd "$build_dir" && pwd -P)
# The include probes of tests/component_includes are meant not to compile.
mapfile -t sources < <(jq -r '.[] | select(.command | test("include_probe_") | not) | .file' \
  "$build_dir/compile_commands.json" |
  grep -v "^$build_abs/" | grep -E -- "$filter" | sort -u)
if ((${#sources[@]} == 0)); then
  echo "tidy: no sources in $build_dir/compile_commands.json match '$filter'" >&2
  exit 1
fi

log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$jobs" clang-tidy -p "$build_dir" --quiet >"$log" 2>&1 || status=$?
# Only the diagnostics: clang-tidy also prints "N warnings generated".
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$' "$log" || true
warnings=$(grep -c -E ': (warning|error): ' "$log" || true)
echo "tidy: ${#sources[@]} sources, $warnings diagnostics"
if ((warnings > 0 || status != 0)); then
  exit 1
fi
