#!/bin/sh
# Compares the dynamic symbols a library defines with the checked-in lists.
# usage: check_exports.sh LIB LIST [LIST ...]
set -eu
lib=$1; shift
want=$(mktemp); have=$(mktemp)
trap 'rm -f "$want" "$have"' EXIT
cat "$@" | sed 's/#.*//; s/[[:space:]]//g' | grep -v '^$' | sort -u > "$want"
# Sanitizer and C++ runtime symbols are not ours.
nm -D --defined-only "$lib" | awk '$2 ~ /^[TDBRVWiu]$/ {print $3}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|_edata|_end|__bss_start|__asan|__ubsan|__sanitizer|__tsan|__lsan|_Z|__odr_asan)' \
  | sort -u > "$have"
if ! diff -u "$want" "$have"; then
  echo "exports of $lib differ from the list (- listed only, + exported only)"
  exit 1
fi
echo "exports of $(basename "$lib"): $(wc -l < "$have") as listed"
