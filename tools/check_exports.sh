#!/bin/sh
# Compares the dynamic symbols a library defines with the checked-in lists.
# Every defined name counts, C++ ones (_Z...) included, so a template
# instantiation or type information of the C++ runtime that leaks into the
# table fails like any unlisted call.  With objects (files or folders of
# them) after "--", every name the code marks for export (global, default
# visibility) must be listed too: the version script made from the lists
# would hide it silently otherwise.  With "--required FILE" first, every
# name of FILE must be defined too, whatever the lists say.
# usage: check_exports.sh [--required FILE] LIB LIST [LIST ...] [-- OBJECT_OR_FOLDER ...]
set -eu
required=
if [ "$1" = "--required" ]; then
  required=$2; shift 2
fi
lib=$1; shift
want=$(mktemp); have=$(mktemp); lists=$(mktemp); marked=$(mktemp); needed=$(mktemp)
trap 'rm -f "$want" "$have" "$lists" "$marked" "$needed"' EXIT
names() { sed 's/#.*//; s/[[:space:]]//g' "$@" | grep -v '^$' | sort -u; }
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  echo "$1" >> "$lists"; shift
done
[ $# -gt 0 ] && shift
xargs cat < "$lists" | names > "$want"
# The linker's own markers and the sanitizer runtimes' names are not ours.
runtime='^(_init|_fini|_edata|_end|__bss_start|__asan|__ubsan|__sanitizer|__tsan|__lsan|__odr_asan)'
# Local entries (lower-case types but u, v, w) can sit in the dynamic table
# for a relocation's sake; no other module can bind them.
nm -D --defined-only "$lib" | awk 'NF >= 3 && $2 ~ /^[A-Zuvw]$/ {print $3}' | sed 's/@.*//' \
  | grep -v -E "$runtime" | sort -u > "$have"
status=0
if [ -n "$required" ]; then
  names "$required" > "$needed"
  missing=$(comm -23 "$needed" "$have")
  if [ -n "$missing" ]; then
    echo "calls a host may bind that $(basename "$lib") lacks:"
    echo "$missing"
    status=1
  fi
fi
if ! diff -u "$want" "$have"; then
  echo "exports of $lib differ from the list (- listed only, + exported only)"
  status=1
fi
if [ $# -gt 0 ]; then
  find "$@" -name '*.o' | while read -r obj; do
    readelf -sW "$obj" | awk '$5 == "GLOBAL" && $6 == "DEFAULT" && $7 != "UND" {print $8}'
  done | grep -v -E "$runtime" | sort -u > "$marked"
  unlisted=$(comm -23 "$marked" "$want")
  if [ -n "$unlisted" ]; then
    echo "marked for export in the code but missing from the list of $lib:"
    echo "$unlisted"
    status=1
  fi
fi
[ $status -eq 0 ] && echo "exports of $(basename "$lib"): $(wc -l < "$have") as listed"
exit $status
