#!/bin/sh
# Installs what is missing, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer and runs every test; then runs them once more
# on the optimised build that ships, where a compiler's freedom can show
# faults the sanitizer build hides.  Each phase says how long it took.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
# The leak checker's own record of dynamic TLS can hold a range it read from
# a stale block header; scanning it faults the checker at exit now and then.
# Blocks of dynamic TLS are heap chunks reached from the thread's vector, so
# the leak scan still sees what they point to.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

began=$(date +%s)
last=$began
phase() {
    now=$(date +%s)
    echo "test.sh: $1 took $((now - last)) s ($((now - began)) s in all)"
    last=$now
}

QX_TESTS=ON "$here/scripts/install-deps.sh"
phase "install"

# The sanitizers find faults at -Og as at -O0 and the tests run about twice
# as fast; line tables (-g1) are all their reports need, and halve the
# objects the build writes and links.
"$here/scripts/build.sh" "$here/build-test" -DCMAKE_BUILD_TYPE=Debug -DQX_SANITIZE=ON -DQX_TESTS=ON \
    "-DCMAKE_CXX_FLAGS_DEBUG=-Og -g1" "-DCMAKE_C_FLAGS_DEBUG=-Og -g1"
phase "sanitizer build"
(cd "$here/build-test" && ctest --output-on-failure -j "$jobs" --timeout 600)
phase "sanitizer tests"

# On four cores or more every test runs again on the optimised build.  On
# fewer both passes do not fit CI's 90 minutes (two cores: sanitizer pass
# about 70 minutes, optimised build and tests about 30 more): there the
# shipped build is made alone and the main job runs on it once.
# QX_OPTIMISED_TESTS=all or =main chooses either way.
optimised=${QX_OPTIMISED_TESTS:-auto}
if [ "$optimised" = auto ]; then
    if [ "$jobs" -ge 4 ]; then optimised=all; else optimised=main; fi
fi
if [ "$optimised" = all ]; then
    "$here/scripts/build.sh" "$here/build-test-release" -DCMAKE_BUILD_TYPE=Release -DQX_TESTS=ON
    phase "optimised build"
    (cd "$here/build-test-release" && ctest --output-on-failure -j "$jobs" --timeout 600)
    phase "optimised tests"
else
    QX_SIMULATOR_DOCUMENTS=20 "$here/scripts/run.sh"
    phase "optimised build and main job"
fi
