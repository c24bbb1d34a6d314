#!/bin/sh
# Runs a test program of the sanitizer build.  The leak checker stops the
# program's threads from a tracer thread of its own at exit; when that tracer
# itself crashes after every test passed, the run says nothing about the
# program, so it is run once more (the leak check included).  Any other
# failure stands as it is.
out=$(mktemp) || exit 1
status=$(mktemp) || exit 1
trap 'rm -f "$out" "$status"' EXIT
# Streamed as it runs, so a program stopped for its time limit still shows
# how far it came.
{ "$@" 2>&1; echo $? >"$status"; } | tee "$out"
rc=$(cat "$status")
[ -n "$rc" ] || rc=1
if [ "$rc" -ne 0 ] && grep -q '^Tracer caught signal' "$out" &&
   grep -q 'LeakSanitizer has encountered a fatal error' "$out" &&
   ! grep -q '^\[  FAILED  \]' "$out"; then
    echo "leakcheck.sh: the leak checker's tracer crashed at exit; running the program once more"
    "$@"
    exit $?
fi
exit "$rc"
