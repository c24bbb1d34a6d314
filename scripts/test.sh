#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then runs them once more
# on the optimised build that ships, where a compiler's freedom can show
# faults the sanitizer build hides.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
"$here/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

"$here/scripts/build.sh" "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_TESTS=ON
(cd "$here/build-test" && ctest --output-on-failure -j "$jobs" --timeout 600)

"$here/scripts/build.sh" "$here/build-test-release" -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=ON
cd "$here/build-test-release"
ctest --output-on-failure -j "$jobs" --timeout 600
