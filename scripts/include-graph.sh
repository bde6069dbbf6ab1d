#!/usr/bin/env bash
# The runtime's include graph between its folders, from the #include lines
# of its sources (each resolved as the compiler would find it: beside the
# including file for a quoted name, then under each folder of `roots`).
# Prints "FROM -> TO (includes)" for every pair of folders, and fails when
# a folder includes one it must not (`forbidden`) or when the folders, or
# the units (a header with its source), include one another in a circle.
# Usage: scripts/include-graph.sh   (ctest's include_graph test runs it)
set -euo pipefail
cd "$(dirname "$0")/.."

# Where an include is looked for, in this order.
roots=(runtime/openrtm/include runtime/openrtm/src/core runtime/openrtm/src/remote
       runtime/openrtm/src runtime/choreonoid/include runtime/choreonoid/src)
# Folders counted as one with what is below them: rtm/detail holds what the
# framework's templates need of the runtime's insides and rtm/idl the stubs'
# headers, one header set with rtm/ that includes them and that they include.
units=(runtime/openrtm/include/rtm)
# "FROM TO": FROM includes nothing of TO. The core is the framework's API
# in process; the remote side is built on it, never the other way round.
forbidden=(
  "runtime/openrtm/src/core runtime/openrtm/src/remote"
  "runtime/openrtm/src/coil runtime/openrtm/src/core"
  "runtime/openrtm/src/coil runtime/openrtm/src/remote"
)

mapfile -t files < <(git ls-files --cached --others --exclude-standard -- \
  'runtime/*/include/*' 'runtime/*/src/*' | grep -vE '(CMakeLists\.txt|\.(idl|in|md))$' | sort)
if ((${#files[@]} == 0)); then
  echo "include-graph: no sources under runtime/*/include or runtime/*/src" >&2
  exit 1
fi

# "FILE INCLUDED" for every include that names a file of the runtime.
edges=$(mktemp "${TMPDIR:-/tmp}/include-graph.XXXXXX")
trap 'rm -f "$edges" "$edges".*' EXIT
for file in "${files[@]}"; do
  sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^>"]+)[>"].*/\1 \2/p' "$file" |
    while read -r kind name; do
      candidates=()
      [[ $kind == '"' ]] && candidates+=("$(dirname "$file")/$name")
      for root in "${roots[@]}"; do candidates+=("$root/$name"); done
      for candidate in "${candidates[@]}"; do
        if [[ -f $candidate ]]; then
          echo "$file $(realpath --relative-to=. "$candidate")"
          break
        fi
      done
    done
done >"$edges"

# "FILE FOLDER INCLUDED FOLDER", a folder of `units` standing for those below it.
awk -v units="${units[*]}" '
  function folder(path,   i) {
    sub(/\/[^\/]*$/, "", path)
    for (i = 1; i <= n; i++)
      if (path == unit[i] || index(path, unit[i] "/") == 1) return unit[i]
    return path
  }
  BEGIN { n = split(units, unit, " ") }
  { print $1, folder($1), $2, folder($2) }' "$edges" >"$edges.named"
# The same between folders, each pair once with its count.
awk '$2 != $4 { print $2, $4 }' "$edges.named" | sort | uniq -c | awk '{ print $2, $3, $1 }' \
  >"$edges.folders"
awk '{ printf "%s -> %s (%d)\n", $1, $2, $3 }' "$edges.folders"

failed=0
for rule in "${forbidden[@]}"; do
  read -r from to <<<"$rule"
  hits=$(awk -v from="$from" -v to="$to" '$2 == from && $4 == to { print "  " $1 " includes " $3 }' \
    "$edges.named")
  if [[ -n $hits ]]; then
    echo "include-graph: $from must not include $to:" >&2
    echo "$hits" >&2
    failed=1
  fi
done
# tsort names the members of a circle when there is one.
if ! awk '{ print $1, $2 }' "$edges.folders" | tsort >/dev/null 2>"$edges.loop"; then
  echo "include-graph: the folders include one another in a circle:" >&2
  grep -v 'input contains a loop' "$edges.loop" | sed -E 's/^tsort: /  /' >&2
  failed=1
fi
# A header and its source are one unit (X.h, X.cpp): a source that
# includes a header whose source includes the first's header is a circle
# of two classes that call each other, though no file includes itself.
if ! sed -E 's/\.(h|hh|cpp|cc)( |$)/\2/g' "$edges" | awk '$1 != $2' | tsort >/dev/null 2>"$edges.loop"; then
  echo "include-graph: these units (a header with its source) include one another in a circle:" >&2
  grep -v 'input contains a loop' "$edges.loop" | sed -E 's/^tsort: /  /' >&2
  failed=1
fi
exit "$failed"
