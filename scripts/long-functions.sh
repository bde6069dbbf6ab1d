#!/usr/bin/env bash
# Lists the functions longer than a limit, longest first: "lines file:line name".
# Crude by design: it reads clang-formatted sources, where a function defined
# outside a class starts at column 0 and its body ends with a "}" at column
# 0; functions defined inside a class body are not seen.
# Usage: scripts/long-functions.sh [LIMIT] [PATH...]   (default: 60, our C++ folders)
set -euo pipefail
# The usage is the comment block above, from its "Usage:" line on.
usage() { sed -n '/^# Usage:/,/^[^#]/{/^#/s/^# \{0,1\}//p}' "$0"; }
case ${1:-} in
  -h | --help) usage; exit 0 ;;
  -*) echo "long-functions: unknown option $1 (long-functions --help lists the options)" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
limit=${1:-60}
shift || true
paths=("$@")
((${#paths[@]})) || paths=(runtime hosts tools lib Pelorine Quandrel Tessavar frame examples bench tests fuzz)
git ls-files -- "${paths[@]}" | grep -E '\.(cpp|cc|h)$' | while read -r file; do
  awk -v file="$file" -v limit="$limit" '
    # a column-0 line that can open a function: not a brace, preprocessor,
    # comment, namespace, type, access or extern block
    start == 0 && /^[A-Za-z_~:<]/ && !/^(namespace|class|struct|union|enum|extern|template|typedef|using|static_assert|#)/ &&
      !/;[[:space:]]*(\/\/.*)?$/ { start = NR; name = $0 }
    start && body == 0 && /\{[[:space:]]*(\/\/.*)?$/ { body = 1 }
    start && body == 0 && /;[[:space:]]*$/ { start = 0 }
    start && body && /^\}/ {
      n = NR - start + 1
      if (n > limit) {
        sub(/\(.*/, "", name); sub(/.*[[:space:]*&]/, "", name)
        printf "%d %s:%d %s\n", n, file, start, name
      }
      start = 0; body = 0
    }
    # a one-line function, or a body closed on its first line
    start && body && /\}[[:space:]]*$/ && NR == start { start = 0; body = 0 }
  ' "$file"
done | sort -rn
