#!/usr/bin/env bash
# Fails when a CMake file outside runtime/ puts one of the runtime's source
# folders on an include path: code outside the runtime reaches its insides
# through the named targets rtm::internal and rtm::remote_internal only.
# The test command runs it (ctest's internal_paths test).
# Usage: scripts/check-internal-paths.sh   (exit status 1 when one does)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "check-internal-paths: unknown option $1 (check-internal-paths --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files --cached --others --exclude-standard \
  'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' '*.cmake.in' | grep -v '^runtime/' || true)
if ((${#files[@]} == 0)); then
  echo "check-internal-paths: no CMake files found" >&2
  exit 1
fi
if grep -nE 'runtime/[^/[:space:]]+/src([/[:space:])"]|$)' "${files[@]}" >&2; then
  echo "check-internal-paths: link rtm::internal or rtm::remote_internal instead of a path under runtime/*/src" >&2
  exit 1
fi
