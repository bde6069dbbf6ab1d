#!/usr/bin/env bash
# Checks that every C++ source of the tree is formatted as .clang-format
# says; the test command runs it.
# Usage: scripts/check-format.sh [--fix]   (--fix formats them in place)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  --fix) ;;
  -*) echo "check-format: unknown option $1 (check-format --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format not found (apt-get install clang-format)" >&2
  exit 1
fi
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.cc' 'runtime/choreonoid/include/cnoid/*')
if [[ ${1:-} == --fix ]]; then
  clang-format -i "${files[@]}"
  exit 0
fi
report=$(mktemp "${TMPDIR:-/tmp}/check-format.XXXXXX")
trap 'rm -f "$report"' EXIT
if ! clang-format --dry-run --Werror "${files[@]}" 2>"$report"; then
  grep -- '-Wclang-format-violations' "$report" | cut -d: -f1 | sort -u | sed 's/^/not formatted: /' >&2
  echo "check-format: scripts/check-format.sh --fix formats them" >&2
  exit 1
fi
