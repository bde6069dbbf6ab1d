#!/usr/bin/env bash
# Fails when a shared library of the runtime exports a symbol of its
# internals: a class, or a function of a header, that is declared under one
# of the source folders given (each read on its own, not below) in the
# library's namespace. A declaration marked RTM_INTERNAL_EXPORT is one the
# runtime's own tools and tests link; it is listed, not refused.
# Usage: check-exports.sh LIBRARY NAMESPACE SOURCE_DIR...
set -euo pipefail
lib=$1 ns=$2
shift 2
symbols=$(mktemp "${TMPDIR:-/tmp}/check-exports.XXXXXX")
trap 'rm -f "$symbols"' EXIT
nm -D --defined-only -C "$lib" | cut -d' ' -f3- >"$symbols"
echo "$(basename "$lib"): $(wc -l <"$symbols") exported symbols"

shopt -s nullglob
sources=()
for dir in "$@"; do
  sources+=("$dir"/*.h "$dir"/*.cpp)
done
headers=()
for dir in "$@"; do
  headers+=("$dir"/*.h)
done
if ((${#sources[@]} == 0)); then
  echo "check-exports: no sources in $*" >&2
  exit 1
fi
# "MARK NAME" for each class defined there ("class X {", "struct X : Base",
# "struct Outer::Inner {"), MARK "-" when it has none.
classes=$(grep -hE '^[[:space:]]*(class|struct)[[:space:]]+((RTM_[A-Z_]+)[[:space:]]+)?[A-Za-z_][A-Za-z0-9_:]*([[:space:]]+final)?[[:space:]]*(\{|:([^:]|$))' \
  "${sources[@]}" |
  sed -E 's/^[[:space:]]*(class|struct)[[:space:]]+((RTM_[A-Z_]+)[[:space:]]+)?([A-Za-z0-9_:]*[A-Za-z0-9_]).*/\3 \4/; s/^ /- /' |
  sort -u || true)
# The same for the free functions the headers declare at namespace level.
functions=$( ((${#headers[@]})) && grep -hE '^((RTM_[A-Z_]+)[[:space:]]+)?[A-Za-z][A-Za-z0-9_:<>, *&]*[ *&][a-z_][A-Za-z0-9_]*\(' "${headers[@]}" |
  grep -vE '^(inline|template|typedef|return|static) ' |
  sed -E 's/\(.*//; s/^((RTM_[A-Z_]+)[[:space:]]+)?.*[ *&]([a-z_][A-Za-z0-9_]*)$/\2 \3/; s/^ /- /' |
  sort -u || true)

# What a symbol defines: its name without "typeinfo for" and the like.
sed -E 's/^(typeinfo name for|typeinfo for|vtable for|VTT for|construction vtable for [^ ]+-in-|guard variable for|non-virtual thunk to|virtual thunk to|covariant return thunk to) //' \
  "$symbols" >"$symbols.owner"
trap 'rm -f "$symbols" "$symbols.owner"' EXIT

failed=0
check() {  # mark name pattern
  local mark=$1 name=$2 pattern=$3 hits
  hits=$(grep -E "$pattern" "$symbols.owner" || true)
  if [[ -z $hits ]]; then return 0; fi
  if [[ $mark == RTM_INTERNAL_EXPORT ]]; then
    echo "internal, exported for the runtime's tools and tests: $name ($(wc -l <<<"$hits") symbols)"
  else
    echo "internal, must not be exported: $name" >&2
    sed 's/^/  /' <<<"$hits" | head -5 >&2
    failed=1
  fi
}
while read -r mark name; do
  if [[ -z $name ]]; then continue; fi
  check "$mark" "$ns::$name" "^$ns::$name(::|$)"
done <<<"$classes"
while read -r mark name; do
  if [[ -z $name ]]; then continue; fi
  check "$mark" "$ns::$name()" "^$ns::$name\\("
done <<<"$functions"
if ((failed)); then
  echo "check-exports: the runtime's own declarations take no RTM_EXPORT; one that a tool or test links takes RTM_INTERNAL_EXPORT" >&2
  exit 1
fi
exit 0
