#!/bin/sh
# Configures and builds.  usage: build.sh BUILD_DIR [cmake options ...]
# The configure runs only for a new build folder or other options: Ninja
# runs it again by itself when a CMake file or a globbed folder changed.
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
jobs=$(nproc 2>/dev/null || echo 2)
stamp=$dir/.qx-configured-with
wanted=$(printf '%s\n' "$here" "$@")
if [ ! -f "$dir/build.ninja" ] || [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$wanted" ]; then
  cmake -S "$here" -B "$dir" -G Ninja "$@" >/dev/null
  printf '%s\n' "$wanted" > "$stamp"
fi
cmake --build "$dir" -j "$jobs"
